#!/usr/bin/env bash
# Builds the release packages into build/packages/: the Debian package of ztrx
# (the tool, the installer stub in share/ztrx/, the man page) and the zip for
# Windows (ztrx.exe, installer.exe, README.md, doc/). Needs the
# dependencies of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build/packages
mkdir -p "$OUT"

echo "== the installer stub (win32 preset)"
cmake --preset win32 >/dev/null
cmake --build --preset win32

echo "== ztrx (native preset) and its Debian package"
cmake --preset native -DZTRX_INSTALLER_STUB="$ROOT/build/win32/app/installer.exe" >/dev/null
cmake --build --preset native
(cd build/native && cpack -G DEB -B "$OUT" >/dev/null)

echo "== ztrx.exe (win64-tools preset) and its zip"
cmake --preset win64-tools -DZTRX_INSTALLER_STUB="$ROOT/build/win32/app/installer.exe" >/dev/null
cmake --build --preset win64-tools
(cd build/win64-tools && cpack -G ZIP -B "$OUT" >/dev/null)
rm -rf "$OUT/_CPack_Packages"
ls -l "$OUT"/*.deb "$OUT"/*.zip
