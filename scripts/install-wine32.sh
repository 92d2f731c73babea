#!/usr/bin/env bash
# Makes this machine run 32-bit Windows programs under Wine. Idempotent; run as
# root (scripts/install-deps.sh calls it after Wine is installed).
# - Where the kernel runs 32-bit code itself, and nothing routes it through an
#   emulator, there is nothing to do.
# - Where it refuses 32-bit code, 32-bit programs run under qemu-user:
#   qemu-user-static is installed and registered for i386 ELF with binfmt_misc.
# - Where 32-bit code goes through qemu (registered here or by anyone else),
#   the loader library of tests/wine32/loader_shim.c is built into
#   $ZTRX_WINE32_HOME; tests/e2e/wine_env.sh preloads it into every Wine process.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/tests/e2e/wine_env.sh"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

loader=/usr/lib/wine/wine  # the 32-bit Wine loader, an i386 ELF program
[ -x "$loader" ] || { echo "install-wine32: $loader is missing (install wine32)" >&2; exit 1; }

if ! ztrx_i386_binfmt_entry >/dev/null; then
  if "$loader" --version >/dev/null 2>&1; then
    echo "wine32: this kernel runs 32-bit programs; no emulator needed"
    exit 0
  fi
  echo "wine32: this kernel refuses 32-bit programs; registering qemu-user for them"
  if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q "install ok installed"; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends qemu-user-static
  fi
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e "$binfmt/register" ] || as_root mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ -e "$binfmt/qemu-i386" ]; then
    echo 1 | as_root tee "$binfmt/qemu-i386" >/dev/null  # registered, but switched off
  else
    # i386 executables and shared objects; F: the emulator is opened now, so it
    # is found from any mount namespace.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
      as_root tee "$binfmt/register" >/dev/null
  fi
fi
interpreter=$(ztrx_i386_binfmt_entry)
[ -x "$interpreter" ] || { echo "install-wine32: the i386 binfmt entry names $interpreter, which is missing" >&2; exit 1; }

# The loader library: one build per architecture, chosen by ld.so through $LIB.
home=$ZTRX_WINE32_HOME
source_file=$ROOT/tests/wine32/loader_shim.c
if [ ! -f "$home/lib/i386-linux-gnu/$ZTRX_WINE32_LIBRARY" ] ||
  ! cmp -s "$source_file" "$home/loader_shim.c" || ! cmp -s "$ROOT/tests/wine32/trap_numbers.h" "$home/trap_numbers.h"; then
  as_root mkdir -p "$home/lib/i386-linux-gnu" "$home/lib/x86_64-linux-gnu"
  work=$(mktemp -d)
  gcc -m32 -O2 -fPIC -shared -nostdlib -Wall -Wextra -Werror -o "$work/i386.so" "$source_file"
  gcc -O2 -fPIC -shared -nostdlib -Wall -Wextra -Werror -o "$work/x86_64.so" "$source_file"
  as_root install -m 644 "$work/i386.so" "$home/lib/i386-linux-gnu/$ZTRX_WINE32_LIBRARY"
  as_root install -m 644 "$work/x86_64.so" "$home/lib/x86_64-linux-gnu/$ZTRX_WINE32_LIBRARY"
  as_root install -m 644 "$source_file" "$ROOT/tests/wine32/trap_numbers.h" "$home/"
  rm -rf "$work"
fi
ztrx_wine32_preload
timeout 120 "$loader" --version >/dev/null 2>&1 ||
  { echo "install-wine32: the 32-bit Wine loader does not start under $interpreter" >&2; exit 1; }
echo "wine32: 32-bit programs run under $interpreter with $home/\$LIB/$ZTRX_WINE32_LIBRARY preloaded"
