#!/usr/bin/env bash
# build -> verify -> apply with one ztrx program on the sample trees: the
# installer is written without --stub (the stub installed with the program),
# and the applied tree must hold every new file byte for byte.
# Usage: round_trip.sh WORK-DIR ZTRX [RUNNER...]   (RUNNER: a 64-bit Wine for ztrx.exe)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
shift
ztrx=("$@")
rm -rf "$work/rt"
mkdir -p "$work/rt"
cd "$work/rt"
cp -r "$ROOT/samples/zentorix-1.0" old
cp -r "$ROOT/samples/zentorix-2.0" new
"${ztrx[@]}" build --old old --new new --version 2.0 -o setup.exe >build.log 2>&1 || { cat build.log; exit 1; }
"${ztrx[@]}" list setup.exe >list.log 2>&1 || { cat list.log; exit 1; }
"${ztrx[@]}" verify --old old --new new setup.exe >verify.log 2>&1 || { cat verify.log; exit 1; }
cp -r old target
"${ztrx[@]}" apply --yes setup.exe target >apply.log 2>&1 || { cat apply.log; exit 1; }
(cd new && find . -type f) | while read -r file; do
  cmp -s "new/$file" "target/$file" || { echo "round trip: $file differs" >&2; exit 1; }
done
