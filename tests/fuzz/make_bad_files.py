#!/usr/bin/env python3
"""Writes the catalogue of crafted bad files into tests/fuzz/bad/. Each is
named for what it tries; tests/cli/bad_files_test.cpp runs every one through
the program. Run it again after adding a case; the files are committed."""

import os
import struct
import subprocess
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bad")


def bmp(width, height, bits=24, compression=0, colours=0, header_size=40, offset=None,
        planes=1, pixels=None, table=None):
    if table is None:
        table = b"" if bits != 8 else bytes(4 * (colours or 256))
    if offset is None:
        offset = 14 + header_size + len(table)
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, planes, bits, compression,
                       0, 2835, 2835, colours, 0)
    info = info[:header_size].ljust(header_size, b"\0")
    if pixels is None:
        pixels = bytes(64)
    body = info + table + pixels
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body


def pcx(xmin, ymin, xmax, ymax, bpl, data=b"", marker=12, bits=8, planes=1, manufacturer=10):
    header = struct.pack("<BBBBHHHHHH", manufacturer, 5, 1, bits, xmin, ymin, xmax, ymax, 100, 100)
    header += bytes(48) + struct.pack("<BBHH", 0, planes, bpl, 1) + bytes(58)
    assert len(header) == 128
    return header + data + bytes([marker]) + bytes(768)


def tga(width, height, image_type=2, depth=24, id_length=0, cmap_type=0, cmap_len=0,
        cmap_bits=0, descriptor=32, body=b"", cmap_first=0):
    header = struct.pack("<BBBHHBHHHHBB", id_length, cmap_type, image_type, cmap_first, cmap_len, cmap_bits,
                         0, 0, width, height, depth, descriptor)
    return header + body


def tiff(entries, ifd_offset=8, little=True, tail=b"", pixel_bytes=b""):
    """entries: (tag, type, count, value) tuples, value as a 32-bit field."""
    e = "<" if little else ">"
    out = (b"II" if little else b"MM") + struct.pack(e + "HI", 42, ifd_offset)
    ifd = struct.pack(e + "H", len(entries))
    for tag, typ, count, value in entries:
        if typ == 3 and count == 1:
            ifd += struct.pack(e + "HHIHH", tag, typ, count, value, 0)
        else:
            ifd += struct.pack(e + "HHII", tag, typ, count, value)
    ifd += struct.pack(e + "I", 0)
    if ifd_offset == 8:
        out += ifd
    return out + tail + pixel_bytes


def rgb_tiff_entries(width, height, strip_offset, extra=()):
    # No BitsPerSample entry: its absence means 8 bits per sample.
    return [(256, 4, 1, width), (257, 4, 1, height), (259, 3, 1, 1),
            (262, 3, 1, 2), (273, 4, 1, strip_offset), (277, 3, 1, 3), (284, 3, 1, 1)] + list(extra)


def repeat_last_scan(jpeg, total):
    """The file with copies of its last scan header (no entropy data) added
    before EOI, until it holds `total` scans."""
    starts = []
    at = jpeg.find(b"\xff\xda")
    while at >= 0:
        starts.append(at)
        at = jpeg.find(b"\xff\xda", at + 2)
    last = starts[-1]
    header = jpeg[last:last + 2 + (jpeg[last + 2] << 8 | jpeg[last + 3])]
    end = jpeg.rfind(b"\xff\xd9")
    return jpeg[:end] + header * (total - len(starts)) + jpeg[end:]


