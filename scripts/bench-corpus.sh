#!/usr/bin/env bash
# Packs consecutive releases of real Windows programs, 32-bit and 64-bit
# (x86-64) builds in tables of their own, and compares our
# package (and the same for old stubs, without checks and approximate deltas,
# --for-old-stubs) with
# xdelta3 -9, bsdiff and zstd --patch-from: size, time and peak memory per
# version pair and in total. Then whole releases of several files (npm
# packages taken as folders), against xdelta3 -9, bsdiff and zstd --patch-from
# run file by file and summed. Needs the npm registry.
#
#   bash scripts/bench-corpus.sh [--fetch-only] [--ceiling] [--lzma-levers]
#        [--only pairs|pairs64|ceiling|levers|lzma|refs|refs64|trees] [BUILD_DIR]
#
# pairs are the 32-bit images, pairs64 the x64 builds of the same kind of
# releases (the same table, with packing CPU against xdelta3 -9 in total);
# refs64 makes the x64 form's tables: per pair the references of each kind,
# the share predicted right, where the bytes go; then each lever's total.
# Our packages are made twice: method 2 (LZMA, the default) and method 1
# (NRV2E blocks). --ceiling adds, per pair, where the bytes of our delta go and
# what other coders make of the very same instruction stream, and the gain of
# each of the matcher's settings over all pairs (bench/delta_ceiling);
# --lzma-levers the LZMA payloads of all pairs' instruction streams summed,
# for each encoder setting and some matcher settings changed alone
# (bench/lzma_levers); --only runs one of the tables. --only refs makes the
# reference-aware form's tables (bench/reference_levers): per pair the
# references found, the share predicted right, the bytes saved against the
# approximate form and the decoder's speed and memory; then each lever's total.
# The corpus goes to corpus/ (kept out of git); the tables are printed as Markdown.
set -euo pipefail
cd "$(dirname "$0")/.."

FETCH_ONLY=0
CEILING=0
LZMA_LEVERS=0
ONLY=""
while [ $# -gt 0 ]; do
  case "$1" in
    --fetch-only) FETCH_ONLY=1; shift ;;
    --ceiling) CEILING=1; shift ;;
    --lzma-levers) LZMA_LEVERS=1; shift ;;
    --only) ONLY=$2; shift 2 ;;
    --help) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 0 ;;
    *) break ;;
  esac
done
case "$ONLY" in
  "") ;;
  pairs | pairs64 | trees | refs | refs64) ;;
  ceiling | levers) CEILING=1 ;;
  lzma) LZMA_LEVERS=1 ;;
  *) echo "bench-corpus.sh: --only takes pairs, pairs64, ceiling, levers, lzma, refs, refs64 or trees" >&2; exit 2 ;;
esac
BUILD_DIR=${1:-build/packer-native}
CORPUS=corpus
ZTRX=$BUILD_DIR/tools/ztrx/ztrx
CEILING_TOOL=$BUILD_DIR/bench/delta_ceiling
LEVERS_TOOL=$BUILD_DIR/bench/lzma_levers
REFERENCE_TOOL=$BUILD_DIR/bench/reference_levers

# name|npm package|path inside the package tarball|versions (oldest first)
SERIES=(
  "esbuild|@esbuild/win32-ia32|package/esbuild.exe|0.27.5 0.27.6 0.27.7 0.28.0 0.28.1 0.28.2"
  "swc|@swc/core-win32-ia32-msvc|package/swc.win32-ia32-msvc.node|1.16.13 1.16.17 1.16.18 1.16.20 1.16.22 1.16.30"
  "7za|7zip-bin|package/win/ia32/7za.exe|3.0.0 4.0.2 4.1.0 5.0.3 5.2.0"
)

