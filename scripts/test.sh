#!/usr/bin/env bash
# Runs every test: installs the dependencies, builds all presets, runs the unit
# tests under ASan/UBSan, a bounded fuzz run, and the Windows end-to-end tests
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== unit tests (ASan + UBSan)"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan
ctest --preset native-asan -j2

echo "== release build and tests"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native -j2

if [ -x scripts/fuzz.sh ]; then
  echo "== bounded fuzz run"
  bash scripts/fuzz.sh "${ZTRX_FUZZ_SECONDS:-60}"
fi

echo "== Windows installer"
cmake --preset win32 >/dev/null
cmake --build --preset win32
installer_bytes=$(stat -c %s build/win32/app/installer.exe)
echo "installer image: $installer_bytes bytes (limit 131072)"
[ "$installer_bytes" -le 131072 ] || { echo "the installer image is larger than 128 KiB"; exit 1; }
bash tests/pe/xp_compat.sh build/win32/app/installer.exe
bash tests/pe/wide_api.sh build/win32/app/installer.exe
echo "== security checks read out of the installer image"
python3 tests/pe/check_security.py --ztrx build/native/tools/ztrx/ztrx build/win32/app/installer.exe

echo "== signed installers on the Windows installer's own image"
bash tests/signing/run.sh build/native/tools/ztrx/ztrx build/win32/app/installer.exe

echo "== release packages: the Debian package installed with dpkg and round-tripped"
bash scripts/package.sh
bash tests/packaging/run.sh build/packages/ztrx_*.deb

echo "== ztrx.exe under 64-bit Wine: command-line tests, packages identical to ztrx's, the zip round-tripped"
bash tests/ztrx/run-windows.sh build/native build/win64-tools build/packages/ztrx-*-win64.zip

if [ -x tests/e2e/run.sh ]; then
  echo "== end-to-end tests under Wine"
  e2e_started=$SECONDS
  bash tests/e2e/run.sh
  echo "end-to-end tests: $((SECONDS - e2e_started)) s"
  echo "== the same installer where 32-bit programs are emulated (qemu-user in a binfmt_misc of the test's own)"
  bash tests/wine32/run.sh
fi
echo "all tests passed"
