#!/usr/bin/env python3
"""Writes the GIF and netpbm part of the catalogue of crafted bad files into
tests/fuzz/bad/ (make_bad_files.py runs it too). Each is named for what it
tries; tests/cli/bad_files_test.cpp runs every one through the program."""

import os
import struct
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bad")


def lzw(indexes, min_code=8):
    """GIF's LZW coding of a list of palette indexes, in sub-blocks."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    table = {bytes([i]): i for i in range(clear)}
    size, next_code = min_code + 1, end + 1
    bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 255)
            bits >>= 8
            nbits -= 8

    emit(clear)
    run = b""
    for i in indexes:
        grown = run + bytes([i])
        if grown in table:
            run = grown
            continue
        emit(table[run])
        if next_code < 4096:
            table[grown] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        run = bytes([i])
    if run:
        emit(table[run])
    emit(end)
    if nbits:
        out.append(bits & 255)
    blocks = bytearray([min_code])
    for at in range(0, len(out), 255):
        piece = out[at:at + 255]
        blocks += bytes([len(piece)]) + piece
    return bytes(blocks + b"\0")


def gif(screen_w, screen_h, frames, palette=None):
    """frames: (left, top, width, height, data, transparent or None)."""
    palette = palette or bytes((i * 7) & 255 for i in range(768))
    out = b"GIF89a" + struct.pack("<HHBBB", screen_w, screen_h, 0xF7, 0, 0) + palette
    for left, top, w, h, data, transparent in frames:
        if transparent is not None:
            out += b"\x21\xf9\x04\x01\0\0" + bytes([transparent]) + b"\0"
        out += b"," + struct.pack("<HHHHB", left, top, w, h, 0) + data
    return out + b";"


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    small = lzw([1, 2, 3, 4] * 4)
    # GIF
    write("gif-screen-huge.gif", gif(65535, 65535, [(0, 0, 4, 4, small, None)]))
    write("gif-frame-huge.gif", gif(4, 4, [(0, 0, 65535, 65535, small, None)]))
    # 2^28 pixels claimed by a frame whose data fills not one line.
    write("gif-frame-at-the-limit-few-bytes.gif", gif(16, 16, [(0, 0, 16384, 16384, small, None)]))
    # A frame placed so far out that the picture passes the limit.
    write("gif-frame-offset-past-limit.gif", gif(4, 4, [(65000, 65000, 4, 4, small, None)]))
    write("gif-frame-width-zero.gif", gif(4, 4, [(0, 0, 0, 4, small, None)]))
    write("gif-no-frame.gif", gif(4, 4, []))
    write("gif-header-only.gif", gif(4, 4, [])[:13])
    write("gif-truncated-rows.gif", gif(32, 32, [(0, 0, 32, 32, lzw(list(range(256)) * 4), None)])[:13 + 768 + 10 + 300])
    # An LZW bomb: 16 M pixels of one index from a few kilobytes; decoded
    # within the size limit as any other picture.
    write("gif-lzw-bomb.gif", gif(4096, 4096, [(0, 0, 4096, 4096, lzw([5] * (4096 * 4096)), None)]))
    # Many frames: only the first is read.
    one = (0, 0, 2, 2, lzw([1, 2, 3, 4]), None)
    write("gif-many-frames.gif", gif(2, 2, [one] * 1000))
    write("gif-transparent-index-past-palette.gif", gif(4, 4, [(0, 0, 4, 4, small, 250)]))
    # An extension whose sub-blocks run to the end of the file.
    write("gif-extension-without-end.gif", gif(4, 4, [])[:-1] + b"\x21\xfe" + b"\xff" + bytes(255) * 3)
    write("gif-code-size-twelve.gif", gif(4, 4, [(0, 0, 4, 4, bytes([12, 4, 0xff, 0xff, 0xff, 0xff, 0]), None)]))
    # PNM
    write("pnm-maxval-zero.pgm", b"P5 4 4 0\n" + bytes(16))
    write("pnm-maxval-huge.pgm", b"P5 4 4 99999999999999999999\n" + bytes(16))
    write("pnm-maxval-65536.ppm", b"P6 2 2 65536\n" + bytes(24))
    write("pnm-width-huge.pgm", b"P5 99999999999999999999999 1 255\n" + bytes(16))
    write("pnm-size-past-limit.ppm", b"P6 65536 65536 255\n" + bytes(16))
    write("pnm-header-of-comments-past-limit.pgm", b"P5\n" + b"#" * 70000 + b"\n4 4 255\n" + bytes(16))
    write("pnm-tiny-file-huge-picture.ppm", b"P6 16384 16384 255\n")
    write("pnm-plain-garbage.ppm", b"P3 4 4 255\n1 2 3 x 5 6\n")
    write("pnm-plain-number-huge.pgm", b"P2 2 2 255\n" + b"9" * 5000 + b" 1 2 3\n")
    write("pnm-raw-cut-short.pgm", b"P5 64 64 255\n" + bytes(range(200)))
    write("pnm-pam-no-endhdr.pam", b"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\n" + bytes(48))
    write("pnm-pam-depth-mismatch.pam", b"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + bytes(48))
    write("pnm-pam-alpha-cut-short.pam", b"P7\nWIDTH 8\nHEIGHT 8\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
          bytes([200, 100, 50, 128]) * 20)
    write("pnm-magic-p8.pnm", b"P8 4 4 255\n" + bytes(16))
    return 0


if __name__ == "__main__":
    sys.exit(main())