# The x64 (PE32+) builds: the same fields. A name ending in -x64 keeps its files
# apart from the 32-bit ones; the table shows the name without it. A series
# whose versions are not all consecutive pairs is split in two.
SERIES64=(
  "esbuild-x64|@esbuild/win32-x64|package/esbuild.exe|0.27.5 0.27.7 0.28.0"
  "esbuild-x64|@esbuild/win32-x64|package/esbuild.exe|0.28.1 0.28.2"
  "lightningcss-x64|lightningcss-win32-x64-msvc|package/lightningcss.win32-x64-msvc.node|1.31.1 1.32.0 1.33.0"
  "7za-x64|7zip-bin|package/win/x64/7za.exe|4.1.0 5.0.3 5.2.0"
)

# Whole packages, each version unpacked as a folder: name|npm package|versions (oldest first)
TREES=(
  "7zip-bin|7zip-bin|5.1.1 5.2.0"
  "sharp-win32-ia32|@img/sharp-win32-ia32|0.34.4 0.34.5"
)

source scripts/corpus-fetch.sh

fetch_tree() {
  local name=$1 package=$2 version=$3
  local dir=$CORPUS/trees/$name/$version
  [ -d "$dir" ] && return 0
  mkdir -p "$dir.partial"
  local tarball
  tarball=$(npm_tarball "$package" "$version")
  tar -xzf "$tarball" -C "$dir.partial" --strip-components=1
  mv "$dir.partial" "$dir"
}

for series in "${SERIES[@]}" "${SERIES64[@]}"; do
  IFS='|' read -r name package inner versions <<<"$series"
  for version in $versions; do fetch "$name" "$package" "$inner" "$version"; done
done
for tree in "${TREES[@]}"; do
  IFS='|' read -r name package versions <<<"$tree"
  for version in $versions; do fetch_tree "$name" "$package" "$version"; done
done
echo "corpus ready in $CORPUS/" >&2
[ "$FETCH_ONLY" = 1 ] && exit 0

# Whether the table $1 is to be made.
wanted() { [ -z "$ONLY" ] || [ "$ONLY" = "$1" ]; }

if [ ! -x "$ZTRX" ] || [ ! -x "$REFERENCE_TOOL" ] || { [ "$CEILING" = 1 ] && [ ! -x "$CEILING_TOOL" ]; } ||
  { [ "$LZMA_LEVERS" = 1 ] && [ ! -x "$LEVERS_TOOL" ]; }; then
  cmake --preset native -B "$BUILD_DIR" >/dev/null
  cmake --build "$BUILD_DIR" -j2 --target ztrx delta_ceiling lzma_levers reference_levers >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command under /usr/bin/time -v; prints "cpu_seconds peak_kib" (user +
# system time, so that other work on the machine does not skew the comparison).
# The command's output goes to $work/stdout.txt.
measure() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" || {
    cat "$work/stderr.txt" >&2
    return 1
  }
  awk -F': ' '/User time \(seconds\)|System time \(seconds\)/ {s += $2}
              /Maximum resident set size/ {m = $2}
              END {printf "%.2f %d\n", s, m}' "$work/time.txt"
}

# The series each_pair walks: SERIES, or SERIES64 for the x64 tables.
ACTIVE_SERIES=("${SERIES[@]}")

# Calls "$@ LABEL OLD NEW" for every consecutive version pair of every active series.
each_pair() {
  local series name package inner versions file previous version
  for series in "${ACTIVE_SERIES[@]}"; do
    IFS='|' read -r name package inner versions <<<"$series"
    file=$(basename "$inner")
    previous=""
    for version in $versions; do
      [ -n "$previous" ] && "$@" "${name%-x64} $previous→$version" "$CORPUS/$name/$previous/$file" "$CORPUS/$name/$version/$file"
      previous=$version
    done
  done
}

