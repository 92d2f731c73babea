#!/usr/bin/env bash
# The Debian package as users get it: installs it with dpkg -i, runs
# build -> verify -> apply with the installed ztrx (the installer stub found
# beside it, the man page in place), and removes it again.
# Usage: tests/packaging/run.sh PACKAGE.deb   (as root)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
DEB=$(realpath "$1")
WORK=$(mktemp -d)
fail() { echo "packaging: FAIL: $*" >&2; exit 1; }
cleanup() { dpkg -r ztrx >/dev/null 2>&1 || true; rm -rf "$WORK"; }
trap cleanup EXIT

dpkg -i "$DEB" >/dev/null || fail "dpkg -i $DEB"
ztrx=/usr/bin/ztrx
[ -x "$ztrx" ] || fail "no $ztrx"
[ -f /usr/share/ztrx/installer.exe ] || fail "no /usr/share/ztrx/installer.exe"
[ -f /usr/share/man/man1/ztrx.1.gz ] || fail "no man page"
for page in README.md doc/format.md doc/installer.png; do
  [ -f "/usr/share/doc/ztrx/$page" ] || fail "no /usr/share/doc/ztrx/$page"
done
version=$(sed -n 's/^project(ztrx VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$("$ztrx" --version)" = "ztrx $version" ] || fail "ztrx --version: $("$ztrx" --version)"
"$ztrx" build --help | grep -q share/ztrx/installer.exe || fail "build --help does not say where the stub is"

bash "$ROOT/tests/packaging/round_trip.sh" "$WORK" "$ztrx" || fail "round trip with the installed ztrx"
echo "packaging: the Debian package installs and round-trips"
