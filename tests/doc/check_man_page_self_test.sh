#!/usr/bin/env bash
# The man page check must notice drift either way: it passes on the real
# program and man page, and fails on each kind of drift made here on purpose.
# Usage: check_man_page_self_test.sh ZTRX MAN_PAGE WORK_DIR
set -euo pipefail
ztrx=$1 man_page=$2 work=$3
check=$(dirname "$0")/check_man_page.py
rm -rf "$work" && mkdir -p "$work"
failures=0

expect() {  # expect pass|fail NAME PROGRAM MAN_PAGE
  local want=$1 name=$2 got=pass
  python3 "$check" "$3" "$4" >"$work/$name.log" 2>&1 || got=fail
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: the check gave $got, expected $want"; cat "$work/$name.log"; failures=$((failures + 1))
  else
    echo "ok   $name: $got ($(tail -1 "$work/$name.log"))"
  fi
}

# A program whose help differs from the real one by a sed script on one help text.
fake_program() {  # fake_program NAME 'ARGS' SED_SCRIPT
  cat >"$work/$1" <<SH
#!/usr/bin/env bash
if [ "\$*" = "$2" ]; then "$ztrx" "\$@" | sed '$3'; else "$ztrx" "\$@"; fi
SH
  chmod +x "$work/$1"
}

expect pass agreeing "$ztrx" "$man_page"

# An option the man page drops: the .TP item of --exact-deltas.
sed '/^\.TP$/{N;/\n\.B \\-\\-exact\\-deltas$/d}' "$man_page" >"$work/no-exact-deltas.1"
! grep -q 'B \\-\\-exact\\-deltas$' "$work/no-exact-deltas.1" || { echo "FAIL: the fixture kept the item"; exit 1; }
expect fail man_page_lacks_an_option "$ztrx" "$work/no-exact-deltas.1"

# An option only the man page has.
sed 's/^\.SS "ztrx verify"$/.TP\n.B \\-\\-quiet\nprint nothing\n&/' "$man_page" >"$work/extra-option.1"
expect fail man_page_has_an_extra_option "$ztrx" "$work/extra-option.1"

# An option the program gains, as new flags will come.
fake_program new-flag "build --help" 's/^  --help .*/  --no-checks     a new flag\n&/'
expect fail help_gains_an_option "$work/new-flag" "$man_page"

# A command the program gains, with a help text of its own.
fake_program new-command "--help" 's/^  verify .*/  merge FILE\n      a new command\n&/'
sed -i 's/^if /if [ "$*" = "merge --help" ]; then printf "usage: ztrx merge FILE\\n\\n  --help  this text\\n"; exit 0; fi\n&/' "$work/new-command"
expect fail help_gains_a_command "$work/new-command" "$man_page"

[ "$failures" -eq 0 ] || exit 1
echo "man page check: notices every drift made on purpose"
