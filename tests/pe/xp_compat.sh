#!/usr/bin/env bash
# Checks that a 32-bit Windows program can run on Windows XP SP3:
#  - it imports, by name, only functions that XP SP3's kernel32, user32, gdi32
#    and msvcrt export (xp_sp3_exports.txt beside this script);
#  - it is a 32-bit (PE32) Windows GUI program whose header asks for an OS and
#    subsystem version of at most 5.1, which XP's loader accepts.
# First it makes sure the checks still refuse a program built for a newer
# Windows (newer_than_xp.c), so a change in objdump's output cannot make them
# pass everything.
#
#   xp_compat.sh PROGRAM.exe     exit 0: fits XP SP3; 1: every reason printed
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
CC=${CC_MINGW:-i686-w64-mingw32-gcc}
[ $# = 1 ] || { echo "usage: xp_compat.sh PROGRAM.exe" >&2; exit 2; }

# problems FILE: prints one line per reason FILE would not run on XP SP3.
problems() {
  local dump
  dump=$("$OBJDUMP" -p "$1") || { echo "objdump cannot read $1"; return; }
  # Imports: "dll function" for each named import, "dll #ordinal" for the others.
  local imports
  imports=$(awk '
    /^[ \t]*DLL Name:/ { dll = tolower($3); next }
    /^The / { dll = "" }
    dll != "" && NF == 6 { dll = ""; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF >= 3 { print dll, ($3 == "<none>" ? "#" $2 : $3) }
  ' <<<"$dump" | sort -u)
  [ -n "$imports" ] || echo "no imports found (objdump's output not understood)"
  local allowed
  allowed=$(grep -v '^[[:space:]]*\(#\|$\)' "$here/xp_sp3_exports.txt" | awk '{ print tolower($1), $2 }' | sort -u)
  comm -23 <(echo "$imports") <(echo "$allowed") | sed 's/^/imports what XP SP3 does not export: /'

  field() { awk -v name="$1" '$1 == name { print $2; exit }' <<<"$dump"; }
  local magic subsystem
  magic=$(field Magic)
  subsystem=$(field Subsystem)
  [ "$magic" = 010b ] || echo "not a 32-bit program (PE magic ${magic:-missing}, expected 010b)"
  [ "$subsystem" = 00000002 ] || echo "not a Windows GUI program (subsystem ${subsystem:-missing})"
  local kind major minor
  for kind in OSystem:OS Subsystem:subsystem; do
    major=$(field "Major${kind%%:*}Version")
    minor=$(field "Minor${kind%%:*}Version")
    if [ -z "$major" ] || [ -z "$minor" ]; then
      echo "no ${kind#*:} version in the header"
    elif [ $((10#$major * 100 + 10#$minor)) -gt 501 ]; then
      echo "${kind#*:} version $major.$minor is newer than XP's 5.1"
    fi
  done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$CC" -Os -s -mwindows -o "$scratch/newer.exe" "$here/newer_than_xp.c" -Wl,--major-subsystem-version,6 ||
  { echo "xp_compat: cannot build the sample program"; exit 1; }
sample=$(problems "$scratch/newer.exe")
if ! grep -q 'GetTickCount64' <<<"$sample" || ! grep -q 'subsystem version 6' <<<"$sample"; then
  echo "xp_compat: the checks no longer refuse a program for a newer Windows; they found:"
  echo "${sample:-(nothing)}"
  exit 1
fi

found=$(problems "$1")
if [ -n "$found" ]; then
  echo "$1 does not run on Windows XP SP3:"
  echo "$found" | sed 's/^/  /'
  exit 1
fi
echo "xp_compat: $1 imports only what Windows XP SP3 exports; header versions allow XP"
