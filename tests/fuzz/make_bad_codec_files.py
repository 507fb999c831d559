#!/usr/bin/env python3
"""Writes the crafted bad HEIF, AVIF, WebP and JPEG XL files into tests/fuzz/bad/,
beside those of make_bad_files.py (tests/cli/bad_files_test.cpp runs every file
there through the program). Valid files come from the reference encoders
(heif-enc, avifenc, cwebp, img2webp, ImageMagick) and are then damaged; the
JPEG XL headers are put together bit by bit. Run it again after adding a
case; the files are committed. Every file here is refused."""

import os
import struct
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bad")
MAGICK = "/usr/bin/convert"


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def made(tmp, command, out):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(tmp, out), "rb") as f:
        return f.read()


# ---------------------------------------------------------------- ISO boxes

def boxes(data, start, end, containers, depth=0, found=None):
    """Every box between start and end, nested ones too: (type, offset, size)."""
    if found is None:
        found = []
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        if size < 8:
            break
        found.append((kind, start, size))
        if kind in containers:
            boxes(data, start + 8 + containers[kind], start + size, containers, depth + 1, found)
        start += size
    return found


CONTAINERS = {b"meta": 4, b"iprp": 0, b"ipco": 0, b"iinf": 6}


def find_box(data, kind, nth=0):
    hits = [b for b in boxes(data, 0, len(data), CONTAINERS) if b[0] == kind]
    return hits[nth] if nth < len(hits) else None


def with_ispe(data, width, height, nth=None):
    """The file with every ispe property (or only the nth) claiming a size."""
    out = bytearray(data)
    for i, (kind, at, size) in enumerate(b for b in boxes(data, 0, len(data), CONTAINERS) if b[0] == b"ispe"):
        if nth is None or i == nth:
            struct.pack_into(">II", out, at + 12, width, height)
    return bytes(out)


def heif_files(tmp):
    src = os.path.join(tmp, "src.png")
    alpha = os.path.join(tmp, "alpha.png")
    subprocess.run([MAGICK, "-seed", "3", "-size", "64x48", "plasma:fractal", "-depth", "8", src], check=True)
    subprocess.run([MAGICK, src, "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", alpha], check=True)
    heic = made(tmp, ["heif-enc", "-q", "50", src, "-o", os.path.join(tmp, "f.heic")], "f.heic")
    avif = made(tmp, ["avifenc", "-s", "10", alpha, os.path.join(tmp, "f.avif")], "f.avif")

    # Sizes: beyond libheif's own limit of 32768 a side; within it, but more
    # than 2^28 pixels; and the largest 16-bit sides, on an AVIF.
    write("heif-ispe-huge.heic", with_ispe(heic, 65535, 65535))
    write("heif-ispe-above-pixel-limit.heic", with_ispe(heic, 16385, 16384))
    write("avif-ispe-huge.avif", with_ispe(avif, 0xFFFFFFFF, 0xFFFFFFFF))
    write("heif-ispe-zero.heic", with_ispe(heic, 0, 0))
    # heif-enc writes the picture as a grid of one tile, its descriptor in
    # the idat box: version, flags, rows - 1, columns - 1, output width and
    # height (16 bits each with flags 0).
    idat = find_box(heic, b"idat")
    if idat:
        kind, at, size = idat
        grid = at + 8
        # A grid of 255 x 255 tiles over a canvas of 65535 x 65535, of one
        # tile: the canvas passes every limit, the tiles are not there.
        huge = bytearray(heic)
        struct.pack_into(">BBBBHH", huge, grid, 0, 0, 254, 254, 65535, 65535)
        write("heif-grid-huge.heic", bytes(huge))
        # The same grid where the picture declares the canvas's size.
        write("heif-grid-huge-declared.heic", with_ispe(bytes(huge), 65535, 65535, nth=1))
        # A canvas of 4096 x 4096 (within the limits) declared 64 x 48.
        wide = bytearray(heic)
        struct.pack_into(">BBBBHH", wide, grid, 0, 0, 0, 0, 4096, 4096)
        write("heif-grid-canvas-past-declared.heic", bytes(wide))
        # 64 x 64 tiles of one tile's data: references missing.
        many = bytearray(heic)
        struct.pack_into(">BBBBHH", many, grid, 0, 0, 63, 63, 4096, 3072)
        write("heif-grid-tiles-missing.heic", with_ispe(bytes(many), 4096, 3072, nth=1))
    # The coded data's place past the end of the file.
    iloc = find_box(heic, b"iloc")
    if iloc:
        kind, at, size = iloc
        out = bytearray(heic)
        # Version 0 or 1 with 4-byte offsets and lengths: the first item's
        # first extent offset sits after its item id, reference index and base.
        version = heic[at + 8]
        sizes = heic[at + 12]
        if version in (0, 1) and sizes >> 4 == 4:
            first = at + 16 + 2 + (2 if version == 1 else 0) + 2 + (heic[at + 13] >> 4) + 2
            struct.pack_into(">I", out, first, 0x7FFFFFF0)
            write("heif-extent-past-eof.heic", bytes(out))
    mdat = find_box(heic, b"mdat")
    if mdat:
        write("heif-cut-in-coded-data.heic", heic[:mdat[1] + 24])
    write("heif-cut-in-meta.heic", heic[:120])
    write("heif-ftyp-only.heic", heic[:find_box(heic, b"ftyp")[2]])
    write("heif-empty.heic", b"")
    amdat = find_box(avif, b"mdat")
    if amdat:
        write("avif-cut-in-coded-data.avif", avif[:amdat[1] + 20])
    # A box that claims to be larger than the file.
    meta = find_box(heic, b"meta")
    out = bytearray(heic)
    struct.pack_into(">I", out, meta[1], 0x7FFFFFF0)
    write("heif-meta-size-huge.heic", bytes(out))


