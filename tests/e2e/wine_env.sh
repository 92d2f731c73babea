# Shared by tests/e2e/run.sh and scripts/demo.sh (sourced, not run): picks the
# Wine that runs on this machine, provides the matching installer build, a
# display and a fresh Wine prefix.

# ztrx_wine_select WORK_DIR WIN32_BUILD_DIR: sets ZTRX_ARCH, WINE, CXX and INSTALLER.
# 32-bit when the kernel runs 32-bit programs; otherwise the 64-bit build of the
# same sources under wine64 (built here, with UCL cross-built for it once).
ztrx_wine_select() {
  local work=$1 win32_build=$2
  ZTRX_ARCH=${ZTRX_E2E_ARCH:-}
  if [ -z "$ZTRX_ARCH" ]; then
    if /usr/lib/wine/wine --version >/dev/null 2>&1; then ZTRX_ARCH=32; else ZTRX_ARCH=64; fi
  fi
  if [ "$ZTRX_ARCH" = 32 ]; then
    WINE=/usr/lib/wine/wine
    CXX=i686-w64-mingw32-g++
    INSTALLER=$win32_build/app/installer.exe
    return 0
  fi
  echo "wine: this machine cannot run 32-bit programs; using the 64-bit build of the installer under wine64"
  WINE=/usr/lib/wine/wine64
  CXX=x86_64-w64-mingw32-g++
  local ucl=${ZTRX_UCL_MINGW64_PREFIX:-/opt/ztrx/x86_64-w64-mingw32}  # scripts/install-deps.sh builds it
  if [ ! -f "$ucl/lib/libucl.a" ]; then
    echo "wine: building UCL for x86_64-w64-mingw32"
    local src
    src=$(mktemp -d)
    (cd "$src" && apt-get source ucl >/dev/null 2>&1 && cd ucl-*/ &&
      ./configure --host=x86_64-w64-mingw32 --disable-shared --disable-asm --prefix="$ucl" >/dev/null 2>&1 &&
      make -j2 >/dev/null 2>&1 && make install >/dev/null) || { echo "wine: UCL build failed"; rm -rf "$src"; return 1; }
    rm -rf "$src"
  fi
  cmake --no-warn-unused-cli -G Ninja -S . -B "$work/win64" -DCMAKE_TOOLCHAIN_FILE=tests/e2e/x86_64-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DZTRX_WARNINGS_AS_ERRORS=ON -DZTRX_UCL_MINGW_PREFIX="$ucl" >/dev/null &&
    cmake --build "$work/win64" -j2 -t installer >/dev/null || { echo "wine: 64-bit build failed"; return 1; }
  INSTALLER=$work/win64/app/installer.exe
}

# ztrx_start_xvfb: an Xvfb of 1024 x 768 on a free display; sets DISPLAY and XVFB_PID.
ztrx_start_xvfb() {
  local n display=
  for n in $(seq 91 140); do
    if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then display=$n; break; fi
  done
  [ -n "$display" ] || { echo "wine: no free X display"; return 1; }
  Xvfb :$display -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=:$display
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && return 0; sleep 0.1; done
  echo "wine: Xvfb did not start"
  return 1
}

# ztrx_new_prefix DIR: a fresh Wine prefix, quiet, with code page 1251.
ztrx_new_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  timeout 180 "$WINE" wineboot -i >/dev/null 2>&1 || { echo "wine: wineboot failed"; return 1; }
  # One server for the whole session: no restart (and no race with a server on
  # its way out) between programs; `wineserver -k` ends it.
  timeout 60 wineserver -w >/dev/null 2>&1
  wineserver -p >/dev/null 2>&1 || { echo "wine: wineserver did not start"; return 1; }
}

# ztrx_no_window_manager: X has no window manager here (Xvfb), so Wine must not
# wait for one: otherwise every hidden window costs a 2-second time-out.
ztrx_no_window_manager() {
  timeout 60 "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}

# ztrx_wine_cleanup: ends the prefix's Wine server and our Xvfb (for trap ... EXIT).
ztrx_wine_cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then timeout 20 wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}

# ztrx_windows_path /abs/path: the same path through Wine's drive Z:.
ztrx_windows_path() { echo "Z:${1//\//\\}"; }
