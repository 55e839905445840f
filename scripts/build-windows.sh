#!/usr/bin/env bash
# Cross-builds the Windows module, Ostrel_Mosaic.aex, with mingw-w64 (release
# build in build/windows/) and copies it to dist/. Installs what is missing,
# like the other scripts.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${OSTREL_WINDOWS_BUILD_DIR:-build/windows}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_TOOLS=OFF
cmake --build "$build" --parallel "$(nproc)" --target ostrel_module

mkdir -p dist
cp "$build/module/Ostrel_Mosaic.aex" dist/
echo "dist/Ostrel_Mosaic.aex"