# ---------------------------------------------------------------- WebP

def riff(chunks):
    body = b"WEBP" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def vp8x(width, height, flags=0):
    return chunk(b"VP8X", struct.pack("<I", flags) + (width - 1).to_bytes(3, "little") +
                 (height - 1).to_bytes(3, "little"))


def vp8l_header(width, height, alpha=0):
    bits = (width - 1) | (height - 1) << 14 | alpha << 28
    return b"\x2f" + struct.pack("<I", bits)


def webp_files(tmp):
    src = os.path.join(tmp, "w.png")
    subprocess.run([MAGICK, "-seed", "5", "-size", "40x30", "plasma:fractal", "-depth", "8", src], check=True)
    lossy = made(tmp, ["cwebp", "-quiet", "-q", "70", src, "-o", os.path.join(tmp, "l.webp")], "l.webp")
    lossless = made(tmp, ["cwebp", "-quiet", "-lossless", src, "-o", os.path.join(tmp, "ll.webp")], "ll.webp")
    # RIFF sizes: past the end of the file, and shorter than the chunks.
    write("webp-riff-size-bogus.webp", lossy[:4] + struct.pack("<I", 0xFFFFFFF0) + lossy[8:])
    write("webp-riff-size-tiny.webp", lossy[:4] + struct.pack("<I", 4) + lossy[8:])
    write("webp-chunk-size-past-riff.webp", lossy[:16] + struct.pack("<I", 0x7FFFFFF0) + lossy[20:])
    write("webp-cut-in-half.webp", lossless[:len(lossless) // 2])
    write("webp-header-only.webp", lossy[:20])
    write("webp-empty.webp", b"")
    # An extended file whose canvas passes 2^28 pixels (sides of 2^24).
    image = lossless[12:]
    write("webp-canvas-huge.webp", riff([vp8x(1 << 24, 1 << 24), image]))
    # A canvas of 16 x 16 around a 40 x 30 picture.
    write("webp-canvas-smaller-than-picture.webp", riff([vp8x(16, 16), image]))
    # A lossless picture claiming 16384 x 16384 (2^28 pixels, the limit),
    # with ten bytes of data.
    write("webp-lossless-huge-from-ten-bytes.webp",
          riff([chunk(b"VP8L", vp8l_header(16384, 16384, 1) + bytes(10))]))
    # An animation whose canvas passes 2^28 pixels, and one whose frame
    # runs past its canvas.
    anim = chunk(b"ANIM", struct.pack("<IH", 0, 0))
    frame = lambda x, y, w, h: chunk(b"ANMF", (x // 2).to_bytes(3, "little") + (y // 2).to_bytes(3, "little") +
                                     (w - 1).to_bytes(3, "little") + (h - 1).to_bytes(3, "little") +
                                     (100).to_bytes(3, "little") + b"\0" + image)
    write("webp-animation-canvas-huge.webp", riff([vp8x(20000, 20000, 0x02), anim, frame(0, 0, 40, 30)]))
    write("webp-animation-frame-past-canvas.webp", riff([vp8x(32, 32, 0x02), anim, frame(16, 16, 40, 30)]))
    write("webp-animation-no-frames.webp", riff([vp8x(32, 32, 0x02), anim]))
    # An ICC chunk flagged and claimed far longer than the file.
    write("webp-iccp-size-huge.webp", riff([vp8x(40, 30, 0x20)]) + b"ICCP" + struct.pack("<I", 0x7FFFFFF0) +
          bytes(32))


# ---------------------------------------------------------------- JPEG XL

class Bits:
    """Bits written least significant first, as JPEG XL reads them."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, n):
        self.value |= (value & ((1 << n) - 1)) << self.count
        self.count += n
        return self

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8 + 8, "little")


def jxl_size_header(width, height):
    """A codestream: signature, size header (not small, 30-bit sides), then
    the image metadata's all_default bit; the frame that should follow is
    zero bytes."""
    b = Bits().put(0, 1)                          # small: no
    b.put(3, 2).put(height - 1, 30)               # ysize: the 30-bit form
    b.put(0, 3)                                   # ratio: none, xsize follows
    b.put(3, 2).put(width - 1, 30)                # xsize
    b.put(1, 1)                                   # image metadata: all default
    return b"\xff\x0a" + b.bytes()


def jxl_files(tmp):
    src = os.path.join(tmp, "j.png")
    subprocess.run([MAGICK, "-seed", "6", "-size", "40x30", "plasma:fractal", "-depth", "8", src], check=True)
    lossless = made(tmp, ["cjxl", "-d", "0", src, os.path.join(tmp, "j.jxl")], "j.jxl")
    write("jxl-sides-huge.jxl", jxl_size_header(1 << 30, 1 << 30))
    write("jxl-above-pixel-limit.jxl", jxl_size_header(16385, 16384))
    # 2^28 pixels, the limit, with no frame after the header.
    write("jxl-at-pixel-limit-no-frame.jxl", jxl_size_header(16384, 16384) + bytes(64))
    write("jxl-cut-in-half.jxl", lossless[:len(lossless) // 2])
    write("jxl-signature-only.jxl", b"\xff\x0a")
    write("jxl-empty.jxl", b"")
    # The container with a codestream box that claims more than the file.
    box = lambda kind, data: struct.pack(">I", 8 + len(data)) + kind + data
    container = box(b"JXL ", b"\r\n\x87\n") + box(b"ftyp", b"jxl \0\0\0\0jxl ")
    write("jxl-box-size-huge.jxl", container + struct.pack(">I", 0x7FFFFFF0) + b"jxlc" +
          jxl_size_header(64, 64))
    write("jxl-container-without-codestream.jxl", container)


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        heif_files(tmp)
        webp_files(tmp)
        jxl_files(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
