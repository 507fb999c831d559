#!/usr/bin/env python3
"""Writes the big-claim part of the catalogue of crafted bad files into
tests/fuzz/bad/: small files whose pictures are huge (16384 x 16384, or
1 x 2^28), each holding as much of its picture as its name says. A picture
that loads whole costs what it claims, not what the file holds; the limits of
each, and the reasons, are in tests/cli/bad_files_test.cpp (BIG_CLAIMS).

Only the standard library. The zstd data of the TIFF files is written here
too: a zstd frame of RLE blocks, each block 128 KiB of one byte value (the
zstd tool decodes them; the zstd Python module is not in this Python). The
PNG files go through zlib at level 9. Running it twice writes the same bytes
(with the same zlib). The files are committed; run it again after a change."""

import os
import struct
import subprocess
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bad")
SIDE = 16384
TALL = 1 << 28

# TIFF tags and values used here.
WIDTH, LENGTH, BITS, COMPRESSION, PHOTOMETRIC = 256, 257, 258, 259, 262
STRIP_OFFSETS, SAMPLES, ROWS_PER_STRIP, STRIP_COUNTS, PLANAR = 273, 277, 278, 279, 284
TILE_WIDTH, TILE_LENGTH, TILE_OFFSETS, TILE_COUNTS = 322, 323, 324, 325
EXTRA_SAMPLES, SAMPLE_FORMAT = 338, 339
ZSTD, DEFLATE = 50000, 8
GREY, RGB, CIELAB = 1, 2, 8
SHORT, LONG = 3, 4


def zstd_frame(size, value=0):
    """A zstd frame whose content is `size` bytes of `value`: a 128 KiB
    window, the content size in the header, RLE blocks of 128 KiB."""
    block = 128 << 10
    out = struct.pack("<IBBI", 0xFD2FB528, 0x80, 0x38, size)  # 4-byte size, window 2^17
    left = size
    while left > 0:
        n = min(block, left)
        left -= n
        last = 1 if left == 0 else 0
        out += struct.pack("<I", last | 1 << 1 | n << 3)[:3] + bytes([value])  # an RLE block
    return out


def tiff(tags, chunks, offsets_tag, counts_tag):
    """A little-endian classic TIFF: `tags` maps tag -> (type, [values]);
    the chunks (strips or tiles, None for one that is not stored, offset
    and count 0) follow the directory, their offsets and counts filled in."""
    tags = dict(tags)
    tags[offsets_tag] = (LONG, [0] * len(chunks))
    tags[counts_tag] = (LONG, [0 if c is None else len(c) for c in chunks])
    n = len(tags)
    ifd_end = 8 + 2 + 12 * n + 4

    def layout(tags):
        extra = b""
        fields = []
        for tag in sorted(tags):
            typ, values = tags[tag]
            fmt = "<%d%s" % (len(values), "H" if typ == SHORT else "I")
            data = struct.pack(fmt, *values)
            if len(data) <= 4:
                fields.append((tag, typ, len(values), data.ljust(4, b"\0")))
            else:
                fields.append((tag, typ, len(values), struct.pack("<I", ifd_end + len(extra))))
                extra += data + (b"\0" if len(data) % 2 else b"")
        return fields, extra

    fields, extra = layout(tags)
    at = ifd_end + len(extra)
    offsets = []
    for c in chunks:
        offsets.append(0 if c is None else at)
        at += 0 if c is None else len(c)
    tags[offsets_tag] = (LONG, offsets)
    fields, extra = layout(tags)
    ifd = struct.pack("<H", n) + b"".join(struct.pack("<HHI", t, ty, c) + v for t, ty, c, v in fields)
    out = b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + extra
    assert len(out) == ifd_end + len(extra)
    return out + b"".join(c for c in chunks if c is not None)


def strips(width, length, samples, rows, compression, photometric, value, extra=None):
    """A picture of 8-bit samples in strips of `rows` rows, every byte `value`."""
    row_bytes = width * samples
    chunks = []
    for y in range(0, length, rows):
        n = min(rows, length - y)
        chunks.append(zstd_frame(row_bytes * n, value) if compression == ZSTD else
                      zlib.compress(bytes([value]) * (row_bytes * n), 9))
    tags = {WIDTH: (LONG, [width]), LENGTH: (LONG, [length]), BITS: (SHORT, [8] * samples),
            COMPRESSION: (SHORT, [compression]), PHOTOMETRIC: (SHORT, [photometric]),
            SAMPLES: (SHORT, [samples]), ROWS_PER_STRIP: (LONG, [rows]), PLANAR: (SHORT, [1])}
    tags.update(extra or {})
    return tiff(tags, chunks, STRIP_OFFSETS, STRIP_COUNTS)


def tiles(width, length, samples, tile, stored, photometric, value, extra=None):
    """A tiled picture of 8-bit samples; `stored(i)` says which tiles the file
    holds (zstd, every byte `value`), the others have offset and count 0."""
    across = (width + tile - 1) // tile
    down = (length + tile - 1) // tile
    frame = zstd_frame(tile * tile * samples, value)
    chunks = [frame if stored(i) else None for i in range(across * down)]
    tags = {WIDTH: (LONG, [width]), LENGTH: (LONG, [length]), BITS: (SHORT, [8] * samples),
            COMPRESSION: (SHORT, [ZSTD]), PHOTOMETRIC: (SHORT, [photometric]),
            SAMPLES: (SHORT, [samples]), TILE_WIDTH: (LONG, [tile]), TILE_LENGTH: (LONG, [tile]),
            PLANAR: (SHORT, [1])}
    tags.update(extra or {})
    return tiff(tags, chunks, TILE_OFFSETS, TILE_COUNTS)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour, rows, before=b"", interlace=0):
    """A PNG file; `rows` yields the filtered scanlines (filter bytes
    included) in pieces, compressed as one zlib stream."""
    z = zlib.compressobj(9)
    data = b"".join(z.compress(piece) for piece in rows) + z.flush()
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + before + png_chunk(b"IDAT", data) +
            png_chunk(b"IEND", b""))


