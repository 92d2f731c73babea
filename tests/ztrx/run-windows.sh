#!/usr/bin/env bash
# ztrx.exe under 64-bit Wine: the command-line tests against ztrx.exe, then the
# same trees through both programs: `build` must write byte-identical packages,
# each program must verify the other's package, and `apply` of one package by
# both must leave identical trees. Paths hold characters outside code page 1251
# so that the tool's own paths go through the wide API.
# With a zip made by scripts/package.sh, it is unpacked and round-tripped
# with its own ztrx.exe and installer.exe (tests/packaging/round_trip.sh).
# Usage: run-windows.sh LINUX-BUILD-DIR WIN64-TOOLS-BUILD-DIR [ZIP]
#   (LINUX-BUILD-DIR holds tools/ztrx/ztrx and tests/ztrx/ztrx_cli_tests)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
linux_ztrx=$linux_build/tools/ztrx/ztrx
windows_ztrx=$windows_build/tools/ztrx/ztrx.exe
zip=${3:+$(realpath "$3")}

# shellcheck source=../e2e/wine_env.sh
. "$ROOT/tests/e2e/wine_env.sh"
WINE=/usr/lib/wine/wine64
work=$(mktemp -d)
trap 'ztrx_wine_cleanup; rm -rf "$work"' EXIT
ztrx_new_prefix "$work/prefix"

echo "-- command-line tests against ztrx.exe"
ZTRX_TEST_PROGRAM=$windows_ztrx ZTRX_TEST_RUNNER=$WINE "$linux_build/tests/ztrx/ztrx_cli_tests" --gtest_brief=1

echo "-- the same trees through ztrx and ztrx.exe"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cross=$work/"проверка ✓ 新"  # the tool's own paths: not writable in code page 1251
mkdir -p "$cross"

# Tree pairs: the sample application, and one with Russian names, a deleted
# file, a moved file, an empty folder and a file grown from another.
mkdir -p "$cross/sample" "$cross/names"
cp -r "$ROOT/samples/zentorix-1.0" "$cross/sample/old"
cp -r "$ROOT/samples/zentorix-2.0" "$cross/sample/new"
(
  cd "$cross/names"
  mkdir -p old/Данные old/lib new/Данные/Пусто new/lib2
  seq 1 30000 >old/Данные/таблица.txt
  seq 1 30000 | sed 's/7$/seven/' >new/Данные/таблица.txt
  seq 1 9000 >old/lib/moved.bin
  cp old/lib/moved.bin new/lib2/moved.bin
  echo gone >old/удалить.txt
  printf '2.0.1' >new/VERSION
  head -c 5000 old/Данные/таблица.txt >new/Данные/начало.txt
)
# A program whose every address moved, and a copy of it under a new name:
# deltas of the approximate kinds.
mkdir -p "$cross/addresses/old" "$cross/addresses/new"
python3 - "$cross/addresses" <<'PROGRAM'
import random, sys
random.seed(5)
code = [bytes([0xE8]) + (0x401000 + random.randrange(0x40000)).to_bytes(4, "little") +
        bytes(random.randrange(256) for _ in range(random.randrange(3, 12))) for _ in range(20000)]
