#!/bin/bash
# Ends `ztrx apply` at each of its file-changing calls in turn (through the
# preloaded end_at_operation library) and checks:
#   after the end: every original file's bytes are at its name or in one of its
#   backups (NAME.*.old); VERSION, replaced in place, holds its old or new bytes;
#   after running the same package again: the folder is exactly what one
#   uninterrupted run leaves (names, contents, backups), with no temporary file.
# Usage: interrupted_apply.sh ZTRX PRELOAD_LIBRARY WORK_DIR
set -u
ztrx=$1 preload=$2 work=$3
ended_status=137
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# The trees: a replaced file (backed up), a file changed a little (a delta), an
# unchanged file, new files in new folders, and a VERSION entry.
mkdir -p old new/docs/guide
printf '1.0' > old/VERSION
printf 'the old readme\n' > old/readme.txt
seq 1 3000 > old/table.txt
printf 'kept as it is\n' > old/kept.txt
cp old/kept.txt new/kept.txt
printf '2.0' > new/VERSION
printf 'the new readme, longer than the old one\n' > new/readme.txt
seq 1 3000 | sed 's/^1500$/fifteen hundred/' > new/table.txt
printf 'guide\n' > new/docs/guide/start.txt
printf 'notes\n' > new/docs/notes.txt
printf 'added\n' > new/added.txt

"$ztrx" build --old old --new new --version 2.0 -o package.bin > build.log 2>&1 || { cat build.log; exit 1; }
"$ztrx" list package.bin > list.txt 2>&1 || { cat list.txt; exit 1; }
grep -qi delta list.txt || { echo "the package holds no delta:"; cat list.txt; exit 1; }

# Runs the package on folder $1 under the preload; the rest are environment settings.
apply() {
  local target=$1
  shift
  env LD_PRELOAD="$preload" "$@" "$ztrx" apply --yes package.bin "$target" > apply.log 2>&1
}

# The uninterrupted run: its result and its count of changing calls.
cp -a old whole
apply whole ZTRX_OPERATION_COUNT_FILE="$work/count" || { cat apply.log; exit 1; }
operations=$(cat count)
if ! [ "$operations" -gt 0 ] 2>/dev/null; then echo "no changing calls counted"; exit 1; fi
[ -z "$(find whole -name '~ztrx*')" ] || fail "the uninterrupted run left a temporary file"
[ -n "$(find whole -name '*.old')" ] || fail "the uninterrupted run made no backup"

# True when the bytes of old/$1 are at target/$1 or in one of its backups.
original_kept() {
  local name=$1 target=$2 candidate
  for candidate in "$target/$name" "$target/$name".*.old; do
    [ -f "$candidate" ] && cmp -s "old/$name" "$candidate" && return 0
  done
  return 1
}

cuts_leaving_temporary=0
for ((k = 1; k <= operations; k++)); do
  rm -rf cut && cp -a old cut
  apply cut ZTRX_END_AT_OPERATION=$k
  status=$?
  if [ "$status" -ne "$ended_status" ]; then
    fail "cut $k: apply was not ended (status $status)"
    continue
  fi
  [ -n "$(find cut -name '~ztrx*.tmp')" ] && cuts_leaving_temporary=$((cuts_leaving_temporary + 1))
  for name in readme.txt table.txt kept.txt; do
    original_kept "$name" cut || fail "cut $k: the original bytes of $name are lost"
  done
  if ! cmp -s old/VERSION cut/VERSION && ! cmp -s new/VERSION cut/VERSION; then
    fail "cut $k: VERSION holds neither version"
  fi
  apply cut || fail "cut $k: the rerun failed: $(cat apply.log)"
  if ! difference=$(diff -r whole cut 2>&1); then
    fail "cut $k: the rerun differs from one uninterrupted run:"$'\n'"$difference"
  fi
done

# The cuts must reach the states the rerun has to mend.
[ "$cuts_leaving_temporary" -gt 0 ] || fail "no cut left a temporary file"
echo "$operations cuts, $cuts_leaving_temporary left a temporary file, $failures failures"
[ "$failures" -eq 0 ]
