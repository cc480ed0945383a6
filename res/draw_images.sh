#!/usr/bin/env bash
# Draws the product picture (240 x 92) and the application icon (48, 32, 16)
# that are kept beside this script. Needs ImageMagick and awk; run it only to
# change the pictures.
set -euo pipefail
cd "$(dirname "$0")"

font=DejaVu-Sans-Bold

# An arc as short line segments: centre x, y, radius, from and to angle
# (degrees, clockwise from the right).
arc() {
  awk -v cx="$1" -v cy="$2" -v r="$3" -v a0="$4" -v a1="$5" 'BEGIN {
    pi = atan2(0, -1); n = 32
    for (i = 0; i < n; i++) {
      a = (a0 + (a1 - a0) * i / n) * pi / 180; b = (a0 + (a1 - a0) * (i + 1) / n) * pi / 180
      printf("line %.2f,%.2f %.2f,%.2f ", cx + r * cos(a), cy + r * sin(a), cx + r * cos(b), cy + r * sin(b))
    }
  }'
}

# Product picture: the detector from the front, on a light ground.
convert -size 240x92 gradient:'#f4f6f8'-'#c9d0d8' \
  -fill '#9aa3ad' -draw 'roundrectangle 22,22 222,82 14,14' \
  -fill '#262a31' -draw 'roundrectangle 18,16 218,76 14,14' \
  -fill '#3a404a' -draw 'roundrectangle 22,20 214,34 8,8' \
  -fill '#05080a' -draw 'roundrectangle 64,38 172,68 4,4' \
  -fill '#58e0ff' -font "$font" -pointsize 17 -draw "text 76,60 'N30 VEX'" \
  -fill '#c5ccd4' -font "$font" -pointsize 8 -draw "text 92,31 'KARNELLE'" \
  -stroke '#ff6b3d' -strokewidth 2.5 \
  -draw "stroke-linecap round $(arc 40 58 9 215 325) $(arc 40 58 16 215 325)" \
  -stroke none -fill '#ff6b3d' -draw 'circle 40,58 40,61' \
  -fill '#565e6a' -draw 'circle 190,46 190,52' -draw 'circle 190,64 190,69' \
  -type TrueColor -depth 8 PNG24:product.png

# Icon: radar waves from a point, on a blue tile.
for size in 48 32 16; do
  convert -size 192x192 xc:none \
    -fill '#1f5fbf' -draw 'roundrectangle 8,8 184,184 36,36' \
    -stroke white -strokewidth 16 \
    -draw "stroke-linecap round $(arc 56 136 46 270 360) $(arc 56 136 92 270 360)" \
    -stroke none -fill '#ffb020' -draw 'circle 56,136 56,154' \
    -resize "${size}x${size}" PNG32:"quorvan-${size}.png"
done
