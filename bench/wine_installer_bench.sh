#!/usr/bin/env bash
# Many small files: the Windows installer under Wine against `ztrx apply` on
# the same package.
#
#   bench/wine_installer_bench.sh [CASE:FILES:PER_FOLDER ...]
#       default: new:20000:100 replace:20000:100 new:20000:20000 replace:20000:20000
#
# CASE is `new` (FILES new files) or `replace` (FILES existing files, each
# replaced by a delta and backed up); PER_FOLDER files share a folder
# (FILES for one folder). Each package is built once with the native
# `ztrx build`. Rounds (ROUNDS, default 3) interleave:
#   - `ztrx apply --yes` natively, whole process (it flushes what it wrote);
#   - with ZTRX_EXE=path/to/ztrx.exe also `ztrx.exe apply --yes` under Wine;
#   - the installer under Wine, driven as a user would (tests/e2e/driver.cpp:
#     click "update", wait for the report): from the click to the report box.
# Each round starts from a fresh copy of the old tree; after the first round
# the installer's tree must equal ztrx apply's. Printed: medians and the
# median of the per-round ratios. First, for folders of LOOKUP_SIZES files
# (default "1000 5000 20000"; empty skips it), bench/win32/lookup_bench.cpp
# times the single calls the installer makes per entry. Wine is the one tests/e2e/run.sh picks: the
# 32-bit installer where the kernel runs 32-bit programs, else the 64-bit
# build of the same sources under wine64 (the script says which).
# Needs the native build (ZTRX_NATIVE_BUILD, default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WORK=${ZTRX_BENCH_WORK:-$ROOT/build/bench-wine-large}
NATIVE_BUILD=${ZTRX_NATIVE_BUILD:-build/native}
ztrx=$ROOT/$NATIVE_BUILD/tools/ztrx/ztrx
rounds=${ROUNDS:-3}
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(new:20000:100 replace:20000:100 new:20000:20000 replace:20000:20000)
mkdir -p "$WORK"

source tests/e2e/wine_env.sh
cmake --preset win32 >/dev/null && cmake --build --preset win32 >/dev/null
ztrx_wine_select "$ROOT/build/e2e" "$ROOT/build/win32"
$CXX -std=c++20 -Os -I"$ROOT" -static -s -municode -o "$WORK/driver.exe" tests/e2e/driver.cpp -lgdi32
$CXX -std=c++20 -O2 -static -s -o "$WORK/lookup_bench.exe" bench/win32/lookup_bench.cpp

