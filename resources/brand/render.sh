#!/usr/bin/env bash
# Renders the brand PNGs from their SVG sources. The PNGs are committed, so
# this only runs after an SVG changes (needs rsvg-convert from librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" Kestrun.svg -o "AppIcon$size.png"
done
rsvg-convert -w 512 -h 512 Kestrun.svg -o KestrunApple.png
rsvg-convert -w 128 -h 128 BrindleWick.svg -o BrindleWick.png
