#!/usr/bin/env bash
# Makes docs/smooth/compare.png, the README's picture of the default resize
# against --smooth: a zone plate shrunk into a 288 x 288 frame, and a crop of
# a made-up facade (4608 x 1976: rows of windows, thin bars and glints on
# water, the detail where the default resize shows its jagged edges) fitted
# into the default frame, each shown at twice its size, pixel for pixel.
# Every resize is the program's; ImageMagick only crops, enlarges by pixel
# replication and puts the pieces side by side.
#   docs/smooth/make.sh [build/quorvel]
set -euo pipefail
cd "$(dirname "$0")/../.."
exe=$(realpath "${1:-build/quorvel}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - <<'PY'
import numpy as np
from PIL import Image
n = 1200
y, x = np.mgrid[0:n, 0:n] + 0.5 - n / 2
# Phase pi r^2 / (2 R): 0.5 cycles a pixel at the corners (R away).
v = 127.5 + 127.5 * np.cos(np.pi * (x * x + y * y) / (np.sqrt(2) * n))
Image.fromarray(np.round(v).astype(np.uint8), "L").save("zone.png")
# The facade: a sky gradient, a wall with rows of dark windows whose frames
# are two or three pixels wide, slanted cables, and water of bright glints.
w, h = 4608, 1976
rng = np.random.default_rng(7)
yy, xx = np.mgrid[0:h, 0:w]
img = np.zeros((h, w, 3), np.float64)
img[:] = [150, 180, 215]
img[yy < 1976 * 0.15] = [110, 150, 205]
wall = (yy >= 300) & (yy < 1300)
img[wall] = [205, 190, 165]
win = wall & ((xx % 37) >= 3) & ((xx % 37) < 30) & (((yy - 300) % 53) >= 4) & (((yy - 300) % 53) < 44)
img[win] = [45, 60, 80]
for k in range(12):
    c = (np.abs((yy - 200) - (xx - 400 * k) * 0.21) < 1.2) & (yy < 1300)
    img[c] = [30, 30, 30]
water = yy >= 1300
img[water] = [40, 80, 110]
glint = water & (rng.random((h, w)) < 0.02)
img[glint] = [250, 250, 240]
Image.fromarray(img.astype(np.uint8), "RGB").save("photo.jpg", quality=92)
PY
# The program reads arguments that start with "/" as options: relative names.
"$exe" zone.png zone-plain.png /Z /H288 /V288 >/dev/null 2>&1 || true
"$exe" zone.png zone-smooth.png /Z /H288 /V288 --smooth >/dev/null 2>&1 || true
"$exe" photo.jpg photo-plain.png /Z >/dev/null 2>&1 || true
"$exe" photo.jpg photo-smooth.png /Z --smooth >/dev/null 2>&1 || true
for k in plain smooth; do
  /usr/bin/convert "zone-$k.png" -crop 144x144+0+0 +repage -scale 200% "z-$k.png"
  # The cruise ship and the water below it.
  /usr/bin/convert "photo-$k.png" -crop 224x144+400+230 +repage -scale 200% "p-$k.png"
done
# Left the default resize, right --smooth; the zone plate's corner above,
# the photo below.
/usr/bin/convert \( z-plain.png z-smooth.png -background white -splice 8x0 +append \) \
                 \( p-plain.png p-smooth.png -background white -splice 8x0 +append \) \
                 -background white -splice 0x8 -append -strip \
                 "$OLDPWD/docs/smooth/compare.png"
echo "made docs/smooth/compare.png"
