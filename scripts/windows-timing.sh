#!/usr/bin/env bash
# Times the Windows module under wine against the Linux module on the same
# full-HD scenes (ostrel_scenes --time), both release builds of this tree, and
# prints each scene's median milliseconds, the ratio wine / native and the
# ratio of the totals. The aim is at most 1.3; the script fails (status 1) only
# past 2.0, a gross regression, since wall times on a shared machine drift.
# Digests must agree too: a scene whose pixels differ fails the script.
#
# Usage: scripts/windows-timing.sh [ROUNDS]   (default 3; each scene's time is
# the lowest of its per-round medians, on both sides, which filters out the
# rounds another process slowed down)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
runs=5
threads=2
gross=2.0

build=${OSTREL_TIMING_BUILD_DIR:-build/timing}
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_BUILD_TESTS=OFF \
  -DOSTREL_BUILD_TOOLS=OFF -DOSTREL_BUILD_WINDOWS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target ostrel_module ostrel_scenes ostrel_windows >/dev/null

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((r = 1; r <= rounds; ++r)); do
  "$build/wincheck/ostrel_scenes" "$build/module/Ostrel_Mosaic.so" --threads "$threads" --time "$runs" \
    >"$out/native.$r"
  "$wine" "$build/windows/wincheck/ostrel_scenes.exe" "Z:$PWD/$build/windows/module/Ostrel_Mosaic.aex" \
    --threads "$threads" --time "$runs" 2>"$out/wine-log.$r" | tr -d '\r' >"$out/wine.$r"
  "$wineserver" -w
done

# Lines: "time NAME DIGEST MS"; side 0 is native, 1 wine.
{
  for f in "$out"/native.*; do sed 's/^/0 /' "$f"; done
  for f in "$out"/wine.*; do sed 's/^/1 /' "$f"; done
} | awk -v gross="$gross" -v threads="$threads" -v rounds="$rounds" '
  $2 != "time" { next }
  {
    key = $3
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    if (!((key, $1) in digest)) digest[key, $1] = $4
    else if (digest[key, $1] != $4) bad[key] = 1
    if (!((key, $1) in best) || $5 < best[key, $1]) best[key, $1] = $5
  }
  END {
    printf "%-28s %10s %10s %7s  (ms, %d threads, best of %d rounds)\n", "scene", "native", "wine", "ratio", threads, rounds
    failed = 0
    for (i = 1; i <= n; ++i) {
      k = order[i]
      if (!((k, 0) in best) || !((k, 1) in best)) { printf "%-28s missing on one side\n", k; failed = 1; continue }
      same = digest[k, 0] == digest[k, 1] && !(k in bad)
      if (!same) failed = 1
      printf "%-28s %10.1f %10.1f %7.2f%s\n", k, best[k, 0], best[k, 1], best[k, 1] / best[k, 0], same ? "" : "  DIGESTS DIFFER"
      native += best[k, 0]; wine += best[k, 1]
    }
    if (n == 0 || native <= 0) { print "no timings"; exit 1 }
    ratio = wine / native
    printf "%-28s %10.1f %10.1f %7.2f  (aim: at most 1.3; fails past %s)\n", "total", native, wine, ratio, gross
    if (ratio > gross) failed = 1
    exit failed
  }'
