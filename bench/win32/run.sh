#!/usr/bin/env bash
# Windows-side benchmarks under Wine (figures go into doc/performance.md):
#  1. dispatch cost per delta instruction (bench/win32/dispatch_bench.cpp);
#  2. installing a package of whole files with the real installer under Wine
#     against `ztrx apply` on the same package, side by side.
# Needs the native build (build/native or ZTRX_NATIVE_BUILD) for ztrx.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WORK=$ROOT/build/bench-wine
NATIVE_BUILD=${ZTRX_NATIVE_BUILD:-build/native}
ztrx=$ROOT/$NATIVE_BUILD/tools/ztrx/ztrx
mkdir -p "$WORK"

source tests/e2e/wine_env.sh
cmake --preset win32 >/dev/null && cmake --build --preset win32 >/dev/null
ztrx_wine_select "$ROOT/build/e2e" "$ROOT/build/win32"
win_build=$(dirname "$(dirname "$INSTALLER")")
cmake --build "$win_build" -t dispatch_bench >/dev/null
$CXX -std=c++20 -Os -I"$ROOT" -static -s -municode -o "$WORK/driver.exe" tests/e2e/driver.cpp -lgdi32

XVFB_PID=
trap ztrx_wine_cleanup EXIT
ztrx_start_xvfb
ztrx_new_prefix "$WORK/prefix"
ztrx_check_programs_run "$WORK" || exit 1
ztrx_no_window_manager

echo "== installer program image: $(stat -c %s "$ROOT/build/win32/app/installer.exe") bytes (32-bit, stripped)"

echo "== dispatching waiting messages before every delta instruction ($ZTRX_ARCH-bit Wine)"
"$WINE" "$win_build/app/dispatch_bench.exe"

echo "== installing whole files: the installer under Wine against ztrx apply"
rm -rf "$WORK/old" "$WORK/new" "$WORK/apply-target" "$WORK/wine-target"
mkdir -p "$WORK/old" "$WORK/new"
for i in $(seq 1 16); do head -c 4194304 /dev/urandom >"$WORK/new/file$i.bin"; done
"$ztrx" build --old "$WORK/old" --new "$WORK/new" --level 1 --no-verify -o "$WORK/whole.package" >/dev/null
echo "package: $(stat -c %s "$WORK/whole.package") bytes, 16 files of 4 MiB"
printf 'start\nwait-window\nclick-update\nwait-box\nanswer ok\nwait-exit\n' >"$WORK/install.script"
# Five rounds side by side; medians, since this machine's disk and memory timings swing.
apply_ms=() wine_ms=()
for round in 1 2 3 4 5; do
  rm -rf "$WORK/apply-target" "$WORK/wine-target"
  mkdir -p "$WORK/apply-target" "$WORK/wine-target"
  start=$(date +%s%N)
  "$ztrx" apply --yes "$WORK/whole.package" "$WORK/apply-target" >/dev/null
  apply_ms+=($((($(date +%s%N) - start) / 1000000)))
  cat "$INSTALLER" "$WORK/whole.package" >"$WORK/wine-target/setup.exe"
  "$WINE" "$WORK/driver.exe" "$(ztrx_windows_path "$WORK/install.script")" \
    "$(ztrx_windows_path "$WORK/wine-target/setup.exe")" "$(ztrx_windows_path "$WORK/shot-")" |
    tr -d '\r' >"$WORK/install.log"
  clicked=$(sed -n 's/^ok: clicked control .*\[\([0-9]*\) ms\]$/\1/p' "$WORK/install.log")
  boxed=$(sed -n 's/^ok: a message box is open \[\([0-9]*\) ms\]$/\1/p' "$WORK/install.log")
  wine_ms+=($((boxed - clicked)))
  rm -f "$WORK/wine-target/setup.exe"
done
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
echo "ztrx apply (native, whole process):      ${apply_ms[*]} ms; median $(median "${apply_ms[@]}") ms"
echo "installer under Wine (click to report):  ${wine_ms[*]} ms; median $(median "${wine_ms[@]}") ms"
diff -r "$WORK/wine-target" "$WORK/apply-target" && echo "both targets hold the same files"
