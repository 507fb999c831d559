#!/usr/bin/env bash
# Writes the seed corpora under tests/fuzz/corpus/<target>/: small valid files
# of each variant, made with ImageMagick, GraphicsMagick and this program
# (build/quorvel, built first). The files are committed; run this again after
# a reader learns a new variant. Files named regression-* are inputs that
# once broke something; they are kept as they are.
set -euo pipefail
cd "$(dirname "$0")/../.."
exe=$(realpath "${QUORVEL:-build/quorvel}" 2>/dev/null || true)
IM=/usr/bin/convert
c=tests/fuzz/corpus
# Regression files (inputs that once broke a reader) are kept; every seed is
# made afresh.
mkdir -p "$c"/{raw,bmp,pcx,tga,tiff,jpeg,fit,exif,webp,heif,jxl,gif,pnm}
find "$c" -type f ! -name 'regression-*' -delete
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

$IM -size 13x7 gradient:red-blue "$tmp/rgb.ppm"
$IM -seed 4 -size 9x5 plasma:fractal "$tmp/plasma.ppm"
$IM -size 11x6 gradient:black-white -colorspace Gray "$tmp/grey.pgm"

# BMP: 24-bit and 8-bit, 40- and 124-byte headers, bottom-up and top-down,
# and an RLE file (refused, but close to what is read).
$IM "$tmp/rgb.ppm" BMP3:"$c/bmp/im-24-v3.bmp"
$IM "$tmp/rgb.ppm" "$c/bmp/im-24-v5.bmp"
$IM "$tmp/plasma.ppm" -type palette -compress none BMP3:"$c/bmp/im-8-v3.bmp"
$IM "$tmp/plasma.ppm" -type palette -compress none "$c/bmp/im-8-v5.bmp"
$IM "$tmp/plasma.ppm" -type palette BMP3:"$c/bmp/im-8-rle.bmp"
$IM "$tmp/rgb.ppm" -flip BMP3:- | python3 -c '
import sys, struct
d = bytearray(sys.stdin.buffer.read())
h = struct.unpack_from("<i", d, 22)[0]
struct.pack_into("<i", d, 22, -h)
sys.stdout.buffer.write(d)' > "$c/bmp/im-24-topdown.bmp"
gm convert "$tmp/plasma.ppm" "$c/bmp/gm-24.bmp"
ppmtobmp "$tmp/plasma.ppm" > "$c/bmp/netpbm-24.bmp" 2>/dev/null
# The other BMP variants: 1 and 4 bits, 16 bits 5-6-5 by bit fields, 32
# bits with alpha, the 12-byte OS/2 header; crafted below: RLE4 with delta
# and end-of-row codes, plain 16-bit 5-5-5, 32 bits with ALPHABITFIELDS.
$IM "$tmp/plasma.ppm" -monochrome BMP3:"$c/bmp/im-1.bmp"
$IM "$tmp/plasma.ppm" -colors 16 -type palette -compress none BMP3:"$c/bmp/im-4.bmp"
$IM "$tmp/plasma.ppm" -define bmp:subtype=RGB565 "$c/bmp/im-16-565.bmp"
$IM "$tmp/rgb.ppm" -alpha set -channel A -fx 'i/w' "$c/bmp/im-32-alpha.bmp"
$IM "$tmp/plasma.ppm" -type palette BMP2:"$c/bmp/im-os2.bmp"
python3 - "$c/bmp" <<'PY'
import struct, sys
out = sys.argv[1]
def bmp(name, w, h, bits, comp, table, pixels, extra=b""):
    off = 14 + 40 + len(extra) + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, comp, len(pixels), 2835, 2835, len(table) // 4, 0)
    data = b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + info + extra + table + pixels
    open(f"{out}/{name}", "wb").write(data)
table16 = b"".join(bytes((16 * j, 255 - 16 * j, 8 * j, 0)) for j in range(16))
# 8 x 4: a run, a literal run, a delta, end of row, end of picture.
bmp("crafted-rle4.bmp", 8, 4, 4, 2, table16,
    bytes([4, 0x12, 0, 4, 0x34, 0x56, 0, 0, 0, 2, 2, 1, 3, 0x78, 0, 0, 8, 0x9A, 0, 1]))
