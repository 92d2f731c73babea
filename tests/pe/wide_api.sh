#!/usr/bin/env bash
# Checks that the installer talks to Windows through the wide API where a code
# page would change what the user sees or which file is reached: it imports
# none of the ANSI functions for message boxes, files and its own path.
#
#   wide_api.sh PROGRAM.exe     exit 0: none imported; 1: each one printed
set -uo pipefail
OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
[ $# = 1 ] || { echo "usage: wide_api.sh PROGRAM.exe" >&2; exit 2; }
ANSI="MessageBoxA CreateFileA GetModuleFileNameA FindFirstFileA GetFileAttributesA MoveFileA CreateDirectoryA
  DeleteFileA SetWindowTextA DrawTextA CreateWindowExA GetSystemDirectoryA LoadLibraryExA"
imports=$("$OBJDUMP" -p "$1" | awk '/^\tDLL Name:/ { dll = 1; next } dll && NF >= 3 { print $NF }')
[ -n "$imports" ] || { echo "wide_api: no imports read from $1"; exit 1; }
found=0
for name in $ANSI; do
  if grep -qx "$name" <<<"$imports"; then
    echo "wide_api: $1 imports $name"
    found=1
  fi
done
[ $found = 0 ] && echo "wide_api: $1 imports none of the ANSI file, text and message box functions"
exit $found
