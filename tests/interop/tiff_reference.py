#!/usr/bin/python3
"""The pixels a reference decoder gives for the first picture of a TIFF file,
under the conversions the program states: palette pictures as their colours,
grey as one plane, 16-bit samples by their high byte, alpha premultiplied
((v * a + 127) // 255, the picture flattened over black), CMYK by libtiff's
RGBA rule, the Orientation tag applied (Pillow applies it as it loads a TIFF
file; ImageMagick is asked to). Pillow decodes first; where it cannot,
ImageMagick does. Signed and floating-point samples, which the two map to
levels in ways of their own, are decoded by libtiff (tiffcp, uncompressed)
and mapped by the program's stated rule: signed integers below 0 as 0, the
others by the high byte of 0 .. 2^(bits-1) - 1 (8-bit ones
scaled, 127 to 255); floats from SMinSampleValue
(else 0.0) to SMaxSampleValue (else 1.0) onto 0 .. 255, clamped, rounded to
nearest, NaN as 0. With "libtiff", libtiff's own RGBA interface (tiff2rgba)
decodes, for the colour models the program converts through it.

    tiff_reference.py FILE OUT [libtiff]

writes OUT as a line "WIDTH HEIGHT CHANNELS" (1: grey, 3: colour) and the
samples, row by row, top row first; prints the decoder used and the picture's kind ("grey", "palette", "colour", "alpha"),
and "associated" when the file's alpha is associated; or exits with 1 when
neither decoder reads the file."""