bmp("crafted-16-555.bmp", 3, 2, 16, 0, b"",
    struct.pack("<3H2x3H2x", 0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0421, 0x4210))
bmp("crafted-32-alphabitfields.bmp", 2, 2, 32, 6, b"",
    struct.pack("<4I", 0xFF0000FF, 0x80FF0000, 0x4000FF00, 0x00000000),
    struct.pack("<4I", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000))
PY

# PCX: 8-bit palette files with odd and even widths, and grey.
$IM "$tmp/plasma.ppm" -type palette "$c/pcx/im-palette.pcx"
$IM "$tmp/grey.pgm" -type palette "$c/pcx/im-grey.pcx"
gm convert "$tmp/rgb.ppm" -colors 16 "$c/pcx/gm-palette.pcx"

# TGA: uncompressed 24-bit, both row orders.
gm convert "$tmp/rgb.ppm" "$c/tga/gm-24.tga"
$IM "$tmp/plasma.ppm" -compress none "$c/tga/im-24.tga"
ppmtotga -rgb -norle "$tmp/plasma.ppm" > "$c/tga/netpbm-24.tga" 2>/dev/null || true

# TGA and PCX: every other variant the readers know, small and made here
# byte by byte: colour maps of 15 to 32 bits (one with a first index and one
# with alpha), grey with and without alpha, 15-, 16- and 32-bit true colour,
# run-length coding with runs across rows, both origin bits; PCX of 1, 2 and
# 4 bits, EGA planes, 24 and 32 bits.
python3 - "$c" <<'PY'
import struct, sys
c = sys.argv[1]
def tga(name, image_type, depth, w, h, pixels, desc=0x20, cmap=b"", cmap_len=0, cmap_bits=0, cmap_first=0):
    head = struct.pack("<BBBHHBHHHHBB", 0, 1 if cmap_len else 0, image_type, cmap_first, cmap_len, cmap_bits,
                       0, 0, w, h, depth, desc)
    open(f"{c}/tga/{name}", "wb").write(head + cmap + pixels)
def rle(pixels, size, run=3):
    # Alternating run and raw packets, the runs crossing row ends.
    out, i, n = b"", 0, len(pixels) // size
    while i < n:
        k = min(run, n - i)
        out += bytes([0x80 | (k - 1)]) + pixels[i * size:(i + 1) * size]
        i += k
        k = min(2, n - i)
        if k:
            out += bytes([k - 1]) + pixels[i * size:(i + k) * size]
            i += k
    return out
w, h = 5, 3
idx = bytes((x * 3 + y * 5) % 7 for y in range(h) for x in range(w))
map24 = bytes(v for k in range(7) for v in (k * 30, 200 - k * 20, k * 11))
map16 = b"".join(struct.pack("<H", (k * 4) << 10 | (31 - k * 3) << 5 | k) for k in range(7))
map32 = b"".join(bytes([k * 30, 200 - k * 20, k * 11, k * 40]) for k in range(7))
tga("cm8-map24.tga", 1, 8, w, h, idx, cmap=map24, cmap_len=7, cmap_bits=24)
tga("cm8-map16-first-2-rle.tga", 9, 8, w, h, rle(bytes(v + 2 for v in idx), 1), desc=0, cmap=map16,
    cmap_len=7, cmap_bits=16, cmap_first=2)
tga("cm8-map15-right-first.tga", 1, 8, w, h, idx, desc=0x30, cmap=map16, cmap_len=7, cmap_bits=15)
tga("cm8-map32-alpha.tga", 1, 8, w, h, idx, desc=0x28, cmap=map32, cmap_len=7, cmap_bits=32)
grey = bytes((x * 50 + y * 20) & 255 for y in range(h) for x in range(w))
tga("grey8.tga", 3, 8, w, h, grey, desc=0)
tga("grey8-rle.tga", 11, 8, w, h, rle(grey, 1), desc=0x20)
la = bytes(v for g in grey for v in (g, 255 - g))
tga("grey16-alpha-rle.tga", 11, 16, w, h, rle(la, 2), desc=0x28)
tga("grey16-alpha.tga", 3, 16, w, h, la, desc=0x08)
rgb15 = b"".join(struct.pack("<H", (x * 6) << 10 | (y * 9) << 5 | (x + y) * 3) for y in range(h) for x in range(w))
tga("rgb15.tga", 2, 15, w, h, rgb15, desc=0)
tga("rgb16-rle-right-first.tga", 10, 16, w, h, rle(rgb15, 2), desc=0x10)
bgra = bytes(v for y in range(h) for x in range(w) for v in (x * 40, y * 70, 90, (x * 60 + y * 30) & 255))
tga("rgb32-alpha.tga", 2, 32, w, h, bgra, desc=0x08)
tga("rgb32-rle-top-right.tga", 10, 32, w, h, rle(bgra, 4), desc=0x38)
tga("rgb32-alpha-zero.tga", 2, 32, w, h, bytes(v if i % 4 != 3 else 0 for i, v in enumerate(bgra)), desc=0x00)
bgr = bytes(v for y in range(h) for x in range(w) for v in (x * 40, y * 70, 90))
tga("rgb24-rle-bottom-right.tga", 10, 24, w, h, rle(bgr, 3), desc=0x10)

