#!/usr/bin/env bash
# The emulated way of running 32-bit Windows programs, tested on any machine
# whose kernel gives a user namespace a binfmt_misc of its own (Linux 6.7 and
# later). In such a namespace, qemu-user is registered for i386 programs under
# a name of its own, as another program might have done on any machine; then
# scripts/install-wine32.sh must notice it and build the loader library from
# source into a scratch folder, 32-bit programs must run and fault as on
# Windows, and the real installer must pass a few end-to-end cases, with only
# the 32-bit programs emulated. Nothing outside the namespace sees any of it.
# Usage: run.sh [E2E-CASES]   (default: full_install planted_dlls close_during_run)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cases=${1:-full_install planted_dlls close_during_run}

if [ "${ZTRX_IN_PRIVATE_BINFMT:-}" != 1 ]; then
  if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q "install ok installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends qemu-user-static >/dev/null
  fi
  if ! unshare --user --map-root-user --mount sh -c 'mount -t binfmt_misc none /proc/sys/fs/binfmt_misc' 2>/dev/null; then
    echo "wine32: SKIPPED: this kernel gives no user namespace a binfmt_misc of its own"
    exit 0
  fi
  exec env ZTRX_IN_PRIVATE_BINFMT=1 unshare --user --map-root-user --mount "$0" "$@"
fi

mount -t binfmt_misc none /proc/sys/fs/binfmt_misc
printf '%s' ':i386-by-another-program:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
  >/proc/sys/fs/binfmt_misc/register
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export ZTRX_WINE32_HOME=$home
bash "$ROOT/scripts/install-wine32.sh"
source "$ROOT/tests/e2e/wine_env.sh"
ztrx_i386_binfmt_entry >/dev/null || { echo "FAIL: no i386 entry in the namespace's binfmt_misc"; exit 1; }
[ -f "$home/lib/i386-linux-gnu/$ZTRX_WINE32_LIBRARY" ] || { echo "FAIL: the loader library was not built"; exit 1; }
# The end-to-end suite checks that 32-bit programs run (the probe) before its cases.
ZTRX_E2E_ONLY=$cases bash "$ROOT/tests/e2e/run.sh"
