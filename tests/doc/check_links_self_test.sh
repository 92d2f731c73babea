#!/usr/bin/env bash
# shellcheck disable=SC2016  # backticks here are Markdown, not shell
# The link check must fail on a missing page and on a missing heading, and
# pass on links that resolve (GitHub's anchors) and on link-like text in code.
# Usage: check_links_self_test.sh WORK_DIR
set -euo pipefail
work=$1
check=$(dirname "$0")/check_links.py
rm -rf "$work" && mkdir -p "$work/doc"
failures=0
printf '# Page\n\n## The LZMA decoder'"'"'s choice (`Checked`)\n\n## Twice\n\n## Twice\n' >"$work/doc/page.md"

expect() {  # expect pass|fail NAME MARKDOWN
  local want=$1 name=$2 got=pass
  printf '%s\n' "$3" >"$work/$name.md"
  python3 "$check" "$work/$name.md" >"$work/$name.log" 2>&1 || got=fail
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: the check gave $got, expected $want"; cat "$work/$name.log"; failures=$((failures + 1))
  else
    echo "ok   $name: $got"
  fi
}

expect pass resolving '[a](doc/page.md) [b](doc/page.md#the-lzma-decoders-choice-checked) [c](doc/page.md#twice-1) ![d](doc) [e](scheme:elsewhere)'
expect pass code_is_not_a_link '`[a](nowhere.md)`
```
[b](nowhere.md)
```'
expect fail missing_page '[a](doc/nowhere.md)'
expect fail missing_heading '[a](doc/page.md#no-such-heading)'
expect fail missing_heading_on_the_same_page '# Title

[a](#no-such-heading)'
expect fail third_heading_of_a_name '[a](doc/page.md#twice-2)'

[ "$failures" -eq 0 ] || exit 1
echo "link check: fails on every broken link made on purpose"
