#!/usr/bin/env bash
# The package bytes that the checks of Checked entries cost on the corpus's
# consecutive releases (fetched by scripts/bench-corpus.sh into corpus/; the
# rollup DLL with `npm pack @rollup/rollup-win32-ia32-msvc@VERSION` into
# corpus/rollup/VERSION/): each pair packed with the default settings, with
# and without checks (bench/checked_cost). Prints a Markdown table.
#
#   scripts/checked-cost.sh [BUILD_DIR]   (default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
TOOL=${1:-build/native}/bench/checked_cost
[ -x "$TOOL" ] || { echo "checked-cost.sh: no $TOOL; build the native preset first" >&2; exit 1; }

SERIES=(
  "esbuild|0.27.5 0.27.6 0.27.7 0.28.0 0.28.1 0.28.2"
  "swc|1.16.20 1.16.22 1.16.30"
  "7za|3.0.0 4.0.2 4.1.0 5.0.3 5.2.0"
  "rollup|4.68.5 4.68.7 4.68.8"
  "trees/7zip-bin|5.1.1 5.2.0"
  "trees/sharp-win32-ia32|0.34.4 0.34.5"
)
args=()
for series in "${SERIES[@]}"; do
  name=${series%%|*}
  previous=
  for version in ${series#*|}; do
    if [ -n "$previous" ] && [ -d "corpus/$name/$previous" ] && [ -d "corpus/$name/$version" ]; then
      args+=("${name#trees/} $previous→$version" "corpus/$name/$previous" "corpus/$name/$version")
    fi
    previous=$version
  done
done
[ ${#args[@]} -gt 0 ] || { echo "checked-cost.sh: no release pairs in corpus/" >&2; exit 1; }
"$TOOL" "${args[@]}"
