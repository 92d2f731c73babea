#!/usr/bin/env bash
# Time and peak memory of `ztrx apply` for one large entry, against file size,
# beside a baseline run in the same round on the same files:
#
#   bench/large_apply_bench.sh [whole|moved ...]
#       SIZES (bytes, default "268435456 1073741824 1610612736"; at most 4294963198)
#
# whole: a stored package with one WholeFile entry of SIZE bytes, applied to an
#        empty folder; baseline `cp` of a file of that size, then `sync` of the
#        copy (the installer flushes every file it writes).
# moved: an old file of SIZE bytes and a copy/insert delta that swaps its halves,
#        inserts 4 KiB and changes one byte; baseline `xdelta3 -d` of the same
#        pair's xdelta3 delta (encoded beforehand, not timed), then `sync`.
# Each line: seconds and peak resident memory (GNU time's maximum RSS) of both,
# and the ratios. The new file is compared with the expected one every time.
# Files go to ZTRX_BENCH_WORK (default build/bench-large-apply): about four
# times the largest size of disk.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WORK=${ZTRX_BENCH_WORK:-$ROOT/build/bench-large-apply}
NATIVE_BUILD=${ZTRX_NATIVE_BUILD:-build/native}
sizes=(${SIZES:-268435456 1073741824 1610612736})
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(whole moved)
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

cmake --build "$NATIVE_BUILD" -t large_entry_package ztrx >/dev/null
make_package=$ROOT/$NATIVE_BUILD/bench/large_entry_package
ztrx=$ROOT/$NATIVE_BUILD/tools/ztrx/ztrx

# measure OUT COMMAND...: "SECONDS PEAK_KIB" of one run into OUT; fails with the command.
# Every dirty page is written out first: on ext4 a file's flush also writes
# the data other files left waiting, which would be charged to whichever
# command flushes first.
measure() {
  local out=$1
  shift
  sync
  /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null
}

mib() { echo $(($1 / 1024)); }

printf '%-6s %12s %10s %12s %10s %12s %8s %8s\n' kind bytes apply_s apply_MiB base_s base_MiB time_x mem_x
for kind in "${kinds[@]}"; do
  for size in "${sizes[@]}"; do
    rm -rf "$WORK"/*
    mkdir -p "$WORK/target"
    if [ "$kind" = whole ]; then
      "$make_package" whole "$size" "$WORK/package"
      measure "$WORK/apply.t" "$ztrx" apply --yes "$WORK/package" "$WORK/target"
      [ "$(stat -c %s "$WORK/target/big.bin")" = "$size" ] || { echo "whole $size: wrong size" >&2; exit 1; }
      tail -c "$size" "$WORK/package" | cmp -s - "$WORK/target/big.bin" || { echo "whole $size: wrong bytes" >&2; exit 1; }
      rm -f "$WORK/target/big.bin"
      measure "$WORK/base.t" sh -c 'cp "$1" "$2" && sync "$2"' - "$WORK/package" "$WORK/copy"
    else
      "$make_package" moved "$size" "$WORK/package" "$WORK/target/big.bin" "$WORK/expected"
      cp "$WORK/target/big.bin" "$WORK/old"
      xdelta3 -e -f -B 2147483648 -s "$WORK/old" "$WORK/expected" "$WORK/xdelta" 2>/dev/null ||
        xdelta3 -e -f -B 1073741824 -s "$WORK/old" "$WORK/expected" "$WORK/xdelta"
      measure "$WORK/apply.t" "$ztrx" apply --yes "$WORK/package" "$WORK/target"
      cmp -s "$WORK/target/big.bin" "$WORK/expected" || { echo "moved $size: wrong bytes" >&2; exit 1; }
      measure "$WORK/base.t" sh -c 'xdelta3 -d -f -B 2147483648 -s "$1" "$2" "$3" && sync "$3"' - "$WORK/old" \
        "$WORK/xdelta" "$WORK/copy"
    fi
    read -r apply_s apply_kib <"$WORK/apply.t"
    read -r base_s base_kib <"$WORK/base.t"
    printf '%-6s %12s %10s %12s %10s %12s %8s %8s\n' "$kind" "$size" "$apply_s" "$(mib "$apply_kib")" "$base_s" \
      "$(mib "$base_kib")" "$(awk -v a="$apply_s" -v b="$base_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
      "$(awk -v a="$apply_kib" -v b="$base_kib" 'BEGIN { printf "%.2f", a / b }')"
  done
done
