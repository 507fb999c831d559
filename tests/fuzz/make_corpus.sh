#!/usr/bin/env bash
# Writes the seed corpora under tests/fuzz/corpus/<target>/: small valid files
# of each variant, made with ImageMagick, GraphicsMagick and this program
# (build/quorvel, built first). The files are committed; run this again after
# a reader learns a new variant.
set -euo pipefail
cd "$(dirname "$0")/../.."
exe=${QUORVEL:-build/quorvel}
IM=/usr/bin/convert
c=tests/fuzz/corpus
rm -rf "$c"
mkdir -p "$c"/{raw,bmp,pcx,tga,tiff,jpeg,fit}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$IM -size 13x7 gradient:red-blue "$tmp/rgb.ppm"
$IM -seed 4 -size 9x5 plasma:fractal "$tmp/plasma.ppm"
$IM -size 11x6 gradient:black-white -colorspace Gray "$tmp/grey.pgm"

# BMP: 24-bit and 8-bit, 40- and 124-byte headers, bottom-up and top-down.
$IM "$tmp/rgb.ppm" BMP3:"$c/bmp/im-24-v3.bmp"
$IM "$tmp/rgb.ppm" "$c/bmp/im-24-v5.bmp"
$IM "$tmp/plasma.ppm" -type palette BMP3:"$c/bmp/im-8-v3.bmp"
$IM "$tmp/plasma.ppm" -type palette "$c/bmp/im-8-v5.bmp"
$IM "$tmp/rgb.ppm" -flip BMP3:- | python3 -c '
import sys, struct
d = bytearray(sys.stdin.buffer.read())
h = struct.unpack_from("<i", d, 22)[0]
struct.pack_into("<i", d, 22, -h)
sys.stdout.buffer.write(d)' > "$c/bmp/im-24-topdown.bmp"
gm convert "$tmp/plasma.ppm" "$c/bmp/gm-24.bmp"
ppmtobmp "$tmp/plasma.ppm" > "$c/bmp/netpbm-24.bmp" 2>/dev/null

# PCX: 8-bit palette files with odd and even widths, and grey.
$IM "$tmp/plasma.ppm" -type palette "$c/pcx/im-palette.pcx"
$IM "$tmp/grey.pgm" -type palette "$c/pcx/im-grey.pcx"
gm convert "$tmp/rgb.ppm" -colors 16 "$c/pcx/gm-palette.pcx"

# TGA: uncompressed 24-bit, both row orders.
gm convert "$tmp/rgb.ppm" "$c/tga/gm-24.tga"
$IM "$tmp/plasma.ppm" -compress none "$c/tga/im-24.tga"
ppmtotga -rgb -norle "$tmp/plasma.ppm" > "$c/tga/netpbm-24.tga" 2>/dev/null || true

# TIFF: uncompressed RGB, both byte orders, one strip and many.
$IM "$tmp/rgb.ppm" -compress none -endian LSB "$c/tiff/im-lsb.tif"
$IM "$tmp/rgb.ppm" -compress none -endian MSB "$c/tiff/im-msb.tif"
$IM "$tmp/plasma.ppm" -compress none -define tiff:rows-per-strip=2 "$c/tiff/im-strips.tif"
gm convert "$tmp/plasma.ppm" -compress None "$c/tiff/gm.tif"

# JPEG: baseline colour and grey, progressive, 4:4:4.
$IM "$tmp/rgb.ppm" -quality 80 "$c/jpeg/im-420.jpg"
$IM "$tmp/plasma.ppm" -sampling-factor 1x1 "$c/jpeg/im-444.jpg"
$IM "$tmp/grey.pgm" "$c/jpeg/im-grey.jpg"
$IM "$tmp/plasma.ppm" -interlace Plane "$c/jpeg/im-progressive.jpg"
cjpeg -arithmetic "$tmp/plasma.ppm" > "$c/jpeg/cjpeg-arithmetic.jpg" 2>/dev/null || true

# RAW: three planes and one, with their size records.
python3 - "$c/raw" <<'PY'
import sys, struct
out = sys.argv[1]
w, h = 5, 3
with open(f"{out}/rgb.raw", "wb") as f:
    f.write(bytes((i * 17) & 255 for i in range(3 * w * h)) + struct.pack("<HH", w, h))
with open(f"{out}/grey.raw", "wb") as f:
    f.write(bytes((i * 29) & 255 for i in range(w * h)) + struct.pack("<HH", w, h))
# The fuzz target reads a first byte with bit 0 set as "size given": 3 x 2.
with open(f"{out}/given-size.raw", "wb") as f:
    f.write(bytes([1, 2, 1]) + bytes(range(18)))
PY

# This program's own files, when it is built.
if [ -x "$exe" ]; then
  python3 - "$tmp" <<'PY'
import sys, struct
t = sys.argv[1]
w, h = 10, 6
with open(f"{t}/src.raw", "wb") as f:
    f.write(bytes((x * 25 + y * 40 + p * 80) & 255 for p in range(3) for y in range(h) for x in range(w)) + struct.pack("<HH", w, h))
with open(f"{t}/src.gry", "wb") as f:
    f.write(bytes((x * 25 + y * 9) & 255 for y in range(h) for x in range(w)) + struct.pack("<HH", w, h))
PY
  for fmt in bmp:bmp pcx:pcx tga:tga tif:tiff jpg:jpeg; do
    ext=${fmt%%:*} dir=${fmt#*:}
    "$exe" "$tmp/src.raw" "$c/$dir/quorvel-rgb.$ext" /H10 /V6 >/dev/null 2>&1 || true
    "$exe" "$tmp/src.gry" "$c/$dir/quorvel-grey.$ext" /H10 /V6 >/dev/null 2>&1 || true
  done
  # A palette picture: our PCX read back is IMG_PAL; write it as 8-bit BMP.
  "$exe" "$c/pcx/quorvel-rgb.pcx" "$c/bmp/quorvel-palette.bmp" /H10 /V6 >/dev/null 2>&1 || true
fi

# The fit target: nine option bytes (input format, output format, frame
# width and height, flags, shadow, colour) before each file.
i=0
for f in "$c"/raw/rgb.raw "$c"/bmp/im-24-v3.bmp "$c"/bmp/im-8-v3.bmp "$c"/pcx/im-palette.pcx \
         "$c"/tga/gm-24.tga "$c"/tiff/im-strips.tif "$c"/jpeg/im-grey.jpg "$c"/jpeg/im-420.jpg; do
  case "$f" in
    *.raw) fi=0 ;; *.bmp) fi=1 ;; *.pcx) fi=2 ;; *.tga) fi=3 ;; *.tif) fi=4 ;; *.jpg) fi=5 ;;
  esac
  fo=$(( (i * 5 + 1) % 6 ))
  flags=$(( i % 8 ))
  printf "\\x$(printf %02x $fi)\\x$(printf %02x $fo)\\x$(printf %02x $((20 + i)))\\x$(printf %02x $((15 + 2 * i)))\\x$(printf %02x $flags)\\x$(printf %02x $(( (i * 3) % 7 )))\\x10\\x20\\x30" > "$c/fit/seed-$i"
  cat "$f" >> "$c/fit/seed-$i"
  i=$((i + 1))
done
find "$c" -type f -empty -delete
du -sh "$c"; find "$c" -type f | wc -l
