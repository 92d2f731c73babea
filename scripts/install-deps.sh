#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Idempotent; run as root.
set -euo pipefail

UCL_MINGW_PREFIX=${UCL_MINGW_PREFIX:-/opt/ztrx/ucl-i686-w64-mingw32}
STAMP_DIR=/var/lib/ztrx-deps

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
as_root mkdir -p "$STAMP_DIR"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  as_root rm -f "$STAMP_DIR/apt-updated"
fi

# deb-src entry for Debian's UCL source package (cross-built for the installer below).
SRC_LIST=/etc/apt/sources.list.d/ztrx-deb-src.sources
if [ ! -f "$SRC_LIST" ]; then
  as_root tee "$SRC_LIST" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  as_root rm -f "$STAMP_DIR/apt-updated"
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libucl-dev libgtest-dev libgmock-dev libbenchmark-dev libdivsufsort-dev
  g++-mingw-w64-i686 mingw-w64-tools
  wine wine32 wine64 g++-mingw-w64-x86-64 xvfb xdotool imagemagick locales
  osslsigncode openssl xdelta3 bsdiff zstd python3 dpkg-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ ! -f "$STAMP_DIR/apt-updated" ]; then
  # Third-party sources may be unreachable: only a complete update is remembered.
  if as_root apt-get update -o Acquire::Retries=3; then as_root touch "$STAMP_DIR/apt-updated"; fi
fi
if [ ${#missing[@]} -gt 0 ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# ru_RU.UTF-8 makes Wine use ANSI code page 1251.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  grep -qx 'ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen
fi

# UCL 1.03 cross-built for i686 Windows from Debian's source package (with Debian's patches).
if [ ! -f "$UCL_MINGW_PREFIX/lib/libucl.a" ]; then
  work=$(mktemp -d)
  (
    cd "$work"
    apt-get source ucl >/dev/null 2>&1 || apt-get source ucl
    cd ucl-*/
    ./configure --host=i686-w64-mingw32 --disable-shared --disable-asm --prefix="$UCL_MINGW_PREFIX" >/dev/null
    make -j"$(nproc)" >/dev/null
    as_root make install >/dev/null
  )
  rm -rf "$work"
fi
echo "dependencies ready (UCL for mingw in $UCL_MINGW_PREFIX)"
