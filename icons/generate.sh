#!/usr/bin/env bash
# Produces the program's icon files from icon.svg; the results are committed, so this runs
# only when the drawing changes. Needs rsvg-convert (librsvg2-bin), ImageMagick and
# png2icns (icnsutils).
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
im=/usr/bin/convert
[ -x "$im" ] || im=convert
for size in 16 32 48 128 256 512; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "$tmp/$size.png"
  # Plain 8-bit RGBA, no metadata: the same bytes on every run.
  "$im" "$tmp/$size.png" -strip -define png:color-type=6 -define png:bit-depth=8 "PNG32:$tmp/$size-rgba.png"
done
cp "$tmp/16-rgba.png" 16x16.png
cp "$tmp/32-rgba.png" 32x32.png
cp "$tmp/128-rgba.png" 128x128.png
cp "$tmp/256-rgba.png" 128x128@2x.png
# Windows: 16, 32 and 128 pixels as 32-bit bitmaps, 256 as PNG (ImageMagick stores 256 as PNG).
"$im" "$tmp/16-rgba.png" "$tmp/32-rgba.png" "$tmp/128-rgba.png" "$tmp/256-rgba.png" icon.ico
png2icns icon.icns "$tmp/16-rgba.png" "$tmp/32-rgba.png" "$tmp/128-rgba.png" "$tmp/256-rgba.png" "$tmp/512-rgba.png" >/dev/null
