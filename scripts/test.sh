#!/usr/bin/env bash
# Every test, from a fresh Debian 12 machine: installs what is missing,
# configures, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs the whole suite. The build also cross-builds the Windows module, whose
# tests run it under wine. Then the threaded tests run once more in a
# ThreadSanitizer build, and last the Windows module is timed under wine
# against the Linux module (release builds).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${OSTREL_TEST_BUILD_DIR:-build/test}
# The benchmarks and ostrel_module_diff are built, not run, so that a change
# the tests pass cannot leave them unbuildable.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_WINDOWS=ON \
  -DOSTREL_BUILD_BENCHMARKS=ON
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
# What the randomized renders, the broken-input table and the fuzzing of the
# option parser and the image readers tried.
grep -h -A6 '^random renders:' "$build/Testing/Temporary/LastTest.log" || true
grep -h -E '^(broken inputs|option-parser fuzz|[a-z]+ reader fuzz): ' "$build/Testing/Temporary/LastTest.log" || true

# The threaded paths again under ThreadSanitizer: a second, small build of only
# the module, the host library and the threaded tests.
tsan_build=${OSTREL_TSAN_BUILD_DIR:-build/test-tsan}
tsan=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]; then
  # This compiler's ThreadSanitizer cannot lay out its shadow memory beside a
  # more randomized address space: run its programs without randomization.
  tsan=(setarch "$(uname -m)" -R)
fi
cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=thread \
  -DOSTREL_BUILD_TOOLS=OFF -DOSTREL_BUILD_WINDOWS=OFF
"${tsan[@]}" cmake --build "$tsan_build" --parallel "$(nproc)" --target reliability_thread_tests
"${tsan[@]}" ctest --test-dir "$tsan_build" --output-on-failure --parallel "$(nproc)"

# The Windows module's speed under wine against the Linux module's, on the same
# scenes in release builds: prints the ratio; fails only on a gross regression.
bash scripts/windows-timing.sh
