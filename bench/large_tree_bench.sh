#!/usr/bin/env bash
# Growth of headless installs and of packing with the number of files.
#
#   bench/large_tree_bench.sh [BUILD_DIR] [SIZES...]     default: build/native 1000 10000 100000
#
# For each size N, three packages are built with `ztrx build` (its time and
# peak memory reported) and applied with `ztrx apply`, against the baseline
# `cp -r` of the resulting tree followed by `sync -f` on it:
#   new-one       N new files in one folder
#   new-spread    N new files spread over N/100 folders
#   replace       N existing files, each replaced by a delta and backed up
# Rounds interleave install and baseline (5 rounds, median ratio), since the
# machine is shared. Scratch trees go to $TMPDIR (default /tmp) and are removed.
set -euo pipefail

build=${1:-build/native}
shift || true
sizes=("${@:-1000 10000 100000}")
[ $# -eq 0 ] && sizes=(1000 10000 100000)
ztrx=$(realpath "$build/tools/ztrx/ztrx")
rounds=${ROUNDS:-5}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ztrx-large-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# make_tree DIR N FOLDERS SEED: N files of 200-800 bytes over FOLDERS folders ("." for one).
make_tree() {
  python3 - "$@" <<'PY'
import os, random, sys
root, n, folders, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(7)
for i in range(n):
    folder = root if folders == 1 else os.path.join(root, "d%04d" % (i % folders))
    os.makedirs(folder, exist_ok=True)
    body = bytes(rnd.getrandbits(8) for _ in range(64)) * (3 + i % 10)
    if seed:  # the next version: a few bytes changed in the middle, a line added
        body = body[:50] + b"version %d " % seed + body[60:] + b"tail %d\n" % i
    with open(os.path.join(folder, "file%06d.dat" % i), "wb") as f:
        f.write(body)
PY
}

# run_case NAME N OLD NEW
run_case() {
  local name=$1 n=$2 old=$3 new=$4 pkg=$scratch/$1.pkg
  local build_out
  build_out=$( { /usr/bin/time -f "%e %M" "$ztrx" build --old "$old" --new "$new" --no-verify -o "$pkg" >/dev/null; } 2>&1 | tail -1)
  local ratios=() applies=() copies=()
  for ((r = 0; r < rounds; r++)); do
    rm -rf "$scratch/target" "$scratch/copy"
    cp -r "$old" "$scratch/target"; sync -f "$scratch/target"
    local t0 t1 t2 t3
    t0=$(now); "$ztrx" apply --yes "$pkg" "$scratch/target" >/dev/null; sync -f "$scratch/target"; t1=$(now)
    t2=$(now); cp -r "$scratch/target" "$scratch/copy"; sync -f "$scratch/copy"; t3=$(now)
    local apply copy
    apply=$(echo "$t1 - $t0" | bc -l); copy=$(echo "$t3 - $t2" | bc -l)
    applies+=("$apply"); copies+=("$copy"); ratios+=("$(echo "$apply / $copy" | bc -l)")
  done
  local peak
  peak=$( { /usr/bin/time -f "%M" "$ztrx" apply --yes "$pkg" "$scratch/copy" >/dev/null; } 2>&1 | tail -1)
  printf '%-10s %7d  apply %7.2f s  cp+sync %6.2f s  ratio %5.2f  apply peak %6d KiB  build %s s, peak %s KiB\n' \
    "$name" "$n" "$(printf '%s\n' "${applies[@]}" | median)" "$(printf '%s\n' "${copies[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$peak" ${build_out}
  rm -rf "$scratch/target" "$scratch/copy" "$pkg"
}

for n in "${sizes[@]}"; do
  mkdir -p "$scratch/empty"
  make_tree "$scratch/one" "$n" 1 0
  run_case new-one "$n" "$scratch/empty" "$scratch/one"
  rm -rf "$scratch/one"
  make_tree "$scratch/spread" "$n" $((n / 100)) 0
  run_case new-spread "$n" "$scratch/empty" "$scratch/spread"
  rm -rf "$scratch/spread"
  make_tree "$scratch/v1" "$n" 1 0
  make_tree "$scratch/v2" "$n" 1 2
  run_case replace "$n" "$scratch/v1" "$scratch/v2"
  rm -rf "$scratch/v1" "$scratch/v2"
done