# One row of the pairs table; adds to the totals.
pair_row() {
  local pair=$1 old=$2 new=$3 file t
  file=$(basename "$new")
  rm -rf "$work/old" "$work/new"
  mkdir -p "$work/old" "$work/new"
  cp "$old" "$work/old/$file"
  cp "$new" "$work/new/$file"
  local -A size time
  read -r time[ztrx] peak_ztrx < <(measure "$ZTRX" build --no-verify --old "$work/old" --new "$work/new" -o "$work/p.ztrx")
  size[ztrx]=$(stat -c %s "$work/p.ztrx")
  read -r time[ztrx1] peak_ztrx1 < <(measure "$ZTRX" build --no-verify --method 1 --old "$work/old" --new "$work/new" -o "$work/p1.ztrx")
  size[ztrx1]=$(stat -c %s "$work/p1.ztrx")
  # Method 2 without the approximate form: what that lever gives.
  read -r time[exact] _ < <(measure "$ZTRX" build --no-verify --for-old-stubs --old "$work/old" --new "$work/new" -o "$work/e.ztrx")
  size[exact]=$(stat -c %s "$work/e.ztrx")
  read -r time[xdelta3] _ < <(measure xdelta3 -9 -f -e -s "$old" "$new" "$work/p.xd3")
  size[xdelta3]=$(stat -c %s "$work/p.xd3")
  read -r time[bsdiff] _ < <(measure bsdiff "$old" "$new" "$work/p.bsdiff")
  size[bsdiff]=$(stat -c %s "$work/p.bsdiff")
  read -r time[zstd] _ < <(measure zstd -q -f -19 --long=27 --patch-from="$old" "$new" -o "$work/p.zst")
  size[zstd]=$(stat -c %s "$work/p.zst")
  for t in "${tools[@]}"; do
    total_size[$t]=$((total_size[$t] + size[$t]))
    total_time[$t]=$(awk -v a="${total_time[$t]}" -v b="${time[$t]}" 'BEGIN {print a + b}')
  done
  local new_size larger
  new_size=$(stat -c %s "$new")
  larger=$(( $(stat -c %s "$old") > new_size ? $(stat -c %s "$old") : new_size ))
  max_ratio_memory=$(awk -v m="$max_ratio_memory" -v p="$peak_ztrx" -v l="$larger" 'BEGIN {r = p * 1024 / l; print (r > m ? r : m)}')
  awk -v pair="$pair" -v n="$new_size" -v z="${size[ztrx]}" -v z1="${size[ztrx1]}" -v e="${size[exact]}" -v x="${size[xdelta3]}" \
      -v b="${size[bsdiff]}" -v s="${size[zstd]}" -v tz="${time[ztrx]}" -v tz1="${time[ztrx1]}" -v tx="${time[xdelta3]}" \
      -v p="$peak_ztrx" -v l="$larger" \
      'BEGIN {printf "| %s | %d | %d | %d | %d | %d | %d | %d | %.3f | %.3f | %.3f | %.3f | %.2f / %.2f (%.2f) | %.0f (%.1f x) |\n", pair, n, z1, z, e, x, b, s, z / b, z / e, z / x, z / s, tz, tz1, tx, p / 1024, p * 1024 / l}'
}

