# Shared by tests/e2e/run.sh and scripts/demo.sh (sourced, not run): picks the
# Wine that runs on this machine, provides the matching installer build, a
# display and a fresh Wine prefix.

ZTRX_TESTS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Where 32-bit code goes through qemu-user, every Wine process preloads the
# library of tests/wine32/loader_shim.c (scripts/install-wine32.sh builds it).
ZTRX_WINE32_HOME=${ZTRX_WINE32_HOME:-/opt/ztrx/wine32}
ZTRX_WINE32_LIBRARY=ztrx-wine32.so

# ztrx_i386_binfmt_entry: prints the interpreter of an enabled binfmt_misc entry
# for i386 programs; status 1 when there is none (the kernel runs them itself).
ztrx_i386_binfmt_entry() {
  local entry
  for entry in /proc/sys/fs/binfmt_misc/*; do
    [ -f "$entry" ] && [ "$(head -n 1 "$entry" 2>/dev/null)" = enabled ] || continue
    # ELF, 32-bit, little-endian; an executable or shared object (type 2 or 3) for machine 3 (i386)
    grep -qE '^magic 7f454c46010101[0-9a-f]*0[23]000300$' "$entry" || continue
    sed -n 's/^interpreter //p' "$entry"
    return 0
  done
  return 1
}

# ztrx_wine32_preload: when 32-bit code is emulated, preloads the loader library
# into every Wine process from here on (ld.so picks the 32- or 64-bit copy
# through $LIB) and keeps winedbg, which crashes under qemu, from starting.
# Status 1 with a message when the library is missing.
ztrx_wine32_preload() {
  ztrx_i386_binfmt_entry >/dev/null || return 0
  if [ ! -f "$ZTRX_WINE32_HOME/lib/i386-linux-gnu/$ZTRX_WINE32_LIBRARY" ]; then
    echo "wine: 32-bit programs run under an emulator here, but its loader library is missing: run scripts/install-deps.sh"
    return 1
  fi
  case " ${LD_PRELOAD:-} " in
    *" $ZTRX_WINE32_HOME/\$LIB/$ZTRX_WINE32_LIBRARY "*) ;;
    *) export LD_PRELOAD="$ZTRX_WINE32_HOME/\$LIB/$ZTRX_WINE32_LIBRARY${LD_PRELOAD:+ $LD_PRELOAD}" ;;
  esac
  case ";${WINEDLLOVERRIDES:-};" in
    *";winedbg.exe=d;"*) ;;
    *) export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d" ;;
  esac
}

# ztrx_wine_select WORK_DIR WIN32_BUILD_DIR: sets ZTRX_ARCH, WINE, CXX and INSTALLER.
# The real 32-bit installer unless ZTRX_E2E_ARCH=64 asks for the 64-bit build of
# the same sources under wine64 (built here, with UCL cross-built for it once).
ztrx_wine_select() {
  local work=$1 win32_build=$2
  ZTRX_ARCH=${ZTRX_E2E_ARCH:-32}
  if [ "$ZTRX_ARCH" = 32 ]; then
    WINE=/usr/lib/wine/wine
    CXX=i686-w64-mingw32-g++
    INSTALLER=$win32_build/app/installer.exe
    return 0
  fi
  if [ "$ZTRX_ARCH" != 64 ]; then
    echo "wine: ZTRX_E2E_ARCH is '$ZTRX_ARCH'; it must be 32 or 64"
    return 1
  fi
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

# ztrx_new_prefix DIR: a fresh 64-bit Wine prefix (it runs 32-bit programs too),
# quiet, with code page 1251. Wine's own helpers start as 64-bit programs: under
# an emulator only the 32-bit programs themselves pay for it.
ztrx_new_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
  ztrx_wine32_preload || return 1
  rm -rf "$WINEPREFIX"
  timeout 180 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || { echo "wine: wineboot failed"; return 1; }
  # One server for the whole session: no restart (and no race with a server on
  # its way out) between programs; `wineserver -k` ends it.
  timeout 60 wineserver -w >/dev/null 2>&1
  wineserver -p >/dev/null 2>&1 || { echo "wine: wineserver did not start"; return 1; }
}

# ztrx_no_window_manager: X has no window manager here (Xvfb), so Wine must not
# wait for one: otherwise every hidden window costs a 2-second time-out.
ztrx_no_window_manager() {
  timeout 60 /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}

# ztrx_check_programs_run WORK_DIR: in the current prefix, a small program of
# $ZTRX_ARCH bits (tests/wine32/probe.c) must start within a time-out and return
# its pointer width as exit code, and a fault it raises must come back as the
# access violation Windows raises. Status 1, saying why, when not.
ztrx_check_programs_run() {
  local work=$1 compiler=i686-w64-mingw32-gcc rc
  [ "$ZTRX_ARCH" = 32 ] || compiler=x86_64-w64-mingw32-gcc
  $compiler -Os -Wall -Wextra -Werror -s -o "$work/probe$ZTRX_ARCH.exe" "$ZTRX_TESTS_DIR/wine32/probe.c" ||
    { echo "wine: cannot build the $ZTRX_ARCH-bit probe"; return 1; }
  local how="natively"
  if [ "$ZTRX_ARCH" = 32 ] && ztrx_i386_binfmt_entry >/dev/null; then how="under $(ztrx_i386_binfmt_entry)"; fi
  rc=0
  timeout 60 "$WINE" "$work/probe$ZTRX_ARCH.exe" >/dev/null 2>&1 || rc=$?
  if [ $rc != "$ZTRX_ARCH" ]; then
    echo "wine: a $ZTRX_ARCH-bit Windows program ($how) did not run: exit status $rc, not $ZTRX_ARCH (124: no end within 60 s)."
    if [ "$ZTRX_ARCH" = 32 ]; then
      echo "wine: run scripts/install-deps.sh (it makes this machine run 32-bit programs), or choose the 64-bit build with ZTRX_E2E_ARCH=64"
    fi
    return 1
  fi
  rc=0
  timeout 60 "$WINE" "$work/probe$ZTRX_ARCH.exe" fault write >/dev/null 2>&1 || rc=$?
  if [ $rc != 0 ]; then
    echo "wine: a fault in a $ZTRX_ARCH-bit Windows program ($how) did not come back as an access violation (probe status $rc): run scripts/install-deps.sh"
    return 1
  fi
  echo "wine: $ZTRX_ARCH-bit Windows programs run $how"
}

# ztrx_pe_kind FILE: prints PE32 or PE32+, the kind of Windows image FILE is (from
# its optional header's magic), or "not a PE image".
ztrx_pe_kind() {
  local header magic
  header=$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')
  magic=$( [ -n "$header" ] && od -An -t x2 -j $((header + 24)) -N 2 "$1" 2>/dev/null | tr -d ' ')
  case $magic in
    010b) echo PE32 ;;
    020b) echo PE32+ ;;
    *) echo "not a PE image" ;;
  esac
}

# ztrx_wine_cleanup: ends the prefix's Wine server and our Xvfb (for trap ... EXIT).
ztrx_wine_cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then timeout 20 wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}

# ztrx_windows_path /abs/path: the same path through Wine's drive Z:.
ztrx_windows_path() { echo "Z:${1//\//\\}"; }