old = b"".join(code)
moved = b"".join(c[:1] + (int.from_bytes(c[1:5], "little") + 0x230).to_bytes(4, "little") + c[5:] for c in code)
new = moved[:len(moved) // 2] + bytes(random.randrange(256) for _ in range(3000)) + moved[len(moved) // 2:]
open(sys.argv[1] + "/old/app.exe", "wb").write(old)
open(sys.argv[1] + "/new/app.exe", "wb").write(new)
open(sys.argv[1] + "/new/tool.exe", "wb").write(new[:150000])
PROGRAM

# Two 32-bit x86 images whose code moved (the end-to-end fixture): a delta of
# the reference-aware kinds.
"$linux_build/tests/e2e/e2e_make_fixtures" "$work/fixtures" >/dev/null
mkdir -p "$cross/images/old" "$cross/images/new"
cp "$work/fixtures/reference_aware/before/app.exe" "$cross/images/old/app.exe"
cp "$work/fixtures/reference_aware/expected/app.exe" "$work/fixtures/reference_aware/expected/tool.dll" "$cross/images/new/"
# The same with two x86-64 images: the 64-bit reference-aware kinds.
mkdir -p "$cross/images64/old" "$cross/images64/new"
cp "$work/fixtures/reference_aware_64/before/app.exe" "$cross/images64/old/app.exe"
cp "$work/fixtures/reference_aware_64/expected/app.exe" "$work/fixtures/reference_aware_64/expected/tool.dll" \
  "$cross/images64/new/"

for case in sample names addresses images images64; do
  dir=$cross/$case
  "$linux_ztrx" build --old "$dir/old" --new "$dir/new" -o "$dir/linux.zpk" >"$dir/linux-build.log" 2>&1 ||
    { cat "$dir/linux-build.log"; fail "$case: ztrx build"; continue; }
  "$WINE" "$windows_ztrx" build --old "$dir/old" --new "$dir/new" -o "$dir/windows.zpk" >"$dir/windows-build.log" 2>&1 ||
    { cat "$dir/windows-build.log"; fail "$case: ztrx.exe build"; continue; }
  cmp "$dir/linux.zpk" "$dir/windows.zpk" || fail "$case: the packages differ"
  if [ "$case" = images ]; then
    "$linux_ztrx" list "$dir/linux.zpk" | grep -q '^ref-' || fail "images: no reference-aware entry"
  fi
  if [ "$case" = images64 ]; then
    "$linux_ztrx" list "$dir/linux.zpk" | grep -q '^ref64-' || fail "images64: no 64-bit reference-aware entry"
  fi
  "$linux_ztrx" verify --old "$dir/old" --new "$dir/new" "$dir/windows.zpk" >/dev/null ||
    fail "$case: ztrx does not verify the package of ztrx.exe"
  "$WINE" "$windows_ztrx" verify --old "$dir/old" --new "$dir/new" "$dir/linux.zpk" >/dev/null ||
    fail "$case: ztrx.exe does not verify the package of ztrx"
  # The installer names its target in code page 1251: on Linux the target lies
  # outside the Unicode folder; ztrx.exe reaches one inside it by its short name.
  linux_target=$work/targets/$case-цель
  mkdir -p "$linux_target" "$dir/цель"
  cp -r "$dir/old/." "$linux_target/"
  cp -r "$dir/old/." "$dir/цель/"
  "$linux_ztrx" apply --yes --log "$dir/linux-журнал.log" "$dir/linux.zpk" "$linux_target" >/dev/null ||
    fail "$case: ztrx apply"
  "$WINE" "$windows_ztrx" apply --yes --log "$dir/windows-журнал.log" "$dir/linux.zpk" "$dir/цель" >/dev/null ||
    fail "$case: ztrx.exe apply"
  diff -r "$linux_target" "$dir/цель" >/dev/null || fail "$case: the applied trees differ"
  cmp -s "$dir/linux-журнал.log" "$dir/windows-журнал.log" || fail "$case: the apply logs differ"
  (cd "$dir/new" && find . -type f) | while read -r file; do
    cmp -s "$dir/new/$file" "$dir/цель/$file" || { echo "FAIL: $case: $file not rebuilt by ztrx.exe"; exit 1; }
  done || failures=$((failures + 1))
  # The listing is the same text on both systems.
  "$linux_ztrx" list --json "$dir/linux.zpk" >"$dir/linux-list.json"
  "$WINE" "$windows_ztrx" list --json "$dir/linux.zpk" >"$dir/windows-list.json"
  cmp -s "$dir/linux-list.json" "$dir/windows-list.json" || fail "$case: list --json differs"
  echo "$case: $(stat -c %s "$dir/linux.zpk") bytes, identical on both systems"
done

if [ -n "$zip" ]; then
  echo "-- the zip, unpacked, round-tripped with its ztrx.exe"
  mkdir -p "$work/zip"
  (cd "$work/zip" && cmake -E tar xf "$zip")
  unpacked=$(find "$work/zip" -name ztrx.exe)
  for file in installer.exe README.md doc/format.md; do
    [ -f "$(dirname "$unpacked")/$file" ] || fail "the zip holds no $file beside ztrx.exe"
  done
  if bash "$ROOT/tests/packaging/round_trip.sh" "$work/zip" "$WINE" "$unpacked"; then
    echo "zip: build, list, verify and apply with the unpacked ztrx.exe and its installer.exe"
  else
    fail "zip round trip"
  fi
fi
[ "$failures" -eq 0 ] || { echo "ztrx.exe: $failures failure(s)"; exit 1; }
echo "ztrx.exe: all checks passed"
