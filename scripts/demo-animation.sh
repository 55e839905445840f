#!/usr/bin/env bash
# Renders a short mosaic animation as PNG frames from a generated picture: the
# cells of a hex lattice shrink from 120 to 2 pixels until the picture
# resolves, while the lattice turns by 60 degrees. Two seconds at 24 frames a
# second; README.md shows how to make a video of them with ffmpeg.
# Usage: scripts/demo-animation.sh [FOLDER]   (default build/demo)
# Needs ostrel-render (scripts/build.sh, or OSTREL_RENDER=path) and oiiotool,
# which scripts/setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/demo}
render=${OSTREL_RENDER:-build/release/tools/ostrel-render}
if [ ! -x "$render" ]; then
  echo "demo-animation: no ostrel-render at $render; run scripts/build.sh or set OSTREL_RENDER" >&2
  exit 1
fi
mkdir -p "$out"

# The picture: a four-colour gradient under a soft checkerboard.
oiiotool --pattern fill:topleft=0.95,0.35,0.1:topright=0.1,0.6,0.95:bottomleft=0.2,0.8,0.3:bottomright=0.9,0.85,0.2 \
  640x360 3 --pattern checker:width=80:height=80:color1=0.55,0.55,0.55:color2=1,1,1 640x360 3 --mul \
  -d uint8 -o "$out/picture.png"

"$render" --frames 0-47 --fps 24 --jobs 2 \
  --geometry hex --cell-size 0:120,40:2 --rotation 0:0,47:60 --gap 0:3,40:0 \
  "$out/picture.png" "$out/frame.%04d.png"
echo "frames written to $out/frame.0000.png .. $out/frame.0047.png"