pairs_table() {
  local -A total_size total_time
  local t
  tools=(ztrx ztrx1 exact xdelta3 bsdiff zstd)
  for t in "${tools[@]}"; do total_size[$t]=0; total_time[$t]=0; done
  max_ratio_memory=0
  printf '| pair | new size | method 1 | method 2 | method 2 --for-old-stubs | xdelta3 -9 | bsdiff | zstd -19 --long=27 --patch-from | 2/bsdiff | 2/exact | 2/xdelta3 | 2/zstd | CPU s method 2 / 1 (xdelta3) | method 2 peak MiB (x larger file) |\n'
  printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
  each_pair pair_row
  awk -v z="${total_size[ztrx]}" -v z1="${total_size[ztrx1]}" -v e="${total_size[exact]}" -v x="${total_size[xdelta3]}" -v b="${total_size[bsdiff]}" -v s="${total_size[zstd]}" \
      -v tz="${total_time[ztrx]}" -v tz1="${total_time[ztrx1]}" -v tx="${total_time[xdelta3]}" -v tb="${total_time[bsdiff]}" -v ts="${total_time[zstd]}" \
      'BEGIN {printf "| **total** | | %d | %d | %d | %d | %d | %d | %.3f | %.3f | %.3f | %.3f | %.2f / %.2f (%.2f) | |\n", z1, z, e, x, b, s, z / b, z / e, z / x, z / s, tz, tz1, tx;
              printf "\ntotal CPU time s: method 2 %.2f, method 1 %.2f, xdelta3 %.2f, bsdiff %.2f, zstd %.2f\n", tz, tz1, tx, tb, ts}'
  printf 'largest method-2 peak memory / larger file: %.1f\n' "$max_ratio_memory"
  cpu_ratio=$(awk -v tz="${total_time[ztrx]}" -v tx="${total_time[xdelta3]}" 'BEGIN {printf "%.2f", tz / tx}')
}

# The pairs table of the x64 builds, with method 2's packing CPU over xdelta3 -9's.
pairs64_table() {
  local ACTIVE_SERIES=("${SERIES64[@]}") cpu_ratio
  printf '\nx64 (PE32+) builds:\n\n'
  pairs_table
  printf 'method 2 packing CPU / xdelta3 -9 CPU, in total: %s\n' "$cpu_ratio"
}

# One row of the ceiling table: where the bytes of the pair's delta go, and what
# zstd and xz make of the very same instruction stream.
ceiling_row() {
  local pair=$1 old=$2 new=$3
  "$CEILING_TOOL" "$old" "$new" --stream "$work/stream.bin" >"$work/ceiling.txt"
  zstd -q -f -19 --long=27 --patch-from="$old" "$new" -o "$work/p.zst" 2>/dev/null
  zstd -q -f -19 --long=27 "$work/stream.bin" -o "$work/stream.zst"
  xz -9e -c "$work/stream.bin" >"$work/stream.xz"
  awk -v pair="$pair" -v s="$(stat -c %s "$work/p.zst")" \
      -v sz="$(stat -c %s "$work/stream.zst")" -v sx="$(stat -c %s "$work/stream.xz")" \
      -v na="$(zstd -q -19 --long=27 -c "$new" | wc -c)" \
      '{for (i = 1; i <= NF; i++) {split($i, kv, "="); f[kv[1]] = kv[2]}}
       END {printf "| %s | %d | %d | %d | %d | %.0f | %d | %d | %d | %.3f | %.3f | %.3f |\n", pair, f["inserted"],
              f["nrv2e"], f["nrv2e_commands"], f["nrv2e"] - f["nrv2e_commands"],
              f["entropy_literals"] + f["entropy_commands"], sz, sx, s, f["nrv2e"] / s, sx / s,
              f["nrv2e_new_file"] / na}' "$work/ceiling.txt"
}

ceiling_table() {
  printf '\nWhere the bytes go (our instruction stream; NRV2E in 64 KiB blocks as the package carries it):\n\n'
  printf '| pair | inserted bytes | NRV2E stream | of which commands | of which literals | order-0 ideal | zstd -19 over stream | xz -9e over stream | zstd --patch-from | NRV2E/patch-from | xz/patch-from | new file alone: NRV2E/zstd -19 |\n'
  printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
  each_pair ceiling_row
}

# Adds the NRV2E-compressed delta stream of one pair, made with the matcher
# options "$@" before the pair's arguments, to lever_total.
lever_add() {
  local options=("${@:1:$#-3}") old=${*: -2:1} new=${*: -1}
  "$CEILING_TOOL" "$old" "$new" "${options[@]}" >"$work/ceiling.txt"
  lever_total=$((lever_total + $(sed 's/.* nrv2e=\([0-9]*\).*/\1/' "$work/ceiling.txt")))
}

