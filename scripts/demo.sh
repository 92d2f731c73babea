#!/usr/bin/env bash
# The main job: install the dependencies, build the tools, list a sample
# installer, build and verify an update from two trees, then run the real
# installer under Wine on the sample application and print the resulting tree.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== build (native preset)"
cmake --preset native >/dev/null
cmake --build --preset native

bin=build/native
out=build/demo
rm -rf "$out"
mkdir -p "$out"

echo "== a sample installer, made with the package writer"
"$bin/tools/make_sample/make_sample" --old-dir "$out/zentorix-1.0" "$out/zentorix-1.1-setup.exe"

echo "== ztrx list $out/zentorix-1.1-setup.exe"
"$bin/tools/ztrx/ztrx" list "$out/zentorix-1.1-setup.exe"

echo "== ztrx list --json $out/zentorix-1.1-setup.exe"
"$bin/tools/ztrx/ztrx" list --json "$out/zentorix-1.1-setup.exe"

echo "== ztrx build: an update from two trees (renamed, moved, changed, added, removed files)"
python3 - "$out/trees" <<'PY'
import os, random, sys
root = sys.argv[1]
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
rng = random.Random(5)
program = bytes(rng.randrange(256) if i % 7 == 0 else (i * 31) % 251 for i in range(300000))
new_program = bytearray(program)
for i in range(0, len(new_program), 97):
    new_program[i] ^= 0x20  # moved addresses every few dozen bytes
for tree, exe, library, readme in (
        ("old", program, program[:80000], "Zentorix 1.0\r\n"),
        ("new", bytes(new_program[:150000]) + b"new code" * 500 + bytes(new_program[150000:]), program[:80000],
         "Zentorix 1.1\r\n")):
    write(f"{root}/{tree}/zentorix.exe", exe)
    write(f"{root}/{tree}/readme.txt", readme.encode())
    write(f"{root}/{tree}/{'lib' if tree == 'old' else 'plugins'}/\u043c\u043e\u0434\u0443\u043b\u044c.dll", library)
write(f"{root}/old/obsolete.ini", b"[old]\r\n")
write(f"{root}/new/help/\u0441\u043f\u0440\u0430\u0432\u043a\u0430.txt", "Справка\r\n".encode())
PY
"$bin/tools/ztrx/ztrx" build --old "$out/trees/old" --new "$out/trees/new" --version 1.1 -o "$out/update-1.1.ztrx"

echo "== ztrx verify"
"$bin/tools/ztrx/ztrx" verify --old "$out/trees/old" --new "$out/trees/new" "$out/update-1.1.ztrx"
"$bin/tools/ztrx/ztrx" list "$out/update-1.1.ztrx"

bash scripts/demo-wine.sh  # the installer itself under Wine, clicked and screenshotted