import math
import struct
import subprocess
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def premultiply(colour, alpha):
    return bytes((v * a + 127) // 255 for v, a in zip(colour, alpha))


def high_bytes(raw, big_endian):
    return raw[0::2] if big_endian else raw[1::2]


def from_pillow(path):
    im = Image.open(path)
    im.seek(0)
    im.load()
    mode = im.mode
    w, h = im.size
    if mode == "1":
        return "grey", w, h, 1, im.convert("L").tobytes()
    if mode == "L":
        return "grey", w, h, 1, im.tobytes()
    if mode in ("I;16", "I;16L", "I;16B", "I;16N"):
        big = mode == "I;16B" or (mode == "I;16N" and sys.byteorder == "big")
        return "grey", w, h, 1, high_bytes(im.tobytes(), big)
    if mode == "P":
        return "palette", w, h, 3, im.convert("RGB").tobytes()
    if mode in ("RGB", "RGBX"):
        return "colour", w, h, 3, im.convert("RGB").tobytes()
    if mode in ("RGBA", "LA", "PA", "La", "RGBa"):
        if mode in ("La", "RGBa"):
            rgba = im.tobytes()
            step = 2 if mode == "La" else 4
            colour = bytearray()
            for i in range(0, len(rgba), step):
                px = rgba[i:i + step]
                colour += bytes([px[0]] * 3) if step == 2 else px[:3]
            return "alpha", w, h, 3, bytes(colour)
        rgba = im.convert("RGBA").tobytes()
        alpha = bytes(a for a in rgba[3::4] for _ in range(3))
        colour = bytes(v for i, v in enumerate(rgba) if i % 4 != 3)
        return "alpha", w, h, 3, premultiply(colour, alpha)
    if mode == "CMYK":
        cmyk = im.tobytes()
        out = bytearray()
        for i in range(0, len(cmyk), 4):
            c, m, y, k = cmyk[i:i + 4]
            k = 255 - k
            out += bytes([k * (255 - c) // 255, k * (255 - m) // 255, k * (255 - y) // 255])
        return "colour", w, h, 3, bytes(out)
    return None


def from_imagemagick(path):
    orient = ["-auto-orient"]
    size = subprocess.run(["/usr/bin/convert", path + "[0]"] + orient + ["-format", "%w %h %[channels]", "info:"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if size.returncode != 0 or not size.stdout:
        return None
    fields = size.stdout.decode().split()
    w, h = int(fields[0]), int(fields[1])
    orient = ["-auto-orient"]
    raw = subprocess.run(["/usr/bin/convert", path + "[0]"] + orient + ["-depth", "16", "rgba:-"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if raw.returncode != 0 or len(raw.stdout) != w * h * 8:
        return None
    samples = high_bytes(raw.stdout, True)
    colour = bytes(v for i, v in enumerate(samples) if i % 4 != 3)
    alpha = bytes(a for a in samples[3::4] for _ in range(3))
    kind = "alpha" if fields[2].endswith("a") else "colour"
    if kind == "alpha":
        colour = premultiply(colour, alpha)
    if fields[2].startswith("gray") and kind != "alpha":
        return "grey", w, h, 1, colour[0::3]
    return kind, w, h, 3, colour


def ifd_tags(data):
    """The tags of a classic TIFF file's first directory, as tuples of values."""
    e = "<" if data[:2] == b"II" else ">"
    if struct.unpack(e + "H", data[2:4])[0] != 42:
        return e, None
    at = struct.unpack(e + "I", data[4:8])[0]
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}
    codes = {1: "B", 3: "H", 4: "I", 6: "b", 8: "h", 9: "i", 11: "f", 12: "d"}
    tags = {}
    for i in range(struct.unpack(e + "H", data[at:at + 2])[0]):
        entry = at + 2 + 12 * i
        tag, kind, count = struct.unpack(e + "HHI", data[entry:entry + 8])
        size = sizes.get(kind, 1) * count
        where = entry + 8
        if size > 4:
            where = struct.unpack(e + "I", data[where:where + 4])[0]
        if where + size > len(data):
            continue  # a damaged entry whose values lie past the file's end
        if kind in (5, 10):
            pairs = struct.unpack(e + ("II" if kind == 5 else "ii") * count, data[where:where + size])
            tags[tag] = tuple(a / b if b else 0.0 for a, b in zip(pairs[0::2], pairs[1::2]))
        elif kind in codes:
            tags[tag] = struct.unpack(e + codes[kind] * count, data[where:where + size])
    return e, tags


def from_numbers(path, out):
    """Signed and floating-point samples under the program's rule."""
    _, tags = ifd_tags(open(path, "rb").read())
    if not tags or tags.get(339, (1,))[0] not in (2, 3) or tags.get(262, (1,))[0] not in (0, 1, 2):
        return None
    plain = out + ".plain.tif"
    if subprocess.run(["tiffcp", "-c", "none", path + ",0", plain], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        return None
    data = open(plain, "rb").read()
    e, t = ifd_tags(data)
    w, h, bits = t[256][0], t[257][0], t[258][0]
    samples, photometric, form = t.get(277, (1,))[0], t[262][0], t[339][0]
    if t.get(274, (1,))[0] != 1:
        return None
    raw = b"".join(data[o:o + c] for o, c in zip(t[273], t[279]))
    dtype = {(2, 8): "i1", (2, 16): "i2", (2, 32): "i4", (3, 16): "f2", (3, 32): "f4", (3, 64): "f8"}.get((form, bits))
    if dtype is None or len(raw) < w * h * samples * bits // 8:
        return None
    import numpy as np  # only here: most files never need it, and it takes a while to load
    a = np.frombuffer(raw, dtype=np.dtype(dtype).newbyteorder(e))[:w * h * samples]
    if t.get(284, (1,))[0] == 2:  # the planes one after the other
        a = a.reshape(samples, h, w).transpose(1, 2, 0)
    else:
        a = a.reshape(h, w, samples)
    colours = 3 if photometric == 2 else 1
    a = a[:, :, :colours]
    if form == 2:
        wide = a.astype(np.int64)
        levels = np.where(wide < 0, 0, wide * 255 // 127 if bits == 8 else wide >> (bits - 9))
    else:
        low, high = tags.get(340, (0.0,))[0], tags.get(341, (1.0,))[0]
        if not (math.isfinite(low) and math.isfinite(high) and high > low and math.isfinite(high - low)):
            low, high = 0.0, 1.0
        with np.errstate(invalid="ignore", over="ignore"):
            v = (a.astype(np.float64) - low) / (high - low)
            levels = np.where(v >= 1, 255, np.where(v > 0, np.floor(v * 255 + 0.5), 0))
    if photometric == 0:
        levels = 255 - levels
    return "grey" if colours == 1 else "colour", w, h, colours, levels.astype(np.uint8).tobytes()


def from_libtiff_rgba(path, out):
    """libtiff's RGBA interface, through tiff2rgba."""
    made = subprocess.run(["tiff2rgba", "-n", path, out + ".rgba.tif"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    if made.returncode != 0:
        return None
    im = Image.open(out + ".rgba.tif")
    return "libtiff", im.size[0], im.size[1], 3, im.convert("RGB").tobytes()


def associated_alpha(path):
    """Whether the file's opacity is associated (its colours premultiplied):
    both decoders give such colours divided by the opacity, and multiplying
    them again can round a level off by one."""
    try:
        extra = Image.open(path).tag_v2.get(338)
    except Exception:
        return False
    if isinstance(extra, int):
        extra = (extra,)
    return bool(extra) and 1 in extra


def main():
    path, out = sys.argv[1], sys.argv[2]
    result, decoder = None, None
    if len(sys.argv) > 3 and sys.argv[3] == "libtiff":
        result, decoder = from_libtiff_rgba(path, out), "tiff2rgba"
    if result is None:
        try:
            result, decoder = from_numbers(path, out), "libtiff+rule"
        except (struct.error, KeyError, IndexError, ValueError):
            result = None  # a damaged directory: the peers decide
    try:
        if result is None:
            result, decoder = from_pillow(path), "Pillow"
    except Exception:
        result = None
    if result is None:
        result, decoder = from_imagemagick(path), "ImageMagick"
    if result is None:
        return 1
    kind, w, h, channels, pixels = result
    with open(out, "wb") as f:
        f.write(b"%d %d %d\n" % (w, h, channels))
        f.write(pixels)
    print(decoder, kind, "associated" if associated_alpha(path) else "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