# The sum over all pairs of the NRV2E-compressed delta stream, one matcher
# setting changed at a time from the earlier settings to today's.
levers_table() {
  local -a settings=(
    "earlier settings|--tuning min_inner_copy=2 --tuning near_window=32 --tuning anchor_candidates=8"
    "copies of single equal bytes|--tuning near_window=32 --tuning anchor_candidates=8"
    "and near window 64, 16 candidates (today)|"
  )
  printf '\nMatcher settings, NRV2E-compressed delta streams summed over all pairs:\n\n'
  printf '| setting | total bytes | against the earlier settings |\n|---|---:|---:|\n'
  local first="" setting label options
  for setting in "${settings[@]}"; do
    IFS='|' read -r label options <<<"$setting"
    lever_total=0
    # shellcheck disable=SC2086 # the options are words on purpose
    each_pair lever_add $options
    [ -z "$first" ] && first=$lever_total
    awk -v l="$label" -v t="$lever_total" -v f="$first" 'BEGIN {printf "| %s | %d | %.4f |\n", l, t, t / f}'
  done
}

# Adds, for one pair, the LZMA payload of its instruction stream (made with the
# matcher options in $parse_options) under each of $lzma_settings to lzma_sizes.
lzma_add() {
  local old=$2 new=$3 i=0 label size seconds
  # shellcheck disable=SC2086 # the options are words on purpose
  "$CEILING_TOOL" "$old" "$new" --stream "$work/stream.bin" $parse_options >/dev/null
  while read -r label size seconds; do
    lzma_sizes[$i]=$((${lzma_sizes[$i]:-0} + size))
    lzma_seconds[$i]=$(awk -v a="${lzma_seconds[$i]:-0}" -v b="$seconds" 'BEGIN {print a + b}')
    i=$((i + 1))
  done < <("$LEVERS_TOOL" "$work/stream.bin" "${lzma_settings[@]}")
}

# The LZMA payloads of every pair's instruction stream summed, one setting
# changed at a time from the defaults (lc 3, lp 0, pb 0, fb 128, bt4, the
# dictionary of the content's size): the encoder's settings on today's
# streams, then the matcher's settings under the default encoder.
lzma_levers_table() {
  printf '\nLZMA levers: the LZMA payloads of all pairs'"'"' instruction streams summed:\n\n'
  printf '| setting | total bytes | against the defaults | encoder CPU s |\n|---|---:|---:|---:|\n'
  local -a lzma_sizes=() lzma_seconds=() lzma_settings=(default lc=0 lc=1 lc=2 lc=4 lp=1 pb=1 pb=2 fb=32 fb=64 fb=273
    mf=hc4 mf=bt3 dict=1m)
  local parse_options="" first i
  each_pair lzma_add
  first=${lzma_sizes[0]}
  for i in "${!lzma_settings[@]}"; do
    awk -v l="${lzma_settings[$i]}" -v t="${lzma_sizes[$i]}" -v f="$first" -v c="${lzma_seconds[$i]}" \
      'BEGIN {printf "| %s | %d | %.4f | %.1f |\n", l, t, t / f, c}'
  done
  local -a parses=(
    "matcher: copies of two equal bytes or more (was the setting before)|--tuning min_inner_copy=2"
    "matcher: copies of three equal bytes or more|--tuning min_inner_copy=3"
    "matcher: near window 32|--tuning near_window=32"
    "matcher: shortest anchor 16|--tuning min_anchor=16"
  )
  local parse label
  lzma_settings=(default)
  for parse in "${parses[@]}"; do
    IFS='|' read -r label parse_options <<<"$parse"
    lzma_sizes=() lzma_seconds=()
    each_pair lzma_add
    awk -v l="$label" -v t="${lzma_sizes[0]}" -v f="$first" -v c="${lzma_seconds[0]}" \
      'BEGIN {printf "| %s | %d | %.4f | %.1f |\n", l, t, t / f, c}'
  done
}

