#!/usr/bin/env bash
# The main job, from a fresh Debian 12 machine: installs what is missing and
# builds the module and ostrel-render in release form under build/release,
# renders the demonstration into out/ (scripts/demo.sh), and builds the
# Windows module into dist/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${OSTREL_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"

# The demonstration: the test card through every tile shape, into out/.
OSTREL_BUILD_DIR="$build" bash scripts/demo.sh

# The Windows module, Ostrel_Mosaic.aex, into dist/.
bash scripts/build-windows.sh
