#!/usr/bin/env bash
# The demonstration still renders what README.md shows: scripts/demo.sh runs
# into a temporary folder with the given programs, and every picture's tile in
# its contact sheet must hold exactly the pixels (decoded, not file bytes) of
# the same tile in the committed docs/contact-sheet.png. The label strips are
# left out: their pixels come from the font and its rasterizer, which may
# differ with the machine's packages, while the tiles come from our programs
# alone (and oiiotool's checkerboard under them).
# Usage: demo_test.sh OSTREL_RENDER OSTREL_TEST_CARD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

OSTREL_RENDER=$1 OSTREL_TEST_CARD=$2 bash "$root/scripts/demo.sh" "$tmp/out" >/dev/null
fresh=$tmp/out/contact-sheet.png
committed=$root/docs/contact-sheet.png

tiles=0 failed=0
while read -r x y w h name; do
  # A tile beyond the committed sheet's edge is cut as black there, and differs.
  region="${w}x${h}+${x}+${y}"
  if ! oiiotool --fail 0 --warn 0 "$fresh" --cut "$region" "$committed" --cut "$region" --diff >"$tmp/diff.txt"; then
    echo "demo: $name differs from its tile at $region in docs/contact-sheet.png:" >&2
    cat "$tmp/diff.txt" >&2
    failed=$((failed + 1))
  fi
  tiles=$((tiles + 1))
done <"$tmp/out/contact-sheet.tiles"
echo "demo: $tiles tiles compared, $failed differ"
[ "$tiles" -gt 0 ] && [ "$failed" -eq 0 ]