# The reference-aware form, pair by pair, then the total of each lever over all pairs.
reference_row() {
  local pair=$1 old=$2 new=$3 line
  line=$("$REFERENCE_TOOL" "$old" "$new" --rounds 3)
  awk -v r="$pair" -v line="$line" 'BEGIN {
    n = split(line, fields, " "); for (i = 1; i <= n; i++) { split(fields[i], kv, "="); f[kv[1]] = kv[2] }
    printf "| %s | %d / %d | %d | %.3f | %.3f | %d | %d | %d | %.0f | %.1f |\n", r, f["absolute"], f["relative"],
      f["in_copies"], f["unchanged"] / (f["in_copies"] ? f["in_copies"] : 1), f["predicted"] / (f["in_copies"] ? f["in_copies"] : 1),
      f["approx_lzma"], f["reference_lzma"], f["approx_lzma"] - f["reference_lzma"], f["decode_mbps"], f["decoder_memory"] / 1048576 }'
}

# Adds one pair's reference-aware form (made with lever_options) to
# lever_total, and its approximate form to approximate_total.
reference_lever_add() {
  local pair=$1 old=$2 new=$3 line
  line=$("$REFERENCE_TOOL" "$old" "$new" --rounds 1 "${lever_options[@]}")
  lever_total=$((lever_total + $(sed -n 's/.*reference_lzma=\([0-9]*\).*/\1/p' <<<"$line")))
  approximate_total=$((approximate_total + $(sed -n 's/.*approx_lzma=\([0-9]*\).*/\1/p' <<<"$line")))
}

reference_tables() {
  printf '\nReference-aware form per pair (EntryData as an LZMA payload alone):\n\n'
  printf '| pair | references absolute / rel32 | in copies | old value right | predicted right | approximate form | reference-aware form | saved | decoder MB/s | decoder memory MiB |\n'
  printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
  each_pair reference_row
  printf '\nReference-aware levers, total over all pairs:\n\n| lever | total | × default |\n|---|---:|---:|\n'
  local levers=(
    "default (both kinds, nearest copy, section fallback, matched without references)|"
    "matched on the raw bytes (the approximate form's alignments)|--tuning reference_matching=0"
    "no nearest copy (a target no copy holds moves with its section)|--tuning ref_nearest_piece=0"
    "no section fallback|--tuning ref_section_fallback=0"
    "relocated addresses only|--tuning ref_relative=0"
    "rel32 operands only|--tuning ref_absolute=0"
    "the new relocation table copied from the old one's bytes, not the predicted one|--tuning predict_relocations=0"
  )
  local entry label first=0
  for entry in "${levers[@]}"; do
    IFS='|' read -r label options <<<"$entry"
    read -r -a lever_options <<<"$options"
    lever_total=0
    each_pair reference_lever_add
    [ "$first" = 0 ] && first=$lever_total
    awk -v l="$label" -v t="$lever_total" -v f="$first" 'BEGIN {printf "| %s | %d | %.4f |\n", l, t, t / f}'
  done
}

# The x64 form, pair by pair: the references of each kind (rel32, RIP-relative,
# DIR64, the exception records' RVAs and EndAddresses), the share of those in
# copies that the prediction gets right, and where the form's bytes go.
reference64_row() {
  local pair=$1 old=$2 new=$3 line
  line=$("$REFERENCE_TOOL" "$old" "$new" --rounds 3)
  awk -v r="$pair" -v line="$line" 'BEGIN {
    n = split(line, fields, " "); for (i = 1; i <= n; i++) { split(fields[i], kv, "="); f[kv[1]] = kv[2] }
    split("relative rip dir64 rva rva_end", kinds, " ")
    found = ""; right = ""; harmed = 0
    for (k = 1; k <= 5; k++) {
      c = f[kinds[k] "_in_copies"]
      found = found (k > 1 ? " / " : "") f[kinds[k]] + 0
      right = right (k > 1 ? " / " : "") (c ? sprintf("%.3f", f[kinds[k] "_predicted"] / c) : "-")
      harmed += f[kinds[k] "_harmed"]
    }
    c = f["in_copies"] ? f["in_copies"] : 1
    printf "| %s | %s | %d | %.3f | %.3f | %s | %d | %d | %d | %d | %d / %d / %d | %.0f | %.0f | %.1f |\n", r, found,
      f["in_copies"], f["unchanged"] / c, f["predicted"] / c, right, harmed, f["approx_lzma"], f["reference_lzma"],
      f["approx_lzma"] - f["reference_lzma"], f["control_lzma"], f["differences_lzma"], f["literals_lzma"],
      f["decode_mbps"], f["find_mbps"], f["decoder_memory"] / 1048576 }'
}

