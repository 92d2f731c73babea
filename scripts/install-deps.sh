#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Idempotent; run as root.
set -euo pipefail

UCL_MINGW_PREFIX=${UCL_MINGW_PREFIX:-/opt/ztrx/ucl-i686-w64-mingw32}
MINGW64_PREFIX=${MINGW64_PREFIX:-/opt/ztrx/x86_64-w64-mingw32}
LZMA_SDK_DIR=${LZMA_SDK_DIR:-/opt/ztrx/lzma-sdk}
STAMP_DIR=/var/lib/ztrx-deps

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
as_root mkdir -p "$STAMP_DIR"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  as_root rm -f "$STAMP_DIR/apt-updated"
fi

# A deb-src entry for the source packages cross-built below (UCL, libdivsufsort),
# derived from the Debian archive this machine is already configured with: the
# first binary source of the release's own suite, with its signing key.
SRC_LIST=/etc/apt/sources.list.d/ztrx-deb-src.sources
CODENAME=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# Prints "URI|SIGNED-BY" of the first configured binary source of suite $CODENAME.
configured_debian_source() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$SRC_LIST" ] || continue
    awk -v suite="$CODENAME" '
      function flush() {
        if (!done && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ") && uris != "") {
          split(uris, u, " "); print u[1] "|" signed; done = 1
        }
        types = uris = suites = signed = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" { $1 = ""; types = $0 }
      tolower($1) == "uris:" { $1 = ""; uris = $0 }
      tolower($1) == "suites:" { $1 = ""; suites = $0 }
      tolower($1) == "signed-by:" { signed = $2 }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$CODENAME" '
      $1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while (i < NF && $i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
        if ($(i + 1) == suite) {
          signed = ""
          if (match(opts, /signed-by=[^] ]*/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
          print $i "|" signed
        }
      }' "$f"
  done
}

# True when some configured source other than ours already offers source packages of $CODENAME.
deb_src_configured() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$SRC_LIST" ] || continue
    if awk -v suite="$CODENAME" '
         /^[ \t]*deb-src[ \t]/ && (" " $0 " ") ~ (" " suite " ") { found = 1 }
         tolower($1) == "types:" && / deb-src/ { types = 1 }
         tolower($1) == "suites:" && (" " $0 " ") ~ (" " suite " ") { suites = 1 }
         /^[ \t]*$/ { if (types && suites) found = 1; types = suites = 0 }
         END { if (types && suites) found = 1; exit !found }' "$f"; then
      return 0
    fi
  done
  return 1
}

if deb_src_configured; then
  [ ! -f "$SRC_LIST" ] || { as_root rm -f "$SRC_LIST"; as_root rm -f "$STAMP_DIR/apt-updated"; }
else
  source_line=$(configured_debian_source | head -n 1)
  if [ -z "$CODENAME" ] || [ -z "$source_line" ]; then
    echo "install-deps: no configured Debian source for '$CODENAME' to derive a deb-src entry from" >&2
    exit 1
  fi
  entry="Types: deb-src
URIs: ${source_line%%|*}
Suites: $CODENAME
Components: main"
  [ -z "${source_line#*|}" ] || entry="$entry
Signed-By: ${source_line#*|}"
  if [ ! -f "$SRC_LIST" ] || [ "$(cat "$SRC_LIST")" != "$entry" ]; then
    printf '%s\n' "$entry" | as_root tee "$SRC_LIST" >/dev/null
    as_root rm -f "$STAMP_DIR/apt-updated"
  fi
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libucl-dev libgtest-dev libgmock-dev libbenchmark-dev libdivsufsort-dev libxxhash-dev
  g++-mingw-w64-i686 mingw-w64-tools
  wine wine32 wine64 g++-mingw-w64-x86-64 xvfb xdotool imagemagick locales
  osslsigncode openssl xdelta3 bsdiff zstd python3 dpkg-dev
  libucl1 libxxhash0  # the shared libraries the educational decoder calls (doc/educational_decoder/)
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

# ru_RU.UTF-8 makes Wine use ANSI code page 1251; en_US.UTF-8 gives code page
# 1252, where the installer must still show its Russian texts.
for locale_name in ru_RU en_US; do
  if ! locale -a 2>/dev/null | grep -qi "^$locale_name\.utf-\?8$"; then
    grep -qx "$locale_name.UTF-8 UTF-8" /etc/locale.gen ||
      echo "$locale_name.UTF-8 UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen
  fi
done

# UCL 1.03 cross-built from Debian's source package (with Debian's patches): for
# the 32-bit installer, and for the 64-bit ztrx.exe.
build_ucl() {  # HOST PREFIX
  [ ! -f "$2/lib/libucl.a" ] || return 0
  local work
  work=$(mktemp -d)
  (
    cd "$work"
    apt-get source ucl >/dev/null 2>&1 || apt-get source ucl
    cd ucl-*/
    ./configure --host="$1" --disable-shared --disable-asm --prefix="$2" >/dev/null
    make -j"$(nproc)" >/dev/null
    as_root make install >/dev/null
  )
  rm -rf "$work"
}
build_ucl i686-w64-mingw32 "$UCL_MINGW_PREFIX"
build_ucl x86_64-w64-mingw32 "$MINGW64_PREFIX"

# libdivsufsort (32- and 64-bit index) cross-built for ztrx.exe from Debian's source package.
if [ ! -f "$MINGW64_PREFIX/lib/libdivsufsort64.a" ]; then
  work=$(mktemp -d)
  (
    cd "$work"
    apt-get source libdivsufsort >/dev/null 2>&1 || apt-get source libdivsufsort
    cd libdivsufsort-*/
    cmake -S . -B build -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_DIVSUFSORT64=ON -DBUILD_EXAMPLES=OFF \
      -DUSE_OPENMP=OFF -DCMAKE_INSTALL_PREFIX="$MINGW64_PREFIX" >/dev/null
    cmake --build build >/dev/null
    as_root cmake --install build >/dev/null
  )
  rm -rf "$work"
fi
# The LZMA SDK's C sources (LzmaDec, LzmaEnc, LzFind) from Debian's source
# package 7zip, with Debian's patches. Every build compiles the files it needs
# with its own compiler and flags: the installer's decoder for i686 mingw with
# the image's size options, ztrx.exe's encoder for x86_64 mingw, the native
# tools (also with the sanitizers of the native-asan build).
if [ ! -f "$LZMA_SDK_DIR/C/LzmaDec.c" ]; then
  work=$(mktemp -d)
  (
    cd "$work"
    apt-get source 7zip >/dev/null 2>&1 || apt-get source 7zip
    cd 7zip-*/
    version=$(dpkg-parsechangelog -S Version)
    as_root rm -rf "$LZMA_SDK_DIR"
    as_root mkdir -p "$LZMA_SDK_DIR/C" "$LZMA_SDK_DIR/DOC"
    as_root cp C/*.c C/*.h "$LZMA_SDK_DIR/C/"
    as_root cp DOC/License.txt DOC/lzma.txt "$LZMA_SDK_DIR/DOC/"
    echo "7zip $version" | as_root tee "$LZMA_SDK_DIR/SOURCE" >/dev/null
  )
  rm -rf "$work"
fi

# 32-bit Windows programs under Wine, also where the kernel refuses 32-bit code.
bash "$(dirname "$0")/install-wine32.sh"

echo "dependencies ready (LZMA SDK sources in $LZMA_SDK_DIR; UCL for mingw in $UCL_MINGW_PREFIX; UCL and libdivsufsort for x86_64 mingw in $MINGW64_PREFIX)"
