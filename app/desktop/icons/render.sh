#!/bin/sh
# Renders the application icon's PNG sizes from dorv-twitter.svg (needs rsvg-convert, librsvg2-bin).
# The PNGs are kept in the tree, so building needs no SVG renderer; run this after changing the SVG.
set -eu
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" dorv-twitter.svg -o "dorv-twitter-$size.png"
done
