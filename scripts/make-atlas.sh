#!/usr/bin/env bash
# Renders docs/motion-atlas.png from the motion rules themselves, with captions.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host >/dev/null
cmake --build --preset host --target motion_atlas -j2 >/dev/null
raw=$(mktemp --suffix=.png)
trap 'rm -f "$raw"' EXIT
build/host/tools/motion_atlas "$raw" 300
# Panel geometry as the tool lays it out: 4 columns of 200 px with 12 px gaps, rows of 150 + 24.
args=()
for w in 1 2 3 4 5 6 7 8; do
  row=$(((w - 1) / 2))
  for c in 0 1; do
    col=$((((w - 1) % 2) * 2 + c))
    x=$((12 + col * 212))
    y=$((row * 174 + 17))
    k=$((c == 0 ? 0 : 2))
    if ((w >= 7)); then who="window 1's count $k"; else who="count $k"; fi
    args+=(-annotate "+${x}+${y}" "Window $w, $who")
  done
done
convert "$raw" -font DejaVu-Sans -pointsize 12 -fill black "${args[@]}" docs/motion-atlas.png
echo "wrote docs/motion-atlas.png"
