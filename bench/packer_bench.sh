#!/usr/bin/env bash
# Time and peak memory of `ztrx build` on one thread against two.
#
#   bench/packer_bench.sh [BUILD_DIR] many N     N small files (default 100000)
#   bench/packer_bench.sh [BUILD_DIR] large GB   about GB gigabytes of files from 4 KiB to 128 MiB
#
# The trees come from bench/make_release_trees.py (most files changed, some
# renamed, removed or added). Rounds interleave --jobs 1 and --jobs 2 builds
# (ROUNDS, default 3; --no-verify) and report medians and the median ratio,
# since the machine is shared; every package must be byte-identical to the
# first. Scratch trees go to $TMPDIR (default /tmp) and are removed.
set -euo pipefail

build=${1:-build/native}
mode=${2:-many}
amount=${3:-100000}
ztrx=$(realpath "$build/tools/ztrx/ztrx")
here=$(dirname "$(realpath "$0")")
rounds=${ROUNDS:-3}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ztrx-packer-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

python3 "$here/make_release_trees.py" "$scratch/old" "$scratch/new" "$mode" "$amount"
echo "tree: $(find "$scratch/new" -type f | wc -l) files, $(du -sh "$scratch/new" | cut -f1) new, $(du -sh "$scratch/old" | cut -f1) old"

declare -A seconds cpu peak
ratios=()
for ((r = 0; r < rounds; r++)); do
  for jobs in 1 2; do
    # elapsed, user+system CPU, peak resident set (KiB)
    read -r elapsed user system kib < <( { /usr/bin/time -f "%e %U %S %M" "$ztrx" build --old "$scratch/old" \
      --new "$scratch/new" --no-verify --jobs "$jobs" -o "$scratch/p$jobs.pkg" >/dev/null; } 2>&1 | tail -1)
    seconds[$jobs]+="$elapsed "; cpu[$jobs]+="$(echo "$user + $system" | bc -l) "; peak[$jobs]+="$kib "
    [ -f "$scratch/first.pkg" ] || cp "$scratch/p$jobs.pkg" "$scratch/first.pkg"
    cmp -s "$scratch/first.pkg" "$scratch/p$jobs.pkg" || { echo "round $r, --jobs $jobs: the package differs" >&2; exit 1; }
    [ "$jobs" = 1 ] && one=$elapsed
  done
  ratios+=("$(echo "$elapsed / $one" | bc -l)")
  echo "round $r: --jobs 1 $one s, --jobs 2 $elapsed s"
done
for jobs in 1 2; do
  printf -- '--jobs %s: %7.1f s, CPU %7.1f s, peak %6d MiB\n' "$jobs" \
    "$(printf '%s\n' ${seconds[$jobs]} | median)" "$(printf '%s\n' ${cpu[$jobs]} | median)" \
    "$(( $(printf '%s\n' ${peak[$jobs]} | median) / 1024 ))"
done
printf 'time --jobs 2 / --jobs 1: %.2f (median of %d rounds); package %d bytes, identical in every run\n' \
  "$(printf '%s\n' "${ratios[@]}" | median)" "$rounds" "$(stat -c %s "$scratch/first.pkg")"
