#!/usr/bin/env bash
# The largest whole file and the largest delta entry the installer installs
# under Wine: sizes double from START until an install fails (or MAX is
# passed), and the texts of the boxes the installer shows are printed.
#
#   bench/largest_entry_bench.sh [whole|delta ...]
#       START (default 268435456 = 256 MiB), MAX (default 2147483648 = 2 GiB)
#       SIZES: a list of sizes to try instead, each whatever the one before gave
#              (e.g. "3221225472" for a 3 GiB whole file)
#
# whole: a stored package with one WholeFile entry of SIZE bytes.
# delta: an old file of SIZE bytes in the target folder and a DeltaFromSame
#        entry that copies it whole and inserts one byte (new content SIZE + 1):
#        the installer holds the package content, the old version and the new
#        content at once.
# A size counts as installed when the installer reported big.bin as updated
# and the file on disk has the expected size. The installer's peak resident
# memory (the largest VmHWM of its process, sampled while it runs) is printed
# with each size. Wine is the one tests/e2e/run.sh
# picks (32-bit where the kernel runs 32-bit programs, else the 64-bit build
# of the same sources under wine64); the script says which. Large files go to
# ZTRX_BENCH_WORK (default build/bench-largest); several times MAX of disk
# and of memory are needed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WORK=${ZTRX_BENCH_WORK:-$ROOT/build/bench-largest}
NATIVE_BUILD=${ZTRX_NATIVE_BUILD:-build/native}
start_size=${START:-268435456}
max_size=${MAX:-2147483648}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(whole delta)
mkdir -p "$WORK"

cmake --build "$NATIVE_BUILD" -t large_entry_package >/dev/null
make_package=$ROOT/$NATIVE_BUILD/bench/large_entry_package
source tests/e2e/wine_env.sh
cmake --preset win32 >/dev/null && cmake --build --preset win32 >/dev/null
ztrx_wine_select "$ROOT/build/e2e" "$ROOT/build/win32"
$CXX -std=c++20 -Os -I"$ROOT" -static -s -municode -o "$WORK/driver.exe" tests/e2e/driver.cpp -lgdi32

XVFB_PID=
trap 'ztrx_wine_cleanup; rm -rf "$WORK/target" "$WORK/update.package"' EXIT
ztrx_start_xvfb
ztrx_new_prefix "$WORK/prefix"
ztrx_check_programs_run "$WORK" || exit 1
ztrx_no_window_manager
echo "Wine: $ZTRX_ARCH-bit ($WINE), installer $INSTALLER"

# sample_peak FILE: writes the largest VmHWM (KiB) of any process named
# setup.exe into FILE, twice a second, until killed.
sample_peak() {
  local peak=0 status value
  echo 0 >"$1"
  while sleep 0.5; do
    for status in /proc/[0-9]*/status; do
      grep -q '^Name:[[:space:]]*setup.exe$' "$status" 2>/dev/null || continue
      value=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "$status" 2>/dev/null)
      if [ -n "$value" ] && [ "$value" -gt "$peak" ]; then
        peak=$value
        echo "$peak" >"$1"
      fi
    done
  done
}

# Every box the run shows, in order, is printed and answered.
printf 'start\nwait-window\nclick-update\nwait-box 1800000\nshow-box\nanswer ok\nwait-box 5000\nshow-box\nanswer ok\nwait-exit\n' \
  >"$WORK/install.script"

for kind in "${kinds[@]}"; do
  largest=none
  if [ -n "${SIZES:-}" ]; then
    tried=($SIZES)
  else
    tried=()
    for ((size = start_size; size <= max_size; size *= 2)); do tried+=("$size"); done
  fi
  for size in "${tried[@]}"; do
    rm -rf "$WORK/target" "$WORK/update.package"
    mkdir -p "$WORK/target"
    if [ "$kind" = whole ]; then
      [ "$size" -le 4294967294 ] || break
      "$make_package" whole "$size" "$WORK/update.package"
      expected=$size
    else
      [ "$size" -le 4294967293 ] || break
      "$make_package" delta "$size" "$WORK/update.package" "$WORK/target/big.bin"
      expected=$((size + 1))
    fi
    cat "$INSTALLER" "$WORK/update.package" >"$WORK/target/setup.exe"
    rm -f "$WORK/update.package"
    start=$(date +%s)
    sample_peak "$WORK/peak" &
    sampler=$!
    "$WINE" "$WORK/driver.exe" "$(ztrx_windows_path "$WORK/install.script")" \
      "$(ztrx_windows_path "$WORK/target/setup.exe")" "$(ztrx_windows_path "$WORK/shot-")" |
      tr -d '\r' >"$WORK/install.log" || true
    seconds=$(($(date +%s) - start))
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    peak="peak $(($(cat "$WORK/peak" 2>/dev/null || echo 0) / 1024)) MiB"
    got=$(stat -c %s "$WORK/target/big.bin" 2>/dev/null || echo 0)
    boxes=$(sed -n 's/^ok: box text "\(.*\)" \[[0-9]* ms\]$/\1/p' "$WORK/install.log" | paste -sd '|')
    if grep -q 'big.bin' <<<"$boxes" && [ "$got" = "$expected" ] && ! grep -q '^ok: box text ".*\(problems\|Были\)' "$WORK/install.log"; then
      echo "$kind $size bytes: installed in $seconds s, $peak; boxes: $boxes"
      largest=$size
    else
      echo "$kind $size bytes: NOT installed (big.bin $got bytes, expected $expected) after $seconds s, $peak; boxes: $boxes"
      break
    fi
  done
  echo "$kind: largest installed $largest bytes (sizes tried: ${tried[*]})"
done