reference64_tables() {
  printf '\nx64 (PE32+) reference-aware form per pair (EntryData as an LZMA payload alone):\n\n'
  printf '| pair | references rel32 / RIP-relative / DIR64 / exception RVA / exception end | in copies | old value right | predicted right | predicted right per kind (same order) | harmed (old value right, prediction wrong) | approximate form | reference-aware form | saved | control / differences / literals | decoder MB/s | finder MB/s | decoder memory MiB |\n'
  printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
  each_pair reference64_row
  printf '\nx64 reference-aware levers, total over the x64 pairs:\n\n| lever | total | × default |\n|---|---:|---:|\n'
  local levers=(
    "default (every kind, both tables predicted)|"
    "matched on the raw bytes (the approximate form's alignments)|--tuning reference_matching=0"
    "no nearest copy|--tuning ref_nearest_piece=0"
    "no section fallback|--tuning ref_section_fallback=0"
    "no rel32 operands|--tuning ref_relative=0"
    "no RIP-relative operands|--tuning ref_rip_relative=0"
    "no DIR64 relocations|--tuning ref_absolute=0"
    "no exception records|--tuning ref_exceptions=0"
    "the new relocation table copied from the old one's bytes, not the predicted one|--tuning predict_relocations=0"
    "the new exception table copied from the old one's bytes, not the predicted one|--tuning predict_exceptions=0"
  )
  local entry label first=0 approximate_first=0
  for entry in "${levers[@]}"; do
    IFS='|' read -r label options <<<"$entry"
    read -r -a lever_options <<<"$options"
    lever_total=0 approximate_total=0
    each_pair reference_lever_add
    [ "$first" = 0 ] && first=$lever_total approximate_first=$approximate_total
    awk -v l="$label" -v t="$lever_total" -v f="$first" 'BEGIN {printf "| %s | %d | %.4f |\n", l, t, t / f}'
  done
  awk -v t="$approximate_first" -v f="$first" 'BEGIN {printf "| none (the approximate form) | %d | %.4f |\n", t, t / f}'
}

