#!/usr/bin/env bash
# The installer itself, under Wine: builds it, packs the update from
# samples/zentorix-1.0 to samples/zentorix-2.0 with `ztrx build`, appends the
# package, runs it in a copy of the old version, clicks "Выполнить обновление"
# with the real mouse, saves a screenshot of the report and prints the tree.
# Uses the display in DISPLAY when there is one, otherwise its own Xvfb.
# Expects the native build (build/native, or ZTRX_NATIVE_BUILD) to exist; scripts/demo.sh makes it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
out=$ROOT/build/demo
work=$out/wine
ztrx=$ROOT/${ZTRX_NATIVE_BUILD:-build/native}/tools/ztrx/ztrx
mkdir -p "$work"

echo "== the Windows installer (win32 preset)"
cmake --preset win32 >/dev/null
cmake --build --preset win32
ls -l build/win32/app/installer.exe

# shellcheck source=../tests/e2e/wine_env.sh
source tests/e2e/wine_env.sh
ztrx_wine_select "$work" "$ROOT/build/win32"

echo "== the update package: samples/zentorix-1.0 -> samples/zentorix-2.0"
"$ztrx" build --old samples/zentorix-1.0 --new samples/zentorix-2.0 --version 2.0 -o "$out/zentorix-2.0.package"
"$ztrx" list "$out/zentorix-2.0.package"

target=$out/wine-target
rm -rf "$target"
cp -r samples/zentorix-1.0 "$target"
cat "$INSTALLER" "$out/zentorix-2.0.package" >"$target/setup.exe"
echo "installer with its package: $target/setup.exe ($(stat -c %s "$target/setup.exe") bytes)"

XVFB_PID=
trap ztrx_wine_cleanup EXIT
own_display=
if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
  ztrx_start_xvfb
  own_display=1
fi
echo "== Wine on display $DISPLAY (a fresh prefix takes about 20 s)"
ztrx_new_prefix "$work/prefix"
ztrx_check_programs_run "$work"
[ -n "$own_display" ] && ztrx_no_window_manager
echo "== installer ${INSTALLER#"$ROOT"/} ($(ztrx_pe_kind "$INSTALLER"))"

(cd "$target" && exec "$WINE" setup.exe) &
installer_pid=$!
window=
for _ in $(seq 150); do
  window=$(xdotool search --onlyvisible --name '^MainForm$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "the installer's window did not appear"; exit 1; }
# The window is centred once it shows; a slow (emulated) start may still be
# moving it: wait until two looks a second apart agree.
geometry=
for _ in $(seq 30); do
  sleep 1
  previous=$geometry
  geometry=$(xdotool getwindowgeometry --shell "$window")
  [ "$geometry" != "$previous" ] || break
done
eval "$geometry"
import -window root "$out/installer-ready.png"
echo "window at $X,$Y (${WIDTH}x$HEIGHT); screenshot $out/installer-ready.png"
# "Выполнить обновление": 193 x 25 at 8,197 of the window.
xdotool mousemove $((X + 104)) $((Y + 209)) click 1
sleep 3
import -window root "$out/installer-report.png"
echo "report on screen; screenshot $out/installer-report.png"
xdotool key Return
for _ in $(seq 50); do kill -0 "$installer_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$installer_pid" 2>/dev/null; then
  echo "the report was not dismissed by Return; ending Wine"
  timeout 20 wineserver -k >/dev/null 2>&1 || true
fi
wait "$installer_pid" 2>/dev/null || true
rm -f "$target/setup.exe"

echo "== the folder after the update"
(cd "$target" && find . -type f -printf '%P\t%s bytes\n' | sort)
echo "VERSION: $(cat "$target/VERSION")"
if diff -r -x '*.old' -x VERSION "$target" samples/zentorix-2.0 >/dev/null; then
  echo "the installed files equal samples/zentorix-2.0; the replaced ones are kept as *.2.0-000.old"
else
  echo "the installed files differ from samples/zentorix-2.0:"
  diff -r -x '*.old' -x VERSION "$target" samples/zentorix-2.0 || true
  exit 1
fi
