#!/usr/bin/env bash
# One package for users of several old versions, measured on real releases:
# per group of old versions, the package built with repeated --old against
# the single-base packages (their sum and the largest), and against the new
# tree packed whole with method 2; then the native install time (ztrx apply
# --no) of the three-base package against the single-base one, from each old
# version, in interleaved rounds: for the largest file, and for the largest
# whose package carries alternatives (a package that carries the whole file
# costs no search at all).
#
#   bench/several_old_versions.sh [BUILD_DIR]   (default build/native)
#
# The corpus comes from scripts/bench-corpus.sh (corpus/, not in git); the
# versions it does not fetch are fetched here the same way. ROUNDS (default 5)
# sets the install rounds. Every package is verified from each of its old
# trees while it is built. Tables are printed as Markdown.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/native}
ZTRX=$BUILD_DIR/tools/ztrx/ztrx
CORPUS=corpus
ROUNDS=${ROUNDS:-5}

# name|npm package|path inside the package tarball|old versions|new version
GROUPS_=(
  "esbuild|@esbuild/win32-ia32|package/esbuild.exe|0.27.7 0.28.0 0.28.1|0.28.2"
  "swc|@swc/core-win32-ia32-msvc|package/swc.win32-ia32-msvc.node|1.16.18 1.16.20 1.16.22|1.16.30"
  "7za|7zip-bin|package/win/ia32/7za.exe|4.0.2 4.1.0 5.0.3|5.2.0"
)
# The groups whose install times are measured.
TIMED="swc esbuild"

source scripts/corpus-fetch.sh

[ -x "$ZTRX" ] || cmake --build "$BUILD_DIR" -j2 --target ztrx >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size() { stat -c %s "$1"; }

echo "| group | new file | package (all old versions) | single-base packages | sum | largest | / sum | / largest | whole, method 2 | / whole | alternatives |"
echo "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|"
total_multi=0
total_sum=0
for group in "${GROUPS_[@]}"; do
  IFS='|' read -r name package inner olds new <<<"$group"
  file=$(basename "$inner")
  for version in $olds $new; do fetch "$name" "$package" "$inner" "$version"; done
  old_args=()
  singles=()
  sum=0
  largest=0
  for version in $olds; do
    old_args+=(--old "$CORPUS/$name/$version")
    "$ZTRX" build --old "$CORPUS/$name/$version" --new "$CORPUS/$name/$new" -o "$work/$name-$version.pkg" >/dev/null
    s=$(size "$work/$name-$version.pkg")
    singles+=("$s")
    sum=$((sum + s))
    [ "$s" -gt "$largest" ] && largest=$s
  done
  "$ZTRX" build --json "${old_args[@]}" --new "$CORPUS/$name/$new" -o "$work/$name-all.pkg" >"$work/$name-all.json"
  multi=$(size "$work/$name-all.pkg")
  alternatives=$(python3 -c 'import json,sys; print(max(len(e["alternatives"]) for e in json.load(open(sys.argv[1]))["entries"]))' "$work/$name-all.json")
  mkdir -p "$work/empty"
  "$ZTRX" build --no-verify --old "$work/empty" --new "$CORPUS/$name/$new" -o "$work/$name-whole.pkg" >/dev/null
  whole=$(size "$work/$name-whole.pkg")
  total_multi=$((total_multi + multi))
  total_sum=$((total_sum + sum))
  singles_text=$(printf '%s + ' "${singles[@]}")
  awk -v g="$name ${olds// /, } → $new" -v n="$(size "$CORPUS/$name/$new/$file")" -v m="$multi" -v st="${singles_text% + }" \
      -v s="$sum" -v l="$largest" -v w="$whole" -v a="$alternatives" \
      'BEGIN {printf "| %s | %d | %d | %s | %d | %d | %.3f | %.3f | %d | %.3f | %d |\n", g, n, m, st, s, l, m / s, m / l, w, m / w, a}'
done
awk -v m="$total_multi" -v s="$total_sum" 'BEGIN {printf "| **total** | | %d | | %d | | %.3f | | | | |\n", m, s, m / s}'

# Install times: ztrx apply --no into a fresh copy of each old version, the
# single-base package of that version first, then the three-base one, in
# rounds; the figure is the median over the rounds of each round's ratio.
apply_seconds() {
  rm -rf "$work/target"
  cp -r "$CORPUS/$name/$1" "$work/target"
  local start end
  start=$(date +%s.%N)
  "$ZTRX" apply --no "$2" "$work/target" >/dev/null
  end=$(date +%s.%N)
  cmp -s "$work/target/$file" "$CORPUS/$name/$new/$file" || { echo "apply of $2 onto $1 did not make $new" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int(NR / 2) + 1]}'; }
for timed in $TIMED; do
  IFS='|' read -r name package inner olds new <<<"$(printf '%s\n' "${GROUPS_[@]}" | grep "^$timed|")"
  file=$(basename "$inner")
  echo
  echo "Install time, $name $(size "$CORPUS/$name/$new/$file")-byte file, native ztrx apply --no, median of $ROUNDS rounds:"
  echo
  echo "| old version | single-base s | three-base s | three-base / single-base |"
  echo "|---|---:|---:|---:|"
  for version in $olds; do
    singles=()
    multis=()
    ratios=()
    for ((round = 0; round < ROUNDS; round++)); do
      s=$(apply_seconds "$version" "$work/$name-$version.pkg")
      m=$(apply_seconds "$version" "$work/$name-all.pkg")
      singles+=("$s")
      multis+=("$m")
      ratios+=("$(awk -v s="$s" -v m="$m" 'BEGIN {printf "%.4f", m / s}')")
    done
    printf '| %s | %s | %s | %s |\n' "$version" "$(median "${singles[@]}")" "$(median "${multis[@]}")" "$(median "${ratios[@]}")"
  done
done