def pcx(name, bits, planes, w, h, bpl, lines, colours=bytes(48)):
    head = struct.pack("<BBBBHHHHHH", 10, 5, 1, bits, 0, 0, w - 1, h - 1, 72, 72) + colours
    head += struct.pack("<BBHH", 0, planes, bpl, 1) + bytes(58)
    data = b""
    for line in lines:
        i = 0
        while i < len(line):
            k = 1
            while i + k < len(line) and k < 63 and line[i + k] == line[i]:
                k += 1
            if k > 1 or line[i] >= 0xC0:
                data += bytes([0xC0 | k, line[i]])
            else:
                data += bytes([line[i]])
            i += k
    open(f"{c}/pcx/{name}", "wb").write(head + data)
ega = bytes(v for k in range(16) for v in (k * 16, 255 - k * 16, (k * 85) & 255))
w, h = 13, 4
def packed(vals, bits):
    out, acc, n = [], 0, 0
    for v in vals:
        acc, n = (acc << bits) | v, n + bits
        if n == 8:
            out.append(acc); acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return out
def row(y, levels):
    return [(x + y) % levels for x in range(w)]
def even(b):
    return b + [0] * (len(b) % 2)
pcx("mono.pcx", 1, 1, w, h, 2, [even(packed(row(y, 2), 1)) for y in range(h)])
pcx("cga-2-bits.pcx", 2, 1, w, h, 4, [even(packed(row(y, 4), 2)) for y in range(h)], ega)
pcx("four-bits.pcx", 4, 1, w, h, 8, [even(packed(row(y, 16), 4)) for y in range(h)], ega)
def planes(vals, n):
    out = []
    for k in range(n):
        out += even(packed([(v >> k) & 1 for v in vals], 1))
    return out
pcx("ega-4-planes.pcx", 1, 4, w, h, 2, [planes(row(y, 16), 4) for y in range(h)], ega)
pcx("ega-3-planes.pcx", 1, 3, w, h, 2, [planes(row(y, 8), 3) for y in range(h)], ega)
def rgb_line(y, n, bpl):
    out = []
    for k in range(n):
        out += [(x * 19 + y * 7 + k * 60) & 255 if k < 3 else (x * 40) & 255 for x in range(w)] + [0] * (bpl - w)
    return out
pcx("rgb-3-planes.pcx", 8, 3, w, h, 14, [rgb_line(y, 3, 14) for y in range(h)])
pcx("rgba-4-planes.pcx", 8, 4, w, h, 14, [rgb_line(y, 4, 14) for y in range(h)])
PY

