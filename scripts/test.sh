#!/usr/bin/env bash
# Every test, from a fresh Debian 12 machine: installs what is missing,
# configures, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs the whole suite. The build also cross-builds the Windows module, whose
# tests run it under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${OSTREL_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_WINDOWS=ON
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
