#!/usr/bin/env bash
# Renders the project's test card through every tile shape, both sample
# modes, a turned and stretched lattice and gaps, and lays the renders out side
# by side, over a checkerboard that shows their transparent parts, with a
# label under each: the contact sheet that README.md shows
# (docs/contact-sheet.png).
# Usage: scripts/demo.sh [FOLDER]   (default out/)
# Writes FOLDER/test-card.png, one PNG per render, FOLDER/contact-sheet.png and
# FOLDER/contact-sheet.tiles, where each picture sits in the sheet (a line
# "X Y WIDTH HEIGHT FILE" each), which tests/tools/demo_test.sh compares.
# Needs ostrel-render and ostrel-test-card (scripts/build.sh; or set
# OSTREL_BUILD_DIR, or OSTREL_RENDER and OSTREL_TEST_CARD) and oiiotool with a
# font (scripts/setup.sh installs both).
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-out}
build=${OSTREL_BUILD_DIR:-build/release}
render=${OSTREL_RENDER:-$build/tools/ostrel-render}
card=${OSTREL_TEST_CARD:-$build/tools/ostrel-test-card}
font=${OSTREL_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}
for tool in "$render" "$card"; do
  if [ ! -x "$tool" ]; then
    echo "demo: no $tool; run scripts/build.sh, or set OSTREL_BUILD_DIR" >&2
    exit 1
  fi
done
if [ ! -f "$font" ]; then
  echo "demo: no font at $font for the labels; scripts/setup.sh installs fonts-dejavu-core" >&2
  exit 1
fi
mkdir -p "$out"

# The card, and each render: file name, label, options.
width=320 height=240
"$card" "$out/test-card.png" "$width" "$height"
renders=(
  "test-card|test card (transparent hole, alpha ramp)|"
  "square|square, average|--geometry square --cell-size 16"
  "diamond|diamond, average|--geometry diamond --cell-size 22"
  "triangle|triangle, average|--geometry triangle --cell-size 24"
  "hex-average|hex, average|--geometry hex --cell-size 20"
  "hex-center|hex, center sample|--geometry hex --cell-size 20 --sample center"
  "rotated-stretched|square, 30 deg, scale 160% x 70%|--geometry square --cell-size 16 --rotation 30 --scale-u 160 --scale-v 70"
  "gaps|diamond, 3 px gaps|--geometry diamond --cell-size 26 --gap 3"
  "triangle-turned|triangle, center, -15 deg, 2 px gaps|--geometry triangle --cell-size 30 --rotation -15 --sample center --gap 2"
)
for entry in "${renders[@]}"; do
  IFS='|' read -r name label options <<<"$entry"
  [ -n "$options" ] || continue
  # shellcheck disable=SC2086  # the options are words
  "$render" $options --threads 2 "$out/test-card.png" "$out/$name.png"
done

# The sheet: three columns, each picture over a checkerboard with its label
# in a strip beneath. The labels are drawn on a transparent layer of their own
# laid over the tiles at the end: this oiiotool draws text on images it made
# itself, but stops with an assertion on images read from files. --paste and
# --over take the second image from the top as the one in front, hence --swap.
columns=3 pad=8 strip=26
rows=$(((${#renders[@]} + columns - 1) / columns))
sheet_w=$((pad + columns * (width + pad)))
sheet_h=$((pad + rows * (height + strip + pad)))
labels=(--create "${sheet_w}x${sheet_h}" 4)
tiles=(--create "${sheet_w}x${sheet_h}" 3 --fill:color=0.13,0.14,0.16 "${sheet_w}x${sheet_h}")
: >"$out/contact-sheet.tiles"
i=0
for entry in "${renders[@]}"; do
  IFS='|' read -r name label options <<<"$entry"
  x=$((pad + i % columns * (width + pad)))
  y=$((pad + i / columns * (height + strip + pad)))
  labels+=(--text:x=$((x + 4)):y=$((y + height + 18)):font="$font":size=15:color=0.92,0.92,0.92,1 "$label")
  tiles+=("$out/$name.png"
    --pattern checker:width=16:height=16:color1=0.62,0.62,0.62,1:color2=0.88,0.88,0.88,1 "${width}x${height}" 4
    --over --ch R,G,B --swap --paste "+${x}+${y}")
  echo "$x $y $width $height $name.png" >>"$out/contact-sheet.tiles"
  i=$((i + 1))
done
oiiotool "${labels[@]}" "${tiles[@]}" --ch R,G,B,A=1.0 --over --ch R,G,B -d uint8 -o "$out/contact-sheet.png"
echo "demo: ${#renders[@]} pictures and their contact sheet in $out/ (contact-sheet.png)"