XVFB_PID=
trap 'ztrx_wine_cleanup; rm -rf "$WORK/trees"' EXIT
ztrx_start_xvfb
ztrx_new_prefix "$WORK/prefix"
ztrx_check_programs_run "$WORK" || exit 1
ztrx_no_window_manager
echo "Wine: $ZTRX_ARCH-bit ($WINE), installer $INSTALLER ($(stat -c %s "$INSTALLER") bytes)"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# make_tree DIR FILES PER_FOLDER VERSION: FILES files of 200-700 bytes, PER_FOLDER
# to a folder; version 2 changes a few bytes of each and adds a line.
make_tree() {
  python3 - "$@" <<'PY'
import os, random, sys
root, n, per_folder, version = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(7)
for i in range(n):
    folder = root if per_folder >= n else os.path.join(root, "d%04d" % (i // per_folder))
    os.makedirs(folder, exist_ok=True)
    body = bytes(rnd.getrandbits(8) for _ in range(64)) * (3 + i % 8)
    if version == 2:
        body = body[:50] + b"version 2 " + body[60:] + b"tail %d\n" % i
    with open(os.path.join(folder, "file%06d.dat" % i), "wb") as f:
        f.write(body)
PY
}

for size in ${LOOKUP_SIZES-1000 5000 20000}; do
  rm -rf "$WORK/trees" && make_tree "$WORK/trees/folder" "$size" "$size" 1
  "$WINE" "$WORK/lookup_bench.exe" "$(ztrx_windows_path "$WORK/trees/folder")" "$size" | tr -d '\r'
done

printf 'start\nwait-window\nclick-update\nwait-box 3600000\nanswer ok\nwait-exit\n' >"$WORK/install.script"

for case_text in "${cases[@]}"; do
  IFS=: read -r kind files per_folder <<<"$case_text"
  trees=$WORK/trees
  rm -rf "$trees" && mkdir -p "$trees/old"
  [ "$kind" = replace ] && make_tree "$trees/old" "$files" "$per_folder" 1
  make_tree "$trees/new" "$files" "$per_folder" 2
  "$ztrx" build --old "$trees/old" --new "$trees/new" --no-verify -o "$trees/update.package" >/dev/null
  apply_ms=() exe_ms=() wine_ms=() ratios=() exe_ratios=()
  for ((round = 1; round <= rounds; round++)); do
    rm -rf "$trees/apply" "$trees/wine" "$trees/exe"
    cp -r "$trees/old" "$trees/apply"; cp -r "$trees/old" "$trees/wine"
    cat "$INSTALLER" "$trees/update.package" >"$trees/wine/setup.exe"
    sync -f "$trees"
    start=$(now_ms)
    "$ztrx" apply --yes "$trees/update.package" "$trees/apply" >/dev/null
    apply=$(($(now_ms) - start))
    if [ -n "${ZTRX_EXE:-}" ]; then
      cp -r "$trees/old" "$trees/exe"; sync -f "$trees"
      start=$(now_ms)
      "$WINE" "$ZTRX_EXE" apply --yes "$(ztrx_windows_path "$trees/update.package")" \
        "$(ztrx_windows_path "$trees/exe")" >/dev/null
      exe_ms+=($(($(now_ms) - start)))
      exe_ratios+=("$(echo "${exe_ms[-1]} / $apply" | bc -l)")
    fi
    "$WINE" "$WORK/driver.exe" "$(ztrx_windows_path "$WORK/install.script")" \
      "$(ztrx_windows_path "$trees/wine/setup.exe")" "$(ztrx_windows_path "$WORK/shot-")" |
      tr -d '\r' >"$WORK/install.log"
    if grep -q '^FAIL' "$WORK/install.log"; then cat "$WORK/install.log"; exit 1; fi
    clicked=$(sed -n 's/^ok: clicked control .*\[\([0-9]*\) ms\]$/\1/p' "$WORK/install.log")
    boxed=$(sed -n 's/^ok: a message box is open \[\([0-9]*\) ms\]$/\1/p' "$WORK/install.log")
    wine=$((boxed - clicked))
    rm -f "$trees/wine/setup.exe"
    if [ "$round" = 1 ] && ! diff -r "$trees/wine" "$trees/apply" >/dev/null; then
      echo "FAIL: $case_text: the installer's tree differs from ztrx apply's"; exit 1
    fi
    apply_ms+=("$apply"); wine_ms+=("$wine"); ratios+=("$(echo "$wine / $apply" | bc -l)")
  done
  LC_ALL=C printf '%-8s %6d files, %6d a folder: ztrx apply %6d ms, installer under %s-bit Wine %7d ms, ratio %5.2f (rounds: %s)\n' \
    "$kind" "$files" "$per_folder" "$(median "${apply_ms[@]}")" "$ZTRX_ARCH" "$(median "${wine_ms[@]}")" \
    "$(median "${ratios[@]}")" "$(LC_ALL=C printf '%.2f ' "${ratios[@]}")"
  if [ -n "${ZTRX_EXE:-}" ]; then
    LC_ALL=C printf '         ztrx.exe apply under %s-bit Wine %7d ms, %5.2f x ztrx apply\n' "$ZTRX_ARCH" \
      "$(median "${exe_ms[@]}")" "$(median "${exe_ratios[@]}")"
  fi
done