# TIFF: uncompressed RGB, both byte orders, one strip and many.
$IM "$tmp/rgb.ppm" -depth 8 -compress none -endian LSB "$c/tiff/im-lsb.tif"
$IM "$tmp/rgb.ppm" -depth 8 -compress none -endian MSB "$c/tiff/im-msb.tif"
$IM "$tmp/plasma.ppm" -depth 8 -compress none -define tiff:rows-per-strip=2 "$c/tiff/im-strips.tif"
gm convert "$tmp/plasma.ppm" -depth 8 -compress None "$c/tiff/gm.tif"
# TIFF through libtiff: compressions, tiles, planes, sample sizes, colour
# models, an orientation.
t=$c/tiff
tiffcp -c lzw:2 "$t/im-lsb.tif" "$t/libtiff-lzw-predictor.tif"
tiffcp -c zip -p separate "$t/im-msb.tif" "$t/libtiff-zip-planes.tif"
tiffcp -c packbits -t -w 16 -l 16 "$t/im-strips.tif" "$t/libtiff-packbits-tiles.tif"
tiffcp -c jpeg:90 -r 16 "$t/im-lsb.tif" "$t/libtiff-jpeg-ycbcr.tif"
tiffcp -c lzw "$t/im-lsb.tif" "$t/libtiff-turned.tif" && tiffset -s 274 6 "$t/libtiff-turned.tif"
$IM "$tmp/grey.pgm" -depth 16 -compress lzw "$t/im-grey16-lzw.tif"
$IM "$tmp/grey.pgm" -monochrome -compress group4 "$t/im-bilevel-g4.tif"
$IM "$tmp/grey.pgm" -depth 4 -compress none "$t/im-grey4.tif"
$IM "$tmp/plasma.ppm" -colors 12 -type palette -compress lzw "$t/im-palette-lzw.tif"
$IM "$tmp/rgb.ppm" -alpha set -channel A -evaluate set 50% +channel -compress zip "$t/im-rgba-zip.tif"
$IM "$tmp/plasma.ppm" -colorspace CMYK -compress lzw "$t/im-cmyk-lzw.tif"

# JPEG: baseline colour and grey, progressive, 4:4:4.
$IM "$tmp/rgb.ppm" -quality 80 "$c/jpeg/im-420.jpg"
$IM "$tmp/plasma.ppm" -sampling-factor 1x1 "$c/jpeg/im-444.jpg"
$IM "$tmp/grey.pgm" "$c/jpeg/im-grey.jpg"
$IM "$tmp/plasma.ppm" -interlace Plane "$c/jpeg/im-progressive.jpg"
cjpeg -arithmetic "$tmp/plasma.ppm" > "$c/jpeg/cjpeg-arithmetic.jpg" 2>/dev/null || true

# PNG: every colour type, 16-bit, interlaced, palette with transparency.
mkdir -p "$c/png"
$IM "$tmp/plasma.ppm" -strip PNG24:"$c/png/im-rgb.png"
$IM "$tmp/grey.pgm" -strip "$c/png/im-grey.png"
$IM "$tmp/plasma.ppm" -strip -colors 12 PNG8:"$c/png/im-palette.png"
$IM "$tmp/plasma.ppm" -strip -alpha set -channel A -evaluate set 40% +channel PNG32:"$c/png/im-rgba.png"
$IM "$tmp/rgb.ppm" -strip -depth 16 PNG48:"$c/png/im-rgb16.png"
$IM "$tmp/plasma.ppm" -strip -interlace PNG "$c/png/im-interlaced.png"
gm convert "$tmp/grey.pgm" -depth 16 "$c/png/gm-grey16.png"
python3 - "$c/png" "$tmp/plasma.ppm" <<'PY'
import sys
from PIL import Image
out, src = sys.argv[1], sys.argv[2]
im = Image.open(src)
im.convert("LA").save(f"{out}/pillow-grey-alpha.png")
im.convert("L").convert("1").save(f"{out}/pillow-1bit.png")
p = im.quantize(4)
p.info["transparency"] = 1
p.save(f"{out}/pillow-palette-trns.png", transparency=1, bits=2)
PY

# GIF: global and local colour maps, interlaced, transparent, a frame inside
# a larger screen, an animation, grey.
mkdir -p "$c/gif"
$IM "$tmp/plasma.ppm" -colors 30 "$c/gif/im-palette.gif"
$IM "$tmp/plasma.ppm" -colors 30 -interlace GIF "$c/gif/im-interlaced.gif"
$IM "$tmp/rgb.ppm" -colors 8 -repage 20x12+3+2 "$c/gif/im-frame-in-screen.gif"
$IM -size 9x6 xc:none -fill red -draw "rectangle 1,1 4,4" "$c/gif/im-transparent.gif"
$IM -delay 5 -size 6x4 xc:orange xc:navy -loop 0 "$c/gif/im-animation.gif"
$IM "$tmp/grey.pgm" -colors 6 "$c/gif/im-grey.gif"
python3 - "$c/gif" "$tmp/plasma.ppm" <<'PY'
import sys
from PIL import Image
out, src = sys.argv[1], sys.argv[2]
im = Image.open(src)
im.quantize(16).save(f"{out}/pillow-transparent-index.gif", transparency=2)
a = im.convert("L").convert("RGB")
a.save(f"{out}/pillow-local-maps.gif", save_all=True, append_images=[im.quantize(5).convert("RGB")])
PY

