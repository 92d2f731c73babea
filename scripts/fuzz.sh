#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds each (default 60) under ASan and
# UBSan with libFuzzer (the native-asan preset), starting from its seed corpus in
# tests/fuzz/corpus/<target>/. New inputs go to build/native-asan/fuzz/corpus/,
# crashes to build/native-asan/fuzz/artifacts/; the seeds in git stay as they are.
# Exits non-zero when a target finds a crash, a leak, a timeout or runs out of memory.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-60}
BUILD=${ZTRX_FUZZ_BUILD:-build/native-asan}

cmake --preset native-asan -B "$BUILD" >/dev/null
cmake --build "$BUILD"

work="$BUILD/fuzz"
mkdir -p "$work/corpus" "$work/artifacts"
status=0
found=0
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  program="$BUILD/tests/fuzz/fuzz_$name"
  if [ ! -x "$program" ]; then
    echo "fuzz: no program $program for the corpus $seeds" >&2
    status=1
    continue
  fi
  found=$((found + 1))
  mkdir -p "$work/corpus/$name"
  echo "== fuzz $name for ${SECONDS_PER_TARGET}s"
  if ! "$program" "$work/corpus/$name" "$seeds" \
      -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/artifacts/$name-" -print_final_stats=1 \
      >"$work/$name.log" 2>&1; then
    echo "fuzz: $name failed; the end of its log ($work/$name.log):" >&2
    tail -n 40 "$work/$name.log" >&2
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$name.log" || true
  fi
done
if [ "$found" -eq 0 ]; then
  echo "fuzz: no fuzz targets found" >&2
  exit 1
fi
exit $status
