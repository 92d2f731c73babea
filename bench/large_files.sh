#!/usr/bin/env bash
# Time and peak memory of `ztrx build` on one large file, beside xdelta3 and
# cp on the same file in the same run, and what the block matcher costs in
# bytes against the suffix array's.
#
#   bench/large_files.sh [BUILD_DIR] pairs SIZE...   delta pairs (make_large_pair.py), SIZE in MiB
#   bench/large_files.sh [BUILD_DIR] whole SIZE...   one new file packed whole, SIZE in MiB
#   bench/large_files.sh [BUILD_DIR] matchers SIZE   one pair built with both matchers
#
# `ztrx build` runs as users run it (--jobs 1, verifying); time and peak
# resident memory come from /usr/bin/time. Every build's package must rebuild
# the new file (build verifies it). Scratch files go to $TMPDIR (default /tmp)
# and are removed.
set -euo pipefail

build=${1:-build/native}
mode=${2:-pairs}
shift 2 || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(256)
ztrx=$(realpath "$build/tools/ztrx/ztrx")
tuned=$(realpath "$build/bench/tuned_build")
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ztrx-large-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Runs "$@" under /usr/bin/time (output to out.txt and err.txt); prints "SECONDS PEAK_MIB".
measure() {
  /usr/bin/time -o "$scratch/time.txt" -f "%e %M" "$@" >"$scratch/out.txt" 2>"$scratch/err.txt" || true
  awk '{printf "%s %d\n", $1, $2 / 1024}' "$scratch/time.txt"
}

make_trees() {  # SIZE_MIB WITH_OLD
  rm -rf "$scratch/old" "$scratch/new"
  mkdir -p "$scratch/old" "$scratch/new"
  local bytes=$(($1 * 1024 * 1024))
  if [ "$2" = 1 ]; then
    python3 "$here/make_large_pair.py" "$bytes" "$scratch/old/big.bin" "$scratch/new/big.bin"
  else
    python3 "$here/make_large_pair.py" "$bytes" "$scratch/new/big.bin" -
  fi
}

row() {  # LABEL SIZE_MIB WITH_OLD
  local label=$1 size=$2 with_old=$3 build_s build_m xd_s xd_m cp_s cp_m
  make_trees "$size" "$with_old"
  read -r build_s build_m < <(measure "$ztrx" build --old "$scratch/old" --new "$scratch/new" --jobs 1 \
    -o "$scratch/p.pkg")
  grep -q "verified" "$scratch/out.txt" || { cat "$scratch/err.txt" >&2; echo "$label $size MiB: build failed" >&2; exit 1; }
  local package; package=$(stat -c %s "$scratch/p.pkg")
  local kind; kind=$(awk '/big.bin/ {print $1; exit}' "$scratch/out.txt")
  echo "ztrx build: $build_s s, $build_m MiB, $package bytes, $kind" >&2
  if [ "$with_old" = 1 ]; then
    read -r xd_s xd_m < <(measure xdelta3 -e -9 -f -s "$scratch/old/big.bin" "$scratch/new/big.bin" "$scratch/x.vcdiff")
  else
    read -r xd_s xd_m < <(measure xdelta3 -e -9 -f "$scratch/new/big.bin" "$scratch/x.vcdiff")
  fi
  local xd_bytes; xd_bytes=$(stat -c %s "$scratch/x.vcdiff")
  read -r cp_s cp_m < <(measure cp "$scratch/new/big.bin" "$scratch/copy.bin")
  rm -f "$scratch/copy.bin" "$scratch/x.vcdiff" "$scratch/p.pkg"
  local bound=$((4 * (size + 1) + 256))
  printf '| %s | %d MiB | %s | %s s | %s MiB | %s MiB | %s bytes | %s s, %s MiB, %s bytes | %s s |\n' \
    "$label" "$size" "$kind" "$build_s" "$build_m" "$bound" "$package" "$xd_s" "$xd_m" "$xd_bytes" "$cp_s"
}

case $mode in
  pairs | whole)
    printf '| case | size | entry | ztrx build | peak | bound 4 x file + 256 MiB | package | xdelta3 -9 (time, peak, bytes) | cp |\n'
    printf '|---|---:|---|---:|---:|---:|---:|---|---:|\n'
    for size in "${sizes[@]}"; do
      if [ "$mode" = pairs ]; then row "delta pair" "$size" 1; else row "whole file" "$size" 0; fi
    done
    ;;
  matchers)
    size=${sizes[0]}
    make_trees "$size" 1
    printf '| matcher | time | peak | package | entry |\n|---|---:|---:|---:|---|\n'
    for setting in "suffix array|$((size * 1024 * 1024 + 1))" "blocks|67108864"; do
      IFS='|' read -r label from <<<"$setting"
      read -r seconds mib < <(measure "$tuned" "$scratch/old" "$scratch/new" "$scratch/$label.pkg" \
        --tuning "block_matching_from=$from")
      printf '| %s | %s s | %s MiB | %s | %s |\n' "$label" "$seconds" "$mib" "$(stat -c %s "$scratch/$label.pkg")" \
        "$(sed 's/^package=[0-9]* //' "$scratch/out.txt")"
    done
    ;;
  *)
    echo "usage: $0 [BUILD_DIR] pairs|whole|matchers SIZE_MIB..." >&2
    exit 2
    ;;
esac