# PNM: plain and raw PBM, PGM, PPM, 16-bit and odd maxvals, PAM of each
# tuple type (the fuzz target reads them all under .ppm).
mkdir -p "$c/pnm"
pnmtoplainpnm "$tmp/rgb.ppm" > "$c/pnm/netpbm-plain.ppm"
cp "$tmp/rgb.ppm" "$c/pnm/im-raw.ppm"
cp "$tmp/grey.pgm" "$c/pnm/im-raw.pgm"
pnmtoplainpnm "$tmp/grey.pgm" > "$c/pnm/netpbm-plain.pgm"
pgmtopbm "$tmp/grey.pgm" > "$c/pnm/netpbm-raw.pbm" 2>/dev/null
pnmtoplainpnm "$c/pnm/netpbm-raw.pbm" > "$c/pnm/netpbm-plain.pbm"
pnmdepth 65535 "$tmp/plasma.ppm" > "$c/pnm/netpbm-16bit.ppm"
pnmdepth 1000 "$tmp/grey.pgm" > "$c/pnm/netpbm-maxval-1000.pgm"
pnmdepth 7 "$tmp/plasma.ppm" > "$c/pnm/netpbm-maxval-7.ppm"
pamtopam < "$tmp/plasma.ppm" > "$c/pnm/netpbm-rgb.pam"
pamtopam < "$tmp/grey.pgm" > "$c/pnm/netpbm-grayscale.pam"
pamtopam < "$c/pnm/netpbm-raw.pbm" > "$c/pnm/netpbm-blackandwhite.pam"
$IM "$tmp/plasma.ppm" -alpha set -channel A -fx 'i/w' +channel "$c/pnm/im-rgb-alpha.pam"
$IM "$tmp/grey.pgm" -alpha set -channel A -fx 'j/h' +channel "$c/pnm/im-grey-alpha.pam"

# RAW: three planes and one, with their size records.
python3 - "$c/raw" <<'PY'
import sys, struct
out = sys.argv[1]
w, h = 5, 3
with open(f"{out}/rgb.raw", "wb") as f:
    f.write(bytes((i * 17) & 255 for i in range(3 * w * h)) + struct.pack("<HH", w, h))
with open(f"{out}/grey.raw", "wb") as f:
    f.write(bytes((i * 29) & 255 for i in range(w * h)) + struct.pack("<HH", w, h))
# The fuzz target reads a first byte with bit 0 set as "size given": 3 x 2
# in one byte each, then 4 x 3 and a width of 0 (not given) in 16 bits.
with open(f"{out}/given-size.raw", "wb") as f:
    f.write(bytes([1, 2, 1]) + bytes(range(18)))
with open(f"{out}/given-size-16bit.raw", "wb") as f:
    f.write(bytes([3]) + struct.pack("<hh", 4, 3) + bytes(range(12)))
