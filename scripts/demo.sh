#!/usr/bin/env bash
# The main job, for now: install the dependencies, build the native preset, make
# a small sample installer with the package writer and list its entries with
# `ztrx list`. Later issues grow this into the full demo.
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
