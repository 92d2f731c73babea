#!/usr/bin/env bash
# End-to-end tests of the real installer under Wine: every case copies a
# fixture's target directory into a scratch folder, appends the fixture's
# package to the installer there, lets the driver (tests/e2e/driver.cpp) play
# the user and the target application from a script, and compares the folder
# byte for byte with the expected tree. Screenshots go to build/e2e-artifacts/.
#
# Environment: ZTRX_WIN32_BUILD (default build/win32), ZTRX_NATIVE_BUILD
# (default build/native), ZTRX_E2E_ARCH (32, the real installer, by default; 64
# for the 64-bit build of the same sources), ZTRX_E2E_ONLY (case names,
# separated by spaces). Fails, saying why, when this machine cannot run the
# chosen kind of Windows program (scripts/install-deps.sh makes it run 32-bit ones).
# Prints a line per case and closes with "N passed, M failed"; exit status 1
# when a case failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WIN32_BUILD=${ZTRX_WIN32_BUILD:-build/win32}
NATIVE_BUILD=${ZTRX_NATIVE_BUILD:-build/native}
WORK=$ROOT/build/e2e
ARTIFACTS=$ROOT/build/e2e-artifacts
CASE_TIMEOUT=${ZTRX_E2E_CASE_TIMEOUT:-120}