with open(f"{out}/given-width-zero.raw", "wb") as f:
    f.write(bytes([3]) + struct.pack("<hh", 0, 3) + bytes(range(15)) + struct.pack("<HH", 5, 3))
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
  # The program takes a name that begins with a slash for an option, so it
  # runs inside the scratch folder on relative names.
  run() { (cd "$tmp" && "$exe" "$@" >/dev/null 2>&1) || true; }
  for fmt in bmp:bmp pcx:pcx tga:tga tif:tiff jpg:jpeg; do
    ext=${fmt%%:*} dir=${fmt#*:}
    run src.raw "quorvel-rgb.$ext" /H10 /V6
    run src.gry "quorvel-grey.$ext" /H10 /V6
    for f in "$tmp"/quorvel-rgb."$ext" "$tmp"/quorvel-grey."$ext"; do
      [ -f "$f" ] && mv "$f" "$c/$dir/"
    done
  done
  # A palette picture: our PCX read back is IMG_PAL; write it as 8-bit BMP.
  if [ -f "$c/pcx/quorvel-rgb.pcx" ]; then
    cp "$c/pcx/quorvel-rgb.pcx" "$tmp/palette.pcx"
    run palette.pcx quorvel-palette.bmp /H10 /V6
    [ -f "$tmp/quorvel-palette.bmp" ] && mv "$tmp/quorvel-palette.bmp" "$c/bmp/"
  fi
fi

# The fit target: fourteen option bytes (see tests/fuzz/fuzz_fit.cpp), then
# an optional background picture, then the input file.
python3 - "$c" <<'PY'
import os, struct, sys
c = sys.argv[1]
ext = {".raw": 0, ".bmp": 1, ".pcx": 2, ".tga": 3, ".tif": 4, ".jpg": 5}
def read(p):
    p = os.path.join(c, p)
    return open(p, "rb").read() if os.path.exists(p) else None
def seed(name, src, out_fmt, w, h, flags, shadow=0, colour=(16, 32, 48), back=None, xy=(1, 1)):
    data = read(src)
    if data is None:
        return
    bdata = read(back) if back else b""
    if bdata is None:
        return
    bfmt = ext[os.path.splitext(back)[1].replace(".tiff", ".tif")] if back else 0
    head = bytes([ext[os.path.splitext(src)[1]], out_fmt, w, h, flags, shadow & 255, *colour,
                  bfmt]) + struct.pack("<H", len(bdata)) + bytes([xy[0] - 1, xy[1] - 1])
    with open(os.path.join(c, "fit", name), "wb") as f:
        f.write(head + bdata + data)
# Frame sides: byte % 64 + 1, or 64 + 3 * byte with flag 32.
seed("raw-plain-to-bmp", "raw/rgb.raw", 1, 19, 14, 0)
seed("bmp24-zoom-shadow-to-pcx", "bmp/im-24-v3.bmp", 2, 20, 17, 1, shadow=3)
seed("bmp8-fill-to-tga", "bmp/im-8-v3.bmp", 3, 21, 19, 2)
seed("pcx-zoom-self-background", "pcx/im-palette.pcx", 4, 22, 21, 1 | 4 | 8)
seed("tga-both-zooms-to-jpg", "tga/gm-24.tga", 5, 23, 23, 1 | 2, shadow=-2)
seed("tiff-background-jpeg", "tiff/im-strips.tif", 0, 24, 25, 1 | 4, shadow=4, back="jpeg/im-420.jpg")
seed("jpeg-grey-background-shadow", "jpeg/im-grey.jpg", 1, 25, 27, 4, shadow=-5, back="jpeg/im-grey.jpg")
seed("jpeg-to-raw-large-frame", "jpeg/im-420.jpg", 0, 0, 1, 1 | 32, shadow=7)
seed("raw-given-size-to-tif", "raw/given-size.raw", 4, 9, 9, 1 | 16, xy=(3, 2))
seed("unchanged-size-conversion", "tiff/im-lsb.tif", 2, 12, 6, 0)
seed("bmp-background-tga", "bmp/quorvel-rgb.bmp", 3, 30, 30, 4, shadow=2, back="tga/quorvel-rgb.tga")
# Palette and grey frames into every writer that treats them apart.
seed("pcx-palette-to-raw", "pcx/quorvel-rgb.pcx", 0, 17, 9, 0, shadow=1)
seed("bmp8-palette-to-bmp", "bmp/quorvel-palette.bmp", 1, 14, 12, 1)
seed("jpeg-grey-to-bmp", "jpeg/quorvel-grey.jpg", 1, 15, 5, 2, shadow=3)
seed("jpeg-grey-to-raw-self-background", "jpeg/im-grey.jpg", 0, 16, 16, 1 | 4 | 8, shadow=-1)
PY
# Exif: APP1 payloads in both byte orders, the orientation among other
# entries, as an SLONG, and behind a directory further on; and JPEG files
# that carry them (CMYK too), for the jpeg target.
python3 - "$c" <<'PY'
import os, struct, sys
c = sys.argv[1]
def block(little, entries, ifd=8):
    e = "<" if little else ">"
    out = (b"II" if little else b"MM") + struct.pack(e + "HI", 42, ifd)
    out = out.ljust(ifd, b"\0") + struct.pack(e + "H", len(entries))
    for tag, typ, count, value in entries:
        field = struct.pack(e + "HH", value, 0) if typ == 3 else struct.pack(e + "I", value)
        out += struct.pack(e + "HHI", tag, typ, count) + field
    return b"Exif\0\0" + out + struct.pack(e + "I", 0)
others = [(0x010F, 2, 6, 200), (0x0110, 2, 20, 210)]
seeds = {
    "ii-orientation-6": block(True, others + [(0x0112, 3, 1, 6)]),
    "mm-orientation-8": block(False, others + [(0x0112, 3, 1, 8)]),
    "ii-slong-5": block(True, [(0x0112, 9, 1, 5)]),
    "mm-far-directory-3": block(False, [(0x0112, 3, 1, 3)], 120),
}
for name, data in seeds.items():
    with open(os.path.join(c, "exif", name), "wb") as f:
        f.write(data)
def with_app1(jpeg, payload):
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + jpeg[2:]
for src, name, payload in (("im-420.jpg", "exif-orientation-6.jpg", seeds["ii-orientation-6"]),
                           ("im-progressive.jpg", "exif-orientation-8-progressive.jpg", seeds["mm-orientation-8"])):
    with open(os.path.join(c, "jpeg", src), "rb") as f:
        jpeg = f.read()
    with open(os.path.join(c, "jpeg", name), "wb") as f:
        f.write(with_app1(jpeg, payload))
PY
$IM "$tmp/plasma.ppm" -colorspace CMYK -define jpeg:colorspace=4 "$c/jpeg/im-cmyk.jpg"
$IM "$tmp/plasma.ppm" -colorspace CMYK "$c/jpeg/im-ycck.jpg"

# WebP, HEIF (HEIC and AVIF, one reader) and JPEG XL, by their reference
# encoders: lossy and lossless, alpha, an animation, 10 bits, a grid-free
# AVIF with alpha, a rotated HEIF (its pixi property turned into irot).
$IM "$tmp/plasma.ppm" -alpha set -channel A -fx 'i/w' +channel "$tmp/alpha.png"
$IM "$tmp/plasma.ppm" "$tmp/plasma.png"
$IM "$tmp/plasma.ppm" -flop "$tmp/flop.png"
$IM "$tmp/grey.pgm" "$tmp/grey.png"
cwebp -quiet -q 60 "$tmp/plasma.png" -o "$c/webp/cwebp-lossy.webp"
cwebp -quiet -lossless "$tmp/plasma.png" -o "$c/webp/cwebp-lossless.webp"
cwebp -quiet -q 60 "$tmp/alpha.png" -o "$c/webp/cwebp-lossy-alpha.webp"
cwebp -quiet -lossless "$tmp/alpha.png" -o "$c/webp/cwebp-lossless-alpha.webp"
img2webp -lossless "$tmp/plasma.png" -lossy "$tmp/flop.png" -o "$c/webp/img2webp-animation.webp" >/dev/null 2>&1
heif-enc -q 50 "$tmp/plasma.png" -o "$c/heif/heif-enc.heic" >/dev/null
heif-enc -q 50 "$tmp/alpha.png" -o "$c/heif/heif-enc-alpha.heic" >/dev/null
avifenc -s 10 "$tmp/plasma.png" "$c/heif/avifenc.avif" >/dev/null
avifenc -s 10 -d 10 "$tmp/alpha.png" "$c/heif/avifenc-10-bit-alpha.avif" >/dev/null
python3 - "$c/heif" <<'PY'
import sys
d = open(f"{sys.argv[1]}/heif-enc.heic", "rb").read()
i = d.find(b"\0\0\0\x10pixi")
if i >= 0:
    open(f"{sys.argv[1]}/heif-enc-irot.heic", "wb").write(d[:i] + b"\0\0\0\x10irot\x01" + bytes(7) + d[i + 16:])
PY
cjxl -d 0 "$tmp/plasma.png" "$c/jxl/cjxl-lossless.jxl" >/dev/null 2>&1
cjxl -d 2 "$tmp/plasma.png" "$c/jxl/cjxl-lossy.jxl" >/dev/null 2>&1
cjxl -d 0 "$tmp/alpha.png" "$c/jxl/cjxl-lossless-alpha.jxl" >/dev/null 2>&1
cjxl -d 0 "$tmp/grey.png" "$c/jxl/cjxl-grey.jxl" >/dev/null 2>&1

find "$c" -type f -empty -delete
du -sh "$c"; find "$c" -type f | wc -l