# Multi-file releases: our package of the whole tree against the per-file
# tools run on every changed file (new files compressed without a source) and summed.
trees_table() {
  printf '\nWhole releases (folders), per-file tools summed:\n\n'
  printf '| release | files (changed) | new tree bytes | method 1 | method 2 | method 2 --for-old-stubs | entries whole / same / other (approximate) | xdelta3 -9 summed | bsdiff summed | zstd --patch-from summed | 2/bsdiff | 2/exact | 2/xdelta3 | 2/zstd | method 2 CPU s (xdelta3) | method 2 peak MiB |\n'
  printf '|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
  local files changed tree_bytes xd_size bs_size zs_size xd_time
  for tree in "${TREES[@]}"; do
    IFS='|' read -r name package versions <<<"$tree"
    previous=""
    for version in $versions; do
      if [ -n "$previous" ]; then
        old_tree=$CORPUS/trees/$name/$previous
        new_tree=$CORPUS/trees/$name/$version
        read -r tree_time peak < <(measure "$ZTRX" build --no-verify --json --old "$old_tree" --new "$new_tree" -o "$work/t.ztrx")
        kinds=$(sed -n 's/.*"whole": \([0-9]*\), "delta_same": \([0-9]*\), "delta_other": \([0-9]*\), "approximate": \([0-9]*\).*/\1 \/ \2 \/ \3 (\4)/p' "$work/stdout.txt")
        ztrx_size=$(stat -c %s "$work/t.ztrx")
        measure "$ZTRX" build --no-verify --method 1 --old "$old_tree" --new "$new_tree" -o "$work/t1.ztrx" >/dev/null
        ztrx1_size=$(stat -c %s "$work/t1.ztrx")
        measure "$ZTRX" build --no-verify --for-old-stubs --old "$old_tree" --new "$new_tree" -o "$work/te.ztrx" >/dev/null
        exact_size=$(stat -c %s "$work/te.ztrx")
        files=0 changed=0 tree_bytes=0 xd_size=0 bs_size=0 zs_size=0 xd_time=0
        while IFS= read -r -d '' path; do
          relative=${path#"$new_tree"/}
          files=$((files + 1))
          tree_bytes=$((tree_bytes + $(stat -c %s "$path")))
          if [ -f "$old_tree/$relative" ]; then
            cmp -s "$old_tree/$relative" "$path" && continue
            read -r t _ < <(measure xdelta3 -9 -f -e -s "$old_tree/$relative" "$path" "$work/f.xd3")
            measure bsdiff "$old_tree/$relative" "$path" "$work/f.bsdiff" >/dev/null
            measure zstd -q -f -19 --long=27 --patch-from="$old_tree/$relative" "$path" -o "$work/f.zst" >/dev/null
          else
            read -r t _ < <(measure xdelta3 -9 -f -e "$path" "$work/f.xd3")
            printf 'x' >"$work/no-source"  # bsdiff cannot read an empty file
            measure bsdiff "$work/no-source" "$path" "$work/f.bsdiff" >/dev/null
            measure zstd -q -f -19 --long=27 "$path" -o "$work/f.zst" >/dev/null
          fi
          changed=$((changed + 1))
          xd_size=$((xd_size + $(stat -c %s "$work/f.xd3")))
          bs_size=$((bs_size + $(stat -c %s "$work/f.bsdiff")))
          zs_size=$((zs_size + $(stat -c %s "$work/f.zst")))
          xd_time=$(awk -v a="$xd_time" -v b="$t" 'BEGIN {print a + b}')
        done < <(find "$new_tree" -type f -print0 | sort -z)
        awk -v r="$name $previous→$version" -v f="$files" -v c="$changed" -v n="$tree_bytes" -v z="$ztrx_size" -v z1="$ztrx1_size" -v e="$exact_size" -v k="$kinds" \
            -v x="$xd_size" -v b="$bs_size" -v s="$zs_size" -v tz="$tree_time" -v tx="$xd_time" -v p="$peak" \
            'BEGIN {printf "| %s | %d (%d) | %d | %d | %d | %d | %s | %d | %d | %d | %.3f | %.3f | %.3f | %.3f | %.2f (%.2f) | %.0f |\n", r, f, c, n, z1, z, e, k, x, b, s, z / b, z / e, z / x, z / s, tz, tx, p / 1024}'
      fi
      previous=$version
    done
  done
}

if wanted pairs; then pairs_table; fi
if wanted pairs64; then pairs64_table; fi
if [ "$CEILING" = 1 ] && wanted ceiling; then ceiling_table; fi
if [ "$CEILING" = 1 ] && wanted levers; then levers_table; fi
if [ "$LZMA_LEVERS" = 1 ] && wanted lzma; then lzma_levers_table; fi
if [ "$ONLY" = refs ]; then reference_tables; fi
if [ "$ONLY" = refs64 ]; then
  ACTIVE_SERIES=("${SERIES64[@]}")
  reference64_tables
fi
if wanted trees; then trees_table; fi