mkdir -p "$WORK" "$ARTIFACTS"
rm -f "$ARTIFACTS"/*.bmp "$ARTIFACTS"/*.png "$ARTIFACTS"/*.log

source tests/e2e/wine_env.sh
ztrx_wine_select "$WORK" "$ROOT/$WIN32_BUILD" || exit 1
[ -f "$INSTALLER" ] || { echo "e2e: no installer at $INSTALLER"; exit 1; }

# ---- the driver and the fixtures
$CXX -std=c++20 -Os -Wall -Wextra -Werror -I"$ROOT" -static -s -municode -o "$WORK/driver.exe" tests/e2e/driver.cpp -lgdi32 ||
  { echo "e2e: driver build failed"; exit 1; }
$CXX -std=c++20 -Os -Wall -Wextra -Werror -I"$ROOT" -static -s -o "$WORK/paint_test.exe" tests/e2e/paint_test.cpp \
  app/gradient_paint.cpp -lgdi32 || { echo "e2e: paint test build failed"; exit 1; }
$CXX -std=c++20 -Os -Wall -Wextra -Werror -I"$ROOT" -static -s -o "$WORK/file_system_test.exe" \
  tests/e2e/file_system_test.cpp platform/win32/win32_file_system.cpp platform/win32/file_stream.cpp \
  platform/win32/utf16.cpp platform/text.cpp platform/file_system.cpp platform/names.cpp platform/memory_stream.cpp \
  platform/cp1251.cpp ||
  { echo "e2e: file system test build failed"; exit 1; }
# A DLL that records which program loaded it, planted under system DLLs' names
# (none of them a KnownDLL, so Windows would look beside the program first), and
# the program that checks the DLL search hardening on its own.
$CXX -std=c++20 -Os -Wall -Wextra -Werror -I"$ROOT" -shared -static -s -o "$WORK/planted.dll" tests/e2e/planted_dll.cpp ||
  { echo "e2e: planted DLL build failed"; exit 1; }
$CXX -std=c++20 -Os -Wall -Wextra -Werror -static -s -o "$WORK/same_imports.exe" tests/e2e/same_imports.cpp -lgdi32 ||
  { echo "e2e: build of the program with the installer's imports failed"; exit 1; }
$CXX -std=c++20 -Os -Wall -Wextra -Werror -I"$ROOT" -static -s -o "$WORK/dll_search_test.exe" tests/e2e/dll_search_test.cpp \
  platform/win32/dll_search.cpp || { echo "e2e: DLL search test build failed"; exit 1; }
PLANTED="uxtheme version dwmapi cryptbase winmm msimg32 usp10 textshaping riched20 riched32 comctl32 propsys
  ntmarta sspicli secur32 userenv profapi wtsapi32 dbghelp oleacc"
# Native first for those names: Wine then searches like Windows for a DLL that is not a KnownDLL.
PLANTED_OVERRIDES="$(echo $PLANTED | tr ' ' ,)=n,b"
MAKE_FIXTURES=$NATIVE_BUILD/tests/e2e/e2e_make_fixtures
if [ ! -x "$MAKE_FIXTURES" ]; then
  { cmake -S . -B "$NATIVE_BUILD" >/dev/null && cmake --build "$NATIVE_BUILD" -t e2e_make_fixtures >/dev/null; } ||
    { echo "e2e: cannot build the fixture maker in $NATIVE_BUILD"; exit 1; }
fi
FIXTURES=$WORK/fixtures
"$MAKE_FIXTURES" "$FIXTURES" || { echo "e2e: fixtures failed"; exit 1; }
# A throw-away certificate for the signed cases (the release flow's last step).
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zentorix test release" -keyout "$WORK/sign-key.pem" \
  -out "$WORK/sign-cert.pem" >/dev/null 2>&1 || { echo "e2e: openssl req failed"; exit 1; }

# ---- a display and a fresh Wine prefix
XVFB_PID=
trap ztrx_wine_cleanup EXIT
ztrx_start_xvfb || exit 1
echo "e2e: new Wine prefix"
ztrx_new_prefix "$WORK/prefix" || exit 1
ztrx_check_programs_run "$WORK" || exit 1
ztrx_no_window_manager
echo "e2e: installer ${INSTALLER#"$ROOT"/} ($(ztrx_pe_kind "$INSTALLER"))"

passed=0
failed=0

# record NAME OK(1|0) LOG STARTED [WHAT]: counts a case and prints its line
# (with WHAT it proved, when given; its log on failure).
record() {
  if [ "$2" = 1 ]; then
    passed=$((passed + 1))
    echo "PASS $1 ($((SECONDS - $4)) s)${5:+: $5}"
  else
    failed=$((failed + 1))
    echo "FAIL $1 ($((SECONDS - $4)) s)"
    sed 's/^/    /' "$3"
  fi
}

# script_path DIR: DIR as the installer names it (drive Z:), its backslashes
# doubled for a driver script.
script_path() {
  local windows
  windows=$(ztrx_windows_path "$1")
  echo "${windows//\\/\\\\}"
}

# selected NAME: true when ZTRX_E2E_ONLY is unset or names NAME.
selected() { [ -z "${ZTRX_E2E_ONLY:-}" ] || [[ " $ZTRX_E2E_ONLY " == *" $1 "* ]]; }

# sign_installer FILE: signs FILE in place with the throw-away certificate and checks it as CA.
sign_installer() {
  osslsigncode sign -certs "$WORK/sign-cert.pem" -key "$WORK/sign-key.pem" -in "$1" -out "$1.signed" &&
    mv "$1.signed" "$1" && osslsigncode verify -CAfile "$WORK/sign-cert.pem" -in "$1"
}

# plant FOLDER: copies the planted DLL into FOLDER under every name of $PLANTED.
plant() {
  local dll
  for dll in $PLANTED; do cp "$WORK/planted.dll" "$1/$dll.dll"; done
}

# unplant FOLDER LOG: removes the planted DLLs again; each one that a program
# loaded (it left NAME.dll.loaded: "PROGRAM static|dynamic" a line) is written
# to LOG. Exit status 1 when one was loaded, except a load at process start of
# a name in $WINE_OWN_LOADS: those Wine loads from the program's folder for any
# program with the installer's imports (measured below, for the image's kind).
WINE_OWN_LOADS=
unplant() {
  local dll loaded=0 how
  for dll in $PLANTED; do
    if [ -e "$1/$dll.dll.loaded" ]; then
      how=$(tr -d '\r' <"$1/$dll.dll.loaded" | tr '\n' ' ')
      if [[ " $WINE_OWN_LOADS " == *" $dll "* ]] && ! grep -q dynamic "$1/$dll.dll.loaded"; then
        echo "note: the planted $dll.dll was loaded at process start, as Wine loads it for any program: $how" >>"$2"
      else
        echo "FAIL: the planted $dll.dll was loaded by: $how" >>"$2"
        loaded=1
      fi
    fi
    rm -f "$1/$dll.dll" "$1/$dll.dll.loaded"
  done
  return $loaded
}

# measure_wine_own_loads: sets WINE_OWN_LOADS to the planted DLLs that Wine
# loads, at process start, for a program of the installer's kind (PE32 or
# PE32+) that has the installer's imports and does nothing (same_imports.cpp).
# Windows loads none of them: all those imports are KnownDLLs
# (tests/pe/check_security.py).
measure_wine_own_loads() {
  local folder=$WORK/wine-own-loads dll
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$WORK/same_imports.exe" "$folder/"
  plant "$folder"
  (cd "$folder" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$PLANTED_OVERRIDES" timeout "$CASE_TIMEOUT" "$WINE" same_imports.exe) \
    >"$ARTIFACTS/wine-own-loads.log" 2>&1 || { echo "e2e: the program with the installer's imports did not run"; return 1; }
  for dll in $PLANTED; do
    [ -e "$folder/$dll.dll.loaded" ] || continue
    if grep -q dynamic "$folder/$dll.dll.loaded"; then
      echo "e2e: Wine loaded the planted $dll.dll after start-up for a program that loads nothing"
      return 1
    fi
    WINE_OWN_LOADS="$WINE_OWN_LOADS $dll"
  done
  rm -rf "$folder"
  echo "e2e: planted DLLs that Wine itself loads at start for any $(ztrx_pe_kind "$INSTALLER") program with the installer's imports:${WINE_OWN_LOADS:- none}"
}

# case_target NAME: the target folder of a case (E2E_TARGET: its path below the
# case's folder, "target" unless given).
case_target() { echo "$WORK/cases/$1/${E2E_TARGET:-target}"; }

# run_case NAME FIXTURE COMPARE_WITH(before|expected) [signed|planted] <<SCRIPT
# "planted": the DLLs of $PLANTED lie beside the installer for the whole case,
# with Wine preferring them, and none of them may be loaded. E2E_TARGET names
# the target folder's path below the case's folder; E2E_LANG the locale the
# driver and the installer run under (by default the prefix's, Russian);
# E2E_START_OUTSIDE=1 starts the installer from the host side, beside the
# driver, whose script then attaches to it.
run_case() {
  local name=$1 fixture=$2 compare=$3 signing=ok overrides=$WINEDLLOVERRIDES
  local case_lang=${E2E_LANG:-$LANG} top=${E2E_TARGET:-target}
  top=${top%%/*}
  if ! selected "$name"; then cat >/dev/null; return; fi
  # The target folder sits alone in a folder of its own, so a file written
  # outside it shows up too.
  local scratch
  scratch=$(case_target "$name")
  rm -rf "$WORK/cases/$name"
  mkdir -p "$(dirname "$scratch")"
  cp -r "$FIXTURES/$fixture/before" "$scratch"
  cat "$INSTALLER" "$FIXTURES/$fixture/package.bin" >"$scratch/setup.exe"
  if [ "${4:-}" = signed ]; then
    sign_installer "$scratch/setup.exe" >"$WORK/cases/$name.signing.log" 2>&1 || signing=failed
  fi
  if [ "${4:-}" = planted ]; then
    plant "$scratch"
    overrides="$overrides;$PLANTED_OVERRIDES"
  fi
  cat >"$WORK/cases/$name.script"
  local log=$ARTIFACTS/$name.log ok=1 started=$SECONDS outside=
  if [ -n "${E2E_START_OUTSIDE:-}" ]; then
    (cd "$WORK/cases/$name" && LANG=$case_lang LC_ALL=$case_lang WINEDLLOVERRIDES=$overrides \
      exec timeout "$CASE_TIMEOUT" "$WINE" "$(ztrx_windows_path "$scratch/setup.exe")") >"$log.outside" 2>&1 &
    outside=$!
  fi
  LANG=$case_lang LC_ALL=$case_lang WINEDLLOVERRIDES=$overrides timeout "$CASE_TIMEOUT" "$WINE" "$WORK/driver.exe" "$(ztrx_windows_path "$WORK/cases/$name.script")" \
    "$(ztrx_windows_path "$scratch/setup.exe")" "$(ztrx_windows_path "$ARTIFACTS/$name-")" >"$log" 2>&1 || ok=0
  if [ $ok = 0 ]; then
    timeout 20 wineserver -k >/dev/null 2>&1  # whatever hangs goes; the next case starts clean
  fi
  if [ -n "$outside" ]; then
    local code=0
    wait "$outside" || code=$?
    if [ $code != 0 ]; then echo "FAIL: the installer started outside ended with $code" >>"$log"; ok=0; fi
    rm -f "$log.outside"
  fi
  rm -f "$scratch/setup.exe"
  local proved=
  if [ "${4:-}" = planted ]; then
    unplant "$scratch" "$log" || ok=0
    proved="the $(ztrx_pe_kind "$INSTALLER") installer loaded none of the $(echo $PLANTED | wc -w) planted DLLs"
    [ -z "$WINE_OWN_LOADS" ] || proved="$proved; Wine loaded${WINE_OWN_LOADS} at start, as for any program"
  fi
  if [ $signing != ok ]; then
    cat "$WORK/cases/$name.signing.log" >>"$log"
    echo "FAIL: signing" >>"$log"
    ok=0
  fi
  if ! diff -r "$scratch" "$FIXTURES/$fixture/$compare" >"$log.diff" 2>&1; then
    head -n 40 "$log.diff" >>"$log"  # the first differences tell enough
    echo "FAIL: the folder differs from $fixture/$compare" >>"$log"
    ok=0
  fi
  rm -f "$log.diff"
  if [ "$(ls -A "$WORK/cases/$name")" != "$top" ]; then
    echo "FAIL: written beside the target folder: $(ls -A "$WORK/cases/$name")" >>"$log"
    ok=0
  fi
  record "$name" $ok "$log" "$started" "$proved"
}

# run_program NAME EXE: a test program of its own under Wine.
run_program() {
  local name=$1 exe=$2 log=$ARTIFACTS/$1.log started=$SECONDS
  if ! selected "$name"; then return; fi
  local ok=1
  rm -rf "$WORK/programs"
  mkdir -p "$WORK/programs"
  (cd "$WORK/programs" && timeout "$CASE_TIMEOUT" "$WINE" "$exe") >"$log" 2>&1 || ok=0
  record "$name" $ok "$log" "$started"
}

# run_dll_search NAME MODE EXPECT_LOADED(0|1) DLL...: dll_search_test.exe in a folder of
# its own beside the planted DLLs; EXPECT_LOADED says whether the planted copies
# must have been loaded (the unprotected control run) or must not.
run_dll_search() {
  local name=$1 mode=$2 expect_loaded=$3 log=$ARTIFACTS/$1.log started=$SECONDS ok=1
  shift 3
  if ! selected "$name"; then return; fi
  local folder=$WORK/dll-search
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$WORK/dll_search_test.exe" "$folder/"
  plant "$folder"
  (cd "$folder" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$PLANTED_OVERRIDES" timeout "$CASE_TIMEOUT" "$WINE" \
    dll_search_test.exe "$mode" "$@") >"$log" 2>&1 || ok=0
  local markers
  markers=$(cd "$folder" && grep -l dynamic ./*.loaded 2>/dev/null | wc -l)
  if [ "$expect_loaded" = 1 ] && [ "$markers" != $# ]; then
    echo "FAIL: $markers of $# planted DLLs recorded a load by LoadLibrary" >>"$log"
    ok=0
  fi
  if [ "$expect_loaded" = 0 ]; then unplant "$folder" "$log" || ok=0; fi
  record "$name" $ok "$log" "$started"
}

measure_wine_own_loads || exit 1

# The planting works (a program without the hardening loads the planted copies),
# and the hardening and its fallback for older Windows keep them out.
run_dll_search dll_planting_control unprotected 1 uxtheme.dll dwmapi.dll winmm.dll riched20.dll
run_dll_search dll_search_restricted restricted 0 $(for dll in $PLANTED; do echo $dll.dll; done)
run_dll_search dll_search_preloaded preloaded 0 uxtheme.dll dwmapi.dll version.dll cryptbase.dll msimg32.dll \
  usp10.dll winmm.dll propsys.dll ntmarta.dll sspicli.dll

# The gradient controls rendered into memory DCs.
run_program paint_functions "$WORK/paint_test.exe"
# The Windows file system and file stream, in a scratch folder.
run_program file_system "$WORK/file_system_test.exe"

READY="Всё готово для установки обновлений."
MISSING="Файл обновлений повреждён или не найден!"
QUESTION="Вопрос|Обнаружена запущенная копия программы Zentorix.\r\nДля подолжения обновления необходимо её закрыть.\r\n\r\nХотите, чтобы установщик обновлений сделал это самостоятельно?|yesno|none+topmost"
# A start that works normally (a first instance): its window shows, Cancel closes it.
STARTS_AGAIN="start
wait-window
click-cancel
wait-exit"
UPDATED="Следующие файлы были добавлены или обновлены: "
# The fixture "full" (and its method-2 twin) installed from a click: its report.
INSTALLS_FULL="start
wait-window
expect-status $READY
click-update
box SFX|$UPDATED\\r\\nVERSION\\r\\napp.exe\\r\\nreadme.txt\\r\\nlib.dll\\r\\nsub\\\\new.txt|ok|none|ok
wait-exit"
PROBLEMS="Были проблемы с обновлением файлов: "

# Colours are COLORREF (0x00BBGGRR), at window pixels (the client area is the window).
run_case full_install full expected <<EOF
start
wait-window
expect-centred
expect-status $READY
expect-update-enabled
expect-progress 0
shot ready
# BackgroundPanel: 1-pixel border 0xA4A0A0, style 1 from white at the top to 0xD1BEAF at the bottom
pixel 0 0 A4A0A0
pixel 314 230 A4A0A0
pixel 150 1 FFFFFF 1
pixel 150 229 D1BEAF 1
# TitleBar x 2..313, y 2..19: border, style 3 with 0xD1BEAF along its middle row
pixel 2 2 A4A0A0
pixel 312 18 A4A0A0
pixel 200 10 D1BEAF
pixel 200 3 F9F6F4 2
# CloseButton: right in the TitleBar, 64 x 13 at window 247..310, 4..16, normal end colour in its middle row
pixel 247 4 A4A0A0
pixel 310 16 A4A0A0
pixel 246 10 D1BEAF
pixel 280 10 897EED
# UpdateButton 8,197 193 x 25 and CancelButton 208,197 97 x 25: square corners, 0xE9B9B4 in the middle row
pixel 8 197 A4A0A0
pixel 200 221 A4A0A0
pixel 12 209 E9B9B4
pixel 208 197 A4A0A0
pixel 212 209 E9B9B4
pixel 304 221 A4A0A0
# ProgressBar 8,167 297 x 25 at 0: its outline and the empty part
pixel 8 167 A4A0A0
pixel 150 179 FFFFFF
# StatusBox: the system window colour inside its frame
pixel 150 120 FFFFFF
click-update
box SFX|$UPDATED\r\nVERSION\r\napp.exe\r\nreadme.txt\r\nlib.dll\r\nsub\\\\new.txt|ok|none|ok
wait-exit
EOF

# Method 2 (LZMA): the same install, and a cut stream that installs nothing.
run_case full_install_lzma full_lzma expected <<EOF
$INSTALLS_FULL
EOF

run_case lzma_cut lzma_cut before <<EOF
start
wait-window
click-update
box SFX|Неверный файл обновления.|ok|none|ok
box SFX|Не было обновлено ни одного файла.|ok|none|ok
wait-exit
EOF

run_case package_missing no_package before <<EOF
target-start 1
start
wait-window
expect-status $MISSING
expect-update-disabled
expect-found 0
no-box 1000
target-announce
no-box 1000
shot package-missing
# UpdateButton disabled: corners of 1 x 1 (the corner pixels show the panel's rows 197 and 221),
# border 0x808080, 0xBEC7CB
pixel 8 197 D8C7BA
pixel 200 221 D3C1B2
pixel 9 197 808080
pixel 8 198 808080
pixel 12 209 BEC7CB
pixel 212 209 E9B9B4
click-cancel
wait-exit
EOF

run_case second_instance simple before <<EOF
start
wait-window
second-instance
expect-status $READY
expect-update-enabled
click-close
wait-exit
# once the first has ended, the next start is a first instance again
start
wait-window
click-cancel
wait-exit
EOF

# Hover and pressed images of the buttons under the real mouse; a press released
# elsewhere is no click; the close button closes.
run_case button_states simple before <<EOF
start
wait-window
mouse 100 209 move
shot update-hover
pixel 12 209 D69A9A
pixel 8 197 A4A0A0
pixel 212 209 E9B9B4
mouse 100 209 down
shot update-pressed
pixel 12 209 D6C7C7
pixel 8 197 808080
mouse 150 100 move
mouse 150 100 up
no-box 500
expect-update-enabled
mouse 280 10 move
shot close-hover
pixel 280 10 0606FF
pixel 247 4 F4EFEB 2
pixel 248 4 A4A0A0
mouse 280 10 down
shot close-pressed
pixel 280 10 030091
pixel 248 4 808080
mouse 280 10 up
wait-exit
EOF

# The name held by an object of another kind: a silent end with exit code 0 and
# no window; with the name free again, the same installer starts normally.
run_case mutex_name_taken simple before <<EOF
squat-mutex-name
start-silent
free-mutex-name
$STARTS_AGAIN
EOF

# Any mouse button on the title bar moves the window; on the close button it does not.
run_case window_moving simple before <<EOF
start
wait-window
drag left 100 10 40 30 40 30
drag right 100 10 -40 -30 -40 -30
drag middle 150 8 -20 15 -20 15
drag left 280 10 40 30 0 0
drag right 280 10 40 30 0 0
click-cancel
wait-exit
EOF

run_case question_answered_no answer_no expected <<EOF
start
wait-window
click-update
box SFX|Не могу найти исходный файл (two.dat) или старую версию для обновления two.dat.\r\n Будет пропущено. Продолжить?|yesno|none|no
box SFX|$UPDATED\r\none.txt|ok|none|ok
wait-exit
EOF

run_case approximate_deltas approximate expected <<EOF
start
wait-window
expect-status $READY
click-update
box SFX|$UPDATED\r\napp.exe\r\ntool.dll|ok|none|ok
wait-exit
EOF

run_case reference_aware_deltas reference_aware expected <<EOF
start
wait-window
expect-status $READY
click-update
box SFX|$UPDATED\r\napp.exe\r\ntool.dll|ok|none|ok
wait-exit
EOF

# The same for 64-bit programs: the 32-bit installer rebuilds x86-64 images.
run_case reference_aware_64_deltas reference_aware_64 expected <<EOF
start
wait-window
expect-status $READY
click-update
box SFX|$UPDATED\r\napp.exe\r\ntool.dll|ok|none|ok
wait-exit
EOF

# A package content larger than the installer loads whole: its whole file is
# written in chunks as it is decoded, its delta reads the old version through pages.
run_case streamed_large_entries streamed_large expected <<EOF
start
wait-window
expect-status $READY
click-update
box SFX|$UPDATED\r\nmedia.bin\r\ndata.bin|ok|none|ok
wait-exit
EOF

# Checked entries: one package over the right old version of app.dll and
# over another release of the same size. The wrong one is asked about and
# stays, and the report lists it; the right one is updated.
run_case checked_right_version checked_right_version expected <<EOF
start
wait-window
click-update
box SFX|$UPDATED\r\napp.dll\r\nreadme.txt|ok|none|ok
wait-exit
EOF

run_case checked_wrong_version checked_wrong_version expected <<EOF
start
wait-window
click-update
box SFX|Не могу найти исходный файл (app.dll) или старую версию для обновления app.dll.\r\n Будет пропущено. Продолжить?|yesno|none|yes
box SFX|$PROBLEMS\r\napp.dll|ok|none|ok
box SFX|$UPDATED\r\nreadme.txt|ok|none|ok
wait-exit
EOF

# One installer, two old versions of app.exe of the same size (and checksum):
# each folder ends as the new version, and no question is asked.
for version in first second; do
  run_case alternatives_$version alternatives_$version expected <<EOF
start
wait-window
expect-status $READY
click-update
box SFX|$UPDATED\r\napp.exe|ok|none|ok
wait-exit
EOF
done

run_case empty_package_content empty_content before <<EOF
start
wait-window
expect-status $READY
click-update
box SFX|Не было обновлено ни одного файла.|ok|none|ok
wait-exit
EOF

run_case path_refused bad_path expected <<EOF
start
wait-window
click-update
box SFX|Неверный путь.|ok|none|ok
box SFX|$UPDATED\r\nfirst.txt|ok|none|ok
wait-exit
EOF

run_case unknown_method unknown_method before <<EOF
start
wait-window
click-update
box SFX|Неизвестный метод сжатия!|ok|SFX|ok
no-box 1000
wait-window
expect-update-disabled
shot run-returned
click-cancel
wait-exit
EOF

run_case coordination_yes simple expected <<EOF
target-start 1
start
wait-box
expect-hidden
box $QUESTION|yes
expect-halted 1
wait-window
expect-update-enabled
click-update
box SFX|$UPDATED\r\nnotes.txt|ok|none|ok
wait-exit
EOF

# The coordination question answered Yes, the window, then a run of answer_no
# with its question and report: every box the installer shows.
QUESTION_WINDOW_RUN="target-start 1
start
wait-box
box $QUESTION|yes
expect-halted 1
wait-window
expect-status $READY"
ANSWER_NO_RUN="click-update
box SFX|Не могу найти исходный файл (two.dat) или старую версию для обновления two.dat.\r\n Будет пропущено. Продолжить?|yesno|none|no
box SFX|$UPDATED\r\none.txt|ok|none|ok
wait-exit"

# DLLs planted beside the installer under system DLLs' names, Wine preferring
# them: start-up, the main window, the coordination question, a run with a
# question and its report load none of them.
run_case planted_dlls answer_no expected planted <<EOF
$QUESTION_WINDOW_RUN
$ANSWER_NO_RUN
EOF

# ZTRX_CLOSE enables the update command even while a question is open.
run_case close_during_question simple before <<EOF
target-start 2
start
wait-box
expect-update-disabled
target-quit-unasked
expect-update-enabled
box $QUESTION|no
wait-window
expect-update-enabled
click-cancel
wait-exit
EOF

run_case coordination_two_copies simple before <<EOF
target-start 2
start
box $QUESTION|no
box $QUESTION|no
wait-window
expect-update-disabled
expect-halted 0
shot waiting-for-close
pixel 12 209 BEC7CB
target-announce
box $QUESTION|no
box $QUESTION|no
expect-update-disabled
target-quit
expect-update-enabled
click-cancel
wait-exit
EOF

run_case close_during_run close_during_run expected <<EOF
start
wait-window
click-update
wait-box
shot installing
# a run has started: coordination messages change nothing
target-start 1
target-announce
box-count 1
target-quit
sleep 500
expect-update-disabled
click-cancel
expect-gone
box SFX|Не могу найти исходный файл (missing.dat) или старую версию для обновления missing.dat.\r\n Будет пропущено. Продолжить?|yesno|none|yes
box SFX|$PROBLEMS\r\nmissing.dat|ok|none|ok
box SFX|$UPDATED\r\nbig.bin\r\nmany.bin|ok|none|ok
wait-exit
EOF

# Closed while the run dispatches on its own (no box open): the window goes at
# once, the run goes on to its report, and the process ends.
LONG_RUN_UPDATED="$UPDATED$(for i in $(seq -w 0 599); do printf '\\r\\nf%s.txt' "$i"; done)"
run_case close_while_running long_run expected <<EOF
start
wait-window
click-update
wait-running
expect-update-disabled
shot running
# the filled part of the bar: green along its middle row from its first column
pixel 9 179 00FF00
click-cancel
expect-gone
box SFX|$LONG_RUN_UPDATED|ok|none|ok
wait-exit
EOF

# Closing the application window "SFX" (the taskbar entry's "Close window") in
# each state closes the installer as the close button does: exit code 0, the
# mutex gone, so the next start is a first instance again.
run_case application_window_close simple before <<EOF
start
wait-window
close-application close
expect-gone
wait-exit
$STARTS_AGAIN
EOF

run_case application_window_syscommand no_package before <<EOF
start
wait-window
expect-status $MISSING
close-application syscommand
expect-gone
wait-exit
$STARTS_AGAIN
EOF

# With the question open (before the window is first shown), closing ends the
# question too, as the close button does.
run_case application_window_question simple before <<EOF
target-start 1
start
wait-box
close-application close
expect-gone
wait-exit
start
box $QUESTION|no
wait-window
click-cancel
wait-exit
EOF

run_case application_window_during_run long_run expected <<EOF
start
wait-window
click-update
wait-running
close-application syscommand
expect-gone
# closed like the close button: the application window itself stays to the end
expect-application-window
box SFX|$LONG_RUN_UPDATED|ok|none|ok
wait-exit
$STARTS_AGAIN
EOF

run_case application_window_run_returned unknown_method before <<EOF
start
wait-window
click-update
box SFX|Неизвестный метод сжатия!|ok|SFX|ok
wait-window
close-application close
expect-gone
wait-exit
EOF

run_case file_held_open locked before <<EOF
start
wait-window
lock locked.txt
click-update
box SFX|Не могу создать резервную копию locked.txt\r\nРезервирование не будет выполнено. Продолжить?|yesno|none|yes
box SFX|Не могу создать новую версию locked.txt\r\nФайл будет пропущен. Продолжить?|yesno|none|yes
box SFX|$PROBLEMS\r\nlocked.txt|ok|none|ok
wait-exit
unlock
EOF

# Signed installers, a stored and a compressed package: they install like unsigned ones.
run_case signed_stored simple expected signed <<EOF
start
wait-window
expect-status $READY
click-update
box SFX|$UPDATED\r\nnotes.txt|ok|none|ok
wait-exit
EOF

run_case signed_compressed full expected signed <<EOF
$INSTALLS_FULL
EOF

# The installer's texts on a machine whose ANSI code page is not 1251 (English
# locale, code page 1252): the window, the coordination question, a question
# and the report, each read back in UTF-16, are the Russian texts.
E2E_LANG=en_US.UTF-8 run_case english_locale answer_no expected <<EOF
$QUESTION_WINDOW_RUN
expect-text 101 Установщик обновлений
expect-text 104 Выполнить обновление
expect-text 103 Отмена
$ANSWER_NO_RUN
EOF

# The installer in a folder whose name has Greek and Chinese characters, which
# no ANSI code page writes together: it finds its package and installs; the
# question about a base held open names the folder as it is.
E2E_TARGET="Ελλάδα 中文" run_case unicode_folder unicode_folder expected <<EOF
start
wait-window
expect-status $READY
lock база.dat
click-update
box SFX|Не могу открыть файл $(script_path "$(E2E_TARGET="Ελλάδα 中文" case_target unicode_folder)")\\\\база.dat\r\nПродолжить?|yesno|none|yes
box SFX|$PROBLEMS\r\nбаза.dat|ok|none|ok
box SFX|$UPDATED\r\nНовый файл.txt\r\nnotes.txt|ok|none|ok
wait-exit
unlock
EOF

# A target folder whose full path passes 300 characters: the full install,
# with its backups and report, there too.
DEEP=target
while [ ${#DEEP} -lt 300 ]; do DEEP="$DEEP/folder-name-of-fifty-characters-abcdefghijklmnopq"; done
E2E_TARGET=$DEEP E2E_START_OUTSIDE=1 run_case long_path full expected <<EOF
attach
wait-window
expect-status $READY
click-update
box SFX|$UPDATED\r\nVERSION\r\napp.exe\r\nreadme.txt\r\nlib.dll\r\nsub\\\\new.txt|ok|none|ok
wait-exit
EOF

if command -v convert >/dev/null; then
  for shot in "$ARTIFACTS"/*.bmp; do
    [ -e "$shot" ] && convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
  done
fi
echo "e2e ($ZTRX_ARCH-bit Wine): $passed passed, $failed failed"
[ "$failed" = 0 ]