def png_chunk(kind, data, crc=None):
    if crc is None:
        crc = zlib.crc32(kind + data)
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def png(width, height, depth=8, colour=2, rows=None, before=b"", idat=None, after=None, interlace=0):
    """A PNG file; rows: the filtered scanlines (filter bytes included)."""
    if rows is None:
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour, 1)
        rows = (b"\0" + bytes(range(min(width, 64) * channels * max(depth, 8) // 8))) * min(height, 64)
    if idat is None:
        idat = png_chunk(b"IDAT", zlib.compress(rows))
    if after is None:
        after = png_chunk(b"IEND", b"")
    ihdr = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))
    return b"\x89PNG\r\n\x1a\n" + ihdr + before + idat + after


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    # BMP
    write("bmp-height-int-min.bmp", bmp(4, -2**31))
    write("bmp-width-zero.bmp", bmp(0, 4))
    write("bmp-width-negative.bmp", bmp(-4, 4))
    write("bmp-height-zero.bmp", bmp(4, 0))
    write("bmp-width-times-height-overflow.bmp", bmp(65536, 65536))
    write("bmp-width-huge.bmp", bmp(2**31 - 1, 1))
    write("bmp-8bit-colours-used-300.bmp", bmp(4, 4, bits=8, colours=300, table=bytes(1200)))
    write("bmp-8bit-colours-used-negative.bmp", bmp(4, 4, bits=8, colours=0xFFFFFFFF, table=bytes(16)))
    write("bmp-os2-header.bmp", b"BM" + struct.pack("<IHHI", 26 + 48, 0, 0, 26) +
          struct.pack("<IHHHH", 12, 4, 4, 1, 24) + bytes(48))
    write("bmp-header-size-huge.bmp", bmp(4, 4, header_size=40) [:14] +
          struct.pack("<I", 0xFFFFFFF0) + bmp(4, 4)[18:])
    write("bmp-16bit.bmp", bmp(4, 4, bits=16))
    write("bmp-rle8.bmp", bmp(4, 4, bits=8, compression=1))
    write("bmp-planes-two.bmp", bmp(4, 4, planes=2))
    write("bmp-signature-wrong.bmp", b"MB" + bmp(4, 4)[2:])
    write("bmp-header-only.bmp", bmp(4, 4)[:30])
    write("bmp-empty.bmp", b"")
    write("bmp-offset-past-eof.bmp", bmp(4, 4, offset=0x7FFFFFF0))
    write("bmp-truncated-rows.bmp", bmp(64, 64, pixels=bytes(range(256)) * 3))
    # BMP variants: runs and moves past the picture's end, a cut literal run,
    # tables past the end of the file, bit fields of zero, overlapping, broken
    # or out-of-pixel masks, a 12-byte header with a huge size.
    write("bmp-rle8-runs-past-end.bmp", bmp(4, 4, bits=8, compression=1, pixels=bytes([255, 7]) * 40))
    write("bmp-rle4-runs-past-end.bmp", bmp(4, 4, bits=4, compression=2, table=bytes(64),
                                            pixels=bytes([255, 0x12]) * 40))
    write("bmp-rle8-delta-past-end.bmp", bmp(4, 4, bits=8, compression=1,
                                             pixels=bytes([0, 2, 255, 255]) * 8 + bytes([3, 9]) * 8))
    write("bmp-rle8-literal-cut.bmp", bmp(4, 4, bits=8, compression=1, pixels=bytes([0, 200, 1, 2, 3])))
    write("bmp-rle8-top-down-wrapping.bmp", bmp(3, -3, bits=8, compression=1,
                                                pixels=bytes([0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 9, 6])))
    write("bmp-8bit-table-past-eof.bmp", bmp(4, 4, bits=8, colours=256, table=bytes(40), pixels=b""))
    write("bmp-1bit-table-of-256-past-eof.bmp", bmp(4, 4, bits=1, colours=256, table=bytes(8), pixels=b""))
    write("bmp-os2-table-past-eof.bmp", b"BM" + struct.pack("<IHHI", 26 + 30, 0, 0, 26 + 768) +
          struct.pack("<IHHHH", 12, 4, 4, 1, 8) + bytes(30))
    write("bmp-os2-header-huge-size.bmp", b"BM" + struct.pack("<IHHI", 26 + 48, 0, 0, 26) +
          struct.pack("<IHHHH", 12, 65535, 65535, 1, 24) + bytes(48))
    write("bmp-os2-header-cut.bmp", b"BM" + struct.pack("<IHHI", 30, 0, 0, 26) + struct.pack("<IH", 12, 4))
    masks = lambda *m: struct.pack("<%dI" % len(m), *m)
    write("bmp-bitfields-all-zero.bmp", bmp(4, 4, bits=16, compression=3, table=masks(0, 0, 0)))
    write("bmp-bitfields-overlapping.bmp", bmp(4, 4, bits=32, compression=3,
                                               table=masks(0xFF0000, 0x00FFFF00, 0xFF)))
    write("bmp-bitfields-not-one-run.bmp", bmp(4, 4, bits=16, compression=3,
                                               table=masks(0xF00F, 0x0F00, 0x00F0)))
    write("bmp-bitfields-outside-pixel.bmp", bmp(4, 4, bits=16, compression=3,
                                                 table=masks(0xFF0000, 0xFF00, 0xFF)))
    write("bmp-alphabitfields-alpha-overlaps.bmp", bmp(4, 4, bits=32, compression=6,
                                                       table=masks(0xFF0000, 0xFF00, 0xFF, 0xFF000001)))
    write("bmp-bitfields-cut.bmp", bmp(4, 4, bits=32, compression=3, table=b"", pixels=b"\xff" * 6)[:60])
    write("bmp-64bit.bmp", bmp(4, 4, bits=64))
    write("bmp-jpeg-inside.bmp", bmp(4, 4, bits=24, compression=4))
    write("bmp-rle8-at-24-bits.bmp", bmp(4, 4, bits=24, compression=1))
    write("bmp-array-of-an-icon.bmp", b"BA" + struct.pack("<IIIH", 40, 0, 0, 0) + b"CI" + bmp(4, 4)[2:])
    write("bmp-array-cut.bmp", b"BA" + struct.pack("<I", 40))
    # PCX
    write("pcx-xmax-below-xmin.pcx", pcx(10, 0, 5, 3, 4))
    write("pcx-ymax-below-ymin.pcx", pcx(0, 10, 3, 5, 4))
    write("pcx-window-huge.pcx", pcx(0, 0, 65535, 65535, 65535))
    write("pcx-no-palette-marker.pcx", pcx(0, 0, 3, 3, 4, data=bytes(16), marker=0))
    write("pcx-shorter-than-trailer.pcx", pcx(0, 0, 3, 3, 4)[:700])
    write("pcx-four-bits.pcx", pcx(0, 0, 3, 3, 4, data=bytes(16), bits=4))
    write("pcx-three-planes.pcx", pcx(0, 0, 3, 3, 4, data=bytes(48), planes=3))
    write("pcx-bpl-zero.pcx", pcx(0, 0, 7, 7, 0, data=bytes([0xC5, 9]) * 20))
    write("pcx-bpl-huge-runs.pcx", pcx(0, 0, 7, 7, 65535, data=bytes([0xFF, 7]) * 300))
    write("pcx-bpl-below-width.pcx", pcx(0, 0, 15, 3, 2, data=bytes([0xFF, 3]) * 10))
    write("pcx-runs-past-end.pcx", pcx(0, 0, 3, 3, 4, data=bytes([0xFF, 1]) * 100))
    write("pcx-manufacturer-wrong.pcx", pcx(0, 0, 3, 3, 4, data=bytes(16), manufacturer=11))
    write("pcx-ega-window-huge.pcx", pcx(0, 0, 65535, 65535, 8192, data=bytes(64), bits=1, planes=4))
    write("pcx-ega-bpl-below-width.pcx", pcx(0, 0, 63, 3, 2, data=bytes(64), bits=1, planes=4))
    write("pcx-five-planes.pcx", pcx(0, 0, 7, 7, 1, data=bytes(64), bits=1, planes=5))
    write("pcx-rgb-runs-past-end.pcx", pcx(0, 0, 3, 3, 4, data=bytes([0xFF, 1]) * 100, planes=3))
    write("pcx-rgba-cut-short.pcx", pcx(0, 0, 31, 31, 32, data=bytes([0xC5, 80]) * 3, planes=4)[:140])
    write("pcx-rgba-bpl-huge.pcx", pcx(0, 0, 7, 7, 65535, data=bytes([0xFF, 7]) * 300, planes=4))
    write("pcx-two-bits-bpl-huge.pcx", pcx(0, 0, 7, 7, 65535, data=bytes([0xFF, 0x1B]) * 300, bits=2))
    write("pcx-four-bits-count-zero.pcx", pcx(0, 0, 9, 9, 6, data=bytes([0xC0, 5, 0xC3, 0x21]) * 40, bits=4))
    write("pcx-large-from-few-bytes.pcx", pcx(0, 0, 999, 999, 1000, data=bytes([0xFF, 40]) * 4, planes=3)[:140])
    # TGA
    write("tga-id-length-past-eof.tga", tga(4, 4, id_length=255, body=bytes(20)))
    write("tga-colour-map-past-eof.tga", tga(4, 4, cmap_type=1, cmap_len=65535, cmap_bits=32, body=bytes(30)))
    write("tga-width-zero.tga", tga(0, 4, body=bytes(48)))
    write("tga-huge.tga", tga(65535, 65535, body=bytes(100)))
    write("tga-rle.tga", tga(4, 4, image_type=10, body=bytes([0x83, 1, 2, 3]) * 4))
    write("tga-colour-mapped.tga", tga(4, 4, image_type=1, depth=8, cmap_type=1, cmap_len=2, cmap_bits=24, body=bytes(6 + 16)))
    write("tga-sixteen-bits.tga", tga(4, 4, depth=16, body=bytes(32)))
    write("tga-header-only.tga", tga(4, 4)[:10])
    write("tga-truncated-rows.tga", tga(40, 40, descriptor=0, body=bytes(range(256)) * 2))
    write("tga-rle-run-past-end.tga", tga(4, 4, image_type=10, body=bytes([0xFF, 1, 2, 3]) * 3))
    write("tga-rle-raw-packet-past-eof.tga", tga(4, 4, image_type=10, body=bytes([0x7F]) + bytes(range(20))))
    write("tga-rle-value-cut-short.tga", tga(4, 4, image_type=10, depth=32, body=bytes([0x85, 1, 2])))
    write("tga-rle-large-from-few-bytes.tga", tga(1000, 1000, image_type=11, depth=16, body=bytes([0xFF, 9, 200]) * 4))
    write("tga-rle-right-to-left-cut-short.tga", tga(7, 5, image_type=9, depth=8, cmap_type=1, cmap_len=4,
                                                     cmap_bits=16, descriptor=0x10,
                                                     body=bytes(8) + bytes([0x84, 2, 0x02, 1, 3, 0])))
    write("tga-colour-map-past-eof-mapped.tga", tga(4, 4, image_type=1, depth=8, cmap_type=1, cmap_len=256,
                                                    cmap_bits=24, body=bytes(100)))
    write("tga-colour-map-length-absurd.tga", tga(4, 4, image_type=9, depth=8, cmap_type=1, cmap_len=65535,
                                                  cmap_bits=32, body=bytes(64)))
    write("tga-colour-map-first-past-256.tga", tga(4, 4, image_type=1, depth=8, cmap_type=1, cmap_len=8,
                                                   cmap_bits=16, cmap_first=65530, body=bytes(16) + bytes(range(16))))
    write("tga-colour-map-alpha-cut-short.tga", tga(6, 6, image_type=1, depth=8, cmap_type=1, cmap_len=2,
                                                    cmap_bits=32, body=bytes([1, 2, 3, 0, 4, 5, 6, 200, 1, 0, 1])))
    write("tga-colour-map-entry-bits-8.tga", tga(4, 4, image_type=1, depth=8, cmap_type=1, cmap_len=4,
                                                 cmap_bits=8, body=bytes(20)))
    write("tga-sixteen-bit-indexes.tga", tga(4, 4, image_type=1, depth=16, cmap_type=1, cmap_len=4,
                                             cmap_bits=24, body=bytes(44)))
    # TIFF
    write("tiff-strip-offset-past-eof.tif", tiff(rgb_tiff_entries(4, 4, 0x7FFFFFF0)))
    write("tiff-ifd-offset-past-eof.tif", tiff([], ifd_offset=0x7FFFFFF0))
    write("tiff-no-strip-offsets.tif", tiff([e for e in rgb_tiff_entries(4, 4, 0) if e[0] != 273], pixel_bytes=bytes(48)))
    write("tiff-width-huge.tif", tiff(rgb_tiff_entries(2**31 - 1, 2**31 - 1, 200), pixel_bytes=bytes(48)))
    write("tiff-strip-count-huge.tif", tiff(rgb_tiff_entries(4, 4, 0)[:4] + [(273, 4, 0xFFFFFFFF, 200), (277, 3, 1, 3)], pixel_bytes=bytes(48)))
    write("tiff-strip-table-past-eof.tif", tiff(rgb_tiff_entries(4, 4, 0)[:4] + [(273, 4, 4, 0x7FFFFF00), (278, 3, 1, 1)], pixel_bytes=bytes(48)))
    write("tiff-rows-per-strip-zero.tif", tiff(rgb_tiff_entries(4, 4, 0)[:4] + [(273, 4, 2, 300), (278, 3, 1, 0)], pixel_bytes=bytes(48)))
    write("tiff-lzw.tif", tiff(rgb_tiff_entries(4, 4, 200)[:2] + [(259, 3, 1, 5)], pixel_bytes=bytes(48)))
    write("tiff-planar.tif", tiff(rgb_tiff_entries(4, 4, 200, [(284, 3, 1, 2)]), pixel_bytes=bytes(48)))
    write("tiff-sixteen-bits.tif", tiff([(258, 3, 3, 86)] + rgb_tiff_entries(4, 4, 200)[2:], tail=struct.pack("<HHH", 16, 16, 16)))
    write("tiff-photometric-five.tif", tiff(rgb_tiff_entries(4, 4, 200)[:3] + [(262, 3, 1, 5), (273, 4, 1, 200)], pixel_bytes=bytes(48)))
    write("tiff-bits-per-sample-past-eof.tif", tiff([(258, 3, 3, 0x7FFFFFF0)] + rgb_tiff_entries(4, 4, 200)[2:] +
                                                    rgb_tiff_entries(4, 4, 200)[:2], pixel_bytes=bytes(48)))
    write("tiff-entry-count-past-eof.tif", b"II*\0\x08\0\0\0\xff\xff" + bytes(30))
    write("tiff-byte-order-wrong.tif", b"IM*\0\x08\0\0\0" + bytes(40))
    write("tiff-not-42.tif", b"II\x2b\0\x08\0\0\0" + bytes(40))
    write("tiff-empty.tif", b"")
    # 1 x 2^28 pixels in two strips: the first, 2^28 - 1 rows, lies far
    # outside the file; the second, the last row, is the file's last bytes.
    table = 8 + 2 + 7 * 12 + 4
    huge = [(256, 4, 1, 1), (257, 4, 1, 2**28), (259, 3, 1, 1), (262, 3, 1, 2), (273, 4, 2, table),
            (277, 3, 1, 3), (278, 4, 1, 2**28 - 1)]
    # Through libtiff. Each strip or tile sits right behind the directory.
    def after(entries):
        return 8 + 2 + 12 * len(entries) + 4

    def grey(width, height, compression, data, extra=()):
        entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, compression),
                   (262, 3, 1, 1), (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, height),
                   (279, 4, 1, len(data))] + list(extra)
        entries = sorted(entries)
        entries = [(t, ty, n, after(entries) if t == 273 else v) for t, ty, n, v in entries]
        return tiff(entries, pixel_bytes=data)

    # A 16384 x 16384 LZW strip of ten bytes.
    write("tiff-lzw-huge-strip-ten-bytes.tif", grey(16384, 16384, 5, bytes([0x80, 0, 0x20, 0x1C, 4, 0xFF, 0, 1, 2, 3])))
    # JPEG compression over bytes that are no JPEG stream.
    write("tiff-jpeg-not-jpeg.tif", grey(64, 64, 7, bytes(range(200))))
    # CCITT G4 whose every bit is a "same as the line above" code: 2048 rows
    # from 256 bytes, a white page.
    g4 = grey(2048, 2048, 4, b"\xff" * 256)
    write("tiff-g4-rows-from-single-bits.tif", g4.replace(struct.pack("<HHIHH", 258, 3, 1, 8, 0),
                                                          struct.pack("<HHIHH", 258, 3, 1, 1, 0)))
    # 65535 samples per pixel (libtiff refuses the directory).
    write("tiff-samples-per-pixel-65535.tif", grey(16, 16, 8, bytes(64)).replace(
        struct.pack("<HHIHH", 277, 3, 1, 1, 0), struct.pack("<HHIHH", 277, 3, 1, 65535, 0)))
    # A palette picture whose colour map lies outside the file.
    pal = grey(8, 8, 1, bytes(64), extra=[(320, 3, 768, 0x7FFFFF00)])
    write("tiff-colour-map-past-eof.tif", pal.replace(struct.pack("<HHIHH", 262, 3, 1, 1, 0),
                                                      struct.pack("<HHIHH", 262, 3, 1, 3, 0)))
    # Tiles of 2^31 x 2^31 pixels for a 64 x 64 picture.
    write("tiff-tiles-huge.tif", tiff(sorted([(256, 4, 1, 64), (257, 4, 1, 64), (258, 3, 1, 8), (259, 3, 1, 1),
                                              (262, 3, 1, 1), (277, 3, 1, 1), (322, 4, 1, 2**31), (323, 4, 1, 2**31),
                                              (324, 4, 1, 200), (325, 4, 1, 64)]), pixel_bytes=bytes(64)))
    write("tiff-first-strip-outside-huge.tif", tiff(huge, tail=struct.pack("<II", 0xFFFFFF00, table + 8),
                                                    pixel_bytes=bytes([10, 20, 30])))
    # RAW
    write("raw-size-record-zero.raw", bytes(12) + b"\0\0\x03\0")
    write("raw-size-record-too-large.raw", bytes(12) + b"\xff\xff\xff\xff")
    write("raw-shorter-than-size-record.raw", b"\x01\x02")
    write("raw-empty.raw", b"")
    # Tiny files claiming pictures of 2^28 pixels, with no pixel data: a
    # 54-byte BMP, an 18-byte TGA, and a 50-byte TIFF (the three entries a
    # reader needs) whose one strip starts at the directory and runs out.
    write("bmp-tiny-file-huge-picture.bmp", bmp(16384, 16384, pixels=b""))
    write("tga-tiny-file-huge-picture.tga", tga(16384, 16384))
    write("tiff-tiny-file-huge-picture.tif", tiff([(256, 4, 1, 16384), (257, 4, 1, 16384), (273, 4, 1, 8)]))
    # Run-length coded grey claiming 24 bits a pixel: one packet of four.
    write("tga-rle-grey-24-bits.tga", tga(2, 2, image_type=11, body=bytes([0x83, 30, 20, 10])))
    # Not a JPEG, under the other extension in capitals.
    write("jpeg-text.JIF", b"hello\n")
    # JPEG
    good = subprocess.run(["/usr/bin/convert", "-seed", "5", "-size", "96x64", "plasma:fractal",
                           "-quality", "90", "jpg:-"], check=True, stdout=subprocess.PIPE).stdout
    write("jpeg-truncated.jpg", good[: len(good) // 2])
    write("jpeg-header-only.jpg", good[:200])
    write("jpeg-empty.jpg", b"")
    write("jpeg-not-a-jpeg.jpg", b"GIF89a" + bytes(100))
    # A frame header claiming 65500 x 65500 pixels.
    sof = good.find(b"\xff\xc0")
    if sof > 0:
        huge = bytearray(good)
        huge[sof + 5:sof + 9] = struct.pack(">HH", 65500, 65500)
        write("jpeg-dimensions-huge.jpg", bytes(huge))
        # A frame of no columns: the library refuses it.
        empty = bytearray(good)
        empty[sof + 7:sof + 9] = struct.pack(">H", 0)
        write("jpeg-width-zero.jpg", bytes(empty))
    # A progressive picture whose last scan header repeats thousands of
    # times: every scan is a pass over the whole picture.
    prog = subprocess.run(["/usr/bin/convert", "-size", "1024x1024", "gradient:black-white",
                           "-colorspace", "Gray", "-depth", "8", "-interlace", "Plane", "-quality", "50",
                           "jpg:-"], check=True, stdout=subprocess.PIPE).stdout
    write("jpeg-progressive-scans-without-end.jpg", repeat_last_scan(prog, 2000))
    # Five kilobytes claiming a huge progressive picture, with 500 empty
    # scans: colour at 16384 x 16384 (its coefficients alone would take
    # 1.5 GiB) and grey at 2048 x 2048 (8 MiB of coefficients, but 500
    # passes over them).
    for colour, side, name in ((True, 16384, "jpeg-progressive-huge-empty-scans.jpg"),
                               (False, 2048, "jpeg-progressive-grey-empty-scans.jpg")):
        small = subprocess.run(["/usr/bin/convert", "-size", "16x16", "xc:gray50", "-type",
                                "TrueColor" if colour else "Grayscale", "-sampling-factor", "1x1",
                                "-interlace", "Plane", "-quality", "50", "jpg:-"],
                               check=True, stdout=subprocess.PIPE).stdout
        sof = small.find(b"\xff\xc2")
        claimed = bytearray(small)
        claimed[sof + 5:sof + 9] = struct.pack(">HH", side, side)
        write(name, repeat_last_scan(bytes(claimed), 500))
    # A small JPEG whose Exif block lies: its directory's entry count is
    # 65535, an entry's value offset points far past the block, the link to
    # the next directory points back at the first, and the orientation entry
    # sits past the block's end.
    lie = b"Exif\0\0II*\0" + struct.pack("<I", 8) + struct.pack("<H", 65535)
    lie += struct.pack("<HHII", 0x010F, 2, 0x7FFFFFFF, 0xFFFFFFF0)
    lie += struct.pack("<HHII", 0x8769, 4, 1, 8)
    lie += struct.pack("<I", 8)
    write("jpeg-exif-lies.jpg", good[:2] + b"\xff\xe1" + struct.pack(">H", len(lie) + 2) + lie + good[2:])
    mm = b"Exif\0\0MM\0*" + struct.pack(">I", 0xFFFFFFF8)
    write("jpeg-exif-directory-past-end.jpg", good[:2] + b"\xff\xe1" + struct.pack(">H", len(mm) + 2) + mm + good[2:])
    cmyk = subprocess.run(["/usr/bin/convert", "-size", "16x16", "gradient:red-blue", "-colorspace", "CMYK", "jpg:-"],
                          stdout=subprocess.PIPE)
    if cmyk.returncode == 0:
        write("jpeg-cmyk.jpg", cmyk.stdout)
    # PNG
    good = png(8, 8)
    write("png-empty.png", b"")
    write("png-signature-only.png", good[:8])
    write("png-header-only.png", good[:33])
    write("png-truncated.png", good[:len(good) - 20])
    write("png-no-iend.png", good[:len(good) - 12])
    write("png-ihdr-crc-wrong.png", good[:29] + b"\0\0\0\0" + good[33:])
    write("png-idat-crc-wrong.png", png(8, 8, idat=png_chunk(b"IDAT", zlib.compress(bytes(8 * 25)), crc=1)))
    write("png-width-zero.png", png(0, 8))
    write("png-huge.png", png(65535, 65535))
    write("png-width-huge.png", png(2**31 - 1, 1))
    write("png-width-past-format.png", png(2**32 - 1, 1))
    write("png-depth-three.png", png(8, 8, depth=3))
    write("png-colour-type-five.png", png(8, 8, colour=5))
    write("png-rgb-depth-four.png", png(8, 8, depth=4, colour=2))
    write("png-palette-missing.png", png(8, 8, colour=3))
    plte = png_chunk(b"PLTE", bytes(range(12)))
    write("png-palette-index-past-palette.png", png(4, 4, colour=3, before=plte, rows=(b"\0" + bytes([0, 1, 200, 255])) * 4))
    write("png-trns-longer-than-palette.png", png(4, 4, colour=3, before=plte + png_chunk(b"tRNS", bytes(10)),
                                                   rows=(b"\0" + bytes(4)) * 4))
    write("png-no-idat.png", png(8, 8, idat=b""))
    write("png-idat-too-short.png", png(8, 8, rows=(b"\0" + bytes(24)) * 3))
    write("png-filter-type-wrong.png", png(8, 8, rows=(b"\7" + bytes(24)) * 8))
    write("png-zlib-garbage.png", png(8, 8, idat=png_chunk(b"IDAT", bytes(range(40)))))
    # A chunk before the image data claiming 2 GiB.
    write("png-chunk-length-huge.png", good[:33] + struct.pack(">I", 0x7FFFFFFF) + b"tEXt" + bytes(16))
    # A large zTXt whose text inflates a thousandfold.
    bomb = png_chunk(b"zTXt", b"k\0\0" + zlib.compress(bytes(32 << 20), 9))
    write("png-ztxt-bomb.png", png(8, 8, before=bomb))
    write("png-interlaced-truncated.png", png(16, 16, interlace=1)[:60])
    # Colour profiles: pieces that do not fit together, profiles that lie
    # about their size or their tags, a profile stored past the file's end.
    def app2(number, total, data):
        body = b"ICC_PROFILE\0" + bytes([number, total]) + data
        return b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body
    # An RGB display profile's 128-byte header claiming 2 GiB, then a tag
    # table claiming 2^32 - 1 tags, the first of them 2 GiB long.
    header = struct.pack(">I", 0x7FFFFFF0) + b"lcms" + bytes([4, 0x30, 0, 0]) + b"mntrRGB XYZ " + bytes(12) + b"acsp"
    header += bytes(128 - len(header))
    lying = header + struct.pack(">I", 0xFFFFFFFF) + b"rXYZ" + struct.pack(">II", 132, 0x7FFFFFFF)
    photo = subprocess.run(["/usr/bin/convert", "-seed", "5", "-size", "96x64", "plasma:fractal",
                            "-quality", "90", "jpg:-"], check=True, stdout=subprocess.PIPE).stdout
    write("jpeg-icc-pieces-numbered-wrong.jpg",
          photo[:2] + app2(1, 3, lying[:60]) + app2(1, 3, lying[60:]) + app2(7, 3, b"x") + photo[2:])
    write("jpeg-icc-tag-table-huge.jpg", photo[:2] + app2(1, 1, lying) + photo[2:])
    write("png-iccp-garbage.png", png(8, 8, before=png_chunk(b"iCCP", b"p\0\0" + zlib.compress(bytes(range(256)) * 4))))
    write("png-iccp-tag-table-huge.png", png(8, 8, before=png_chunk(b"iCCP", b"p\0\0" + zlib.compress(lying))))
    write("tiff-icc-past-end.tif", tiff(rgb_tiff_entries(4, 4, 8) + [(34675, 7, 0x10000, 0xFFFFFF00)],
                                         pixel_bytes=bytes(48)))
    write("tiff-icc-count-huge.tif", tiff(rgb_tiff_entries(4, 4, 8) + [(34675, 7, 0xFFFFFFFF, 8)],
                                          pixel_bytes=bytes(48)))
    # GIF and netpbm: their own generator beside this one.
    subprocess.run([sys.executable, os.path.join(os.path.dirname(OUT), "make_bad_gif_pnm.py")], check=True)
    # Small files claiming huge pictures: theirs too.
    subprocess.run([sys.executable, os.path.join(os.path.dirname(OUT), "make_big_claims.py")], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