def flat_rows(height, row_bytes, first_pixel):
    """Rows of one colour: the first row Sub-filtered (its first pixel, then
    zero differences), the others Up-filtered zeros; in pieces of 8 MiB."""
    yield b"\1" + first_pixel + bytes(row_bytes - len(first_pixel))
    up = b"\2" + bytes(row_bytes)
    per_piece = max(1, (8 << 20) // len(up))
    left = height - 1
    while left > 0:
        n = min(per_piece, left)
        yield up * n
        left -= n


def bmp_rle8_sparse(width, height, step_rows):
    """A bottom-up RLE8 BMP whose only pixels are one of colour 1 every
    `step_rows` rows: a run of one, then a move of `step_rows` rows up."""
    palette = bytes(4) + bytes([40, 200, 250, 0]) + bytes(4 * 254)
    pixels = b""
    for _ in range(height // step_rows):
        pixels += bytes([1, 1, 0, 2, 0, step_rows])
    pixels += bytes([0, 1])
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(pixels), 2835, 2835, 256, 0)
    offset = 14 + 40 + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def truncated_jpeg(side):
    """A 16 x 16 grey baseline JPEG whose frame header claims side x side:
    the scan data runs out after the first blocks, and there is no EOI."""
    small = subprocess.run(["/usr/bin/convert", "-size", "16x16", "xc:gray60", "-type", "Grayscale",
                            "-strip", "-quality", "50", "jpg:-"], check=True, stdout=subprocess.PIPE).stdout
    sof = small.find(b"\xff\xc0")
    claimed = bytearray(small)
    claimed[sof + 5:sof + 9] = struct.pack(">HH", side, side)
    return bytes(claimed[:small.rfind(b"\xff\xd9")])


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    signed = {SAMPLE_FORMAT: (SHORT, [2] * 4), EXTRA_SAMPLES: (SHORT, [2])}
    alpha = {EXTRA_SAMPLES: (SHORT, [2])}
    # TIFF, zstd, 16384 x 16384 in strips of 16 rows: signed RGBA (the
    # program's own conversion), CIELab (libtiff's RGBA interface).
    write("tiff-zstd-signed-rgba-16384.tif", strips(SIDE, SIDE, 4, 16, ZSTD, RGB, 0x30, signed))
    write("tiff-zstd-cielab-16384.tif", strips(SIDE, SIDE, 3, 16, ZSTD, CIELAB, 0x50))
    # One strip of the whole picture, RGB.
    write("tiff-zstd-one-strip-16384.tif", strips(SIDE, SIDE, 3, SIDE, ZSTD, RGB, 0x70))
    # 1 x 2^28 grey in strips of 2^20 rows (1 MiB each).
    write("tiff-zstd-grey-1x268435456.tif", strips(1, TALL, 1, 1 << 20, ZSTD, GREY, 0x90))
    # One 16384 x 16384 RGBA tile that holds a 64 x 64 picture.
    write("tiff-one-huge-tile-for-64x64.tif", tiles(64, 64, 4, SIDE, lambda i: True, RGB, 0xA0, alpha))
    # 16384 x 16384 grey in 256 x 256 tiles, only the diagonal's 64 stored.
    across = SIDE // 256
    write("tiff-tiles-mostly-empty-16384.tif",
          tiles(SIDE, SIDE, 1, 256, lambda i: i // across == i % across, GREY, 0xC0))
    # PNG, 16384 x 16384, every row there: RGBA 16-bit, RGBA 8-bit, grey
    # 16-bit, each of one colour (half-transparent where it has alpha).
    write("png-rgba16-16384.png", png(SIDE, SIDE, 16, 6, flat_rows(SIDE, SIDE * 8, bytes([200, 0, 100, 0, 50, 0, 128, 0]))))
    write("png-rgba8-16384.png", png(SIDE, SIDE, 8, 6, flat_rows(SIDE, SIDE * 4, bytes([200, 100, 50, 128]))))
    write("png-grey16-16384.png", png(SIDE, SIDE, 16, 0, flat_rows(SIDE, SIDE * 2, bytes([180, 0]))))
    # 1-bit grey, 1 x 2^28: every row its one pixel, white.
    write("png-grey1-1x268435456.png", png(1, TALL, 1, 0, flat_rows(TALL, 1, b"\x80")))
    # Interlaced 1-bit palette with tRNS, 16384 x 16384, whose image data
    # is the first pass (2048 x 2048) alone.
    plte = png_chunk(b"PLTE", bytes([20, 40, 60, 240, 220, 200]))
    trns = png_chunk(b"tRNS", bytes([128]))
    write("png-interlaced-first-pass-only-16384.png",
          png(SIDE, SIDE, 1, 3, [(b"\0" + bytes([0x55]) * 256) * 2048], before=plte + trns, interlace=1))
    # JPEG, 16384 x 16384, cut after its first blocks.
    write("jpeg-truncated-16384.jpg", truncated_jpeg(SIDE))
    # BMP RLE8, bottom up, 16384 x 16384: one pixel every 128 rows (2 MiB).
    write("bmp-rle8-sparse-16384.bmp", bmp_rle8_sparse(SIDE, SIDE, 128))
    return 0


if __name__ == "__main__":
    sys.exit(main())
