# Pillow's decode of PNG files under the conversions the program's reader
# makes, for the tests to compare with: grey and palette pictures without tRNS
# as their one plane (16-bit grey by its high byte, palette with its 768-byte
# palette after it), RGB as three planes, everything with transparency as
# three premultiplied colour planes ((v * a + 127) // 255) and the alpha plane
# (RGB when every pixel is opaque).
#
# Usage: pillow_png.py FOLDER FILE...  writes FOLDER/<name of FILE>.ref for
# each: a line "kind width height" (kind gray, pal, rgb or alpha), then the
# planes one after the other.
import struct
import sys
import zlib

from PIL import Image
def trns_chunk(path):
    data = open(path, 'rb').read()
    pos = 8
    while pos + 8 <= len(data):
        n, t = struct.unpack('>I4s', data[pos:pos+8])
        if t == b'tRNS': return data[pos+8:pos+8+n]
        if t == b'IDAT': return None
        pos += 12 + n
    return None
def samples16(path, w, h):
    # Pillow keeps only the high bytes of 16-bit RGB; the tRNS match needs
    # the whole samples, read here from a non-interlaced file's image data.
    data = open(path, 'rb').read()
    assert data[28] == 0, 'interlaced'
    pos, idat = 8, b''
    while pos + 8 <= len(data):
        n, t = struct.unpack('>I4s', data[pos:pos+8])
        if t == b'IDAT': idat += data[pos+8:pos+8+n]
        pos += 12 + n
    raw = zlib.decompress(idat)
    bpp, stride = 6, 6 * w
    prev, out = bytearray(stride), []
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += [struct.unpack('>HHH', bytes(line[6 * x:6 * x + 6])) for x in range(w)]
        prev = line
    return out
def reference(path, out_name):
    im = Image.open(path)
    im.load()
    w, h = im.size
    ihdr = open(path,'rb').read()[16:29]
    depth, ct = ihdr[8], ihdr[9]
    trns = trns_chunk(path)
    kind = None
    if ct == 0 and trns is None:
        if im.mode == 'I': g = [v >> 8 for v in im.getdata()]
        else: g = list(im.convert('L').getdata())
        planes = [bytes(g)]; kind='gray'
    elif ct == 3 and trns is None:
        planes = [bytes(im.getdata())]; kind='pal'
    elif ct == 2 and trns is None:
        planes = [bytes(p[c] for p in im.getdata()) for c in range(3)]; kind='rgb'
    else:
        kind='alpha'
        if ct == 0:
            tv = struct.unpack('>H', trns[:2])[0]
            raw = list(im.getdata())
            if im.mode == 'I': vals = raw; lv = [v >> 8 for v in raw]
            else:
                scale = {1:255,2:85,4:17,8:1}[depth]
                lv = list(im.convert('L').getdata()); vals = [v // scale for v in lv]
            rgba = [(l, l, l, 0 if v == tv else 255) for l, v in zip(lv, vals)]
        elif ct == 2:
            tv = struct.unpack('>HHH', trns[:6])
            rgb = list(im.convert('RGB').getdata())
            full = samples16(path, w, h) if depth == 16 else rgb
            rgba = [(c[0], c[1], c[2], 0 if v == tv else 255) for c, v in zip(rgb, full)]
        else:
            rgba = list(im.convert('RGBA').getdata())
        if all(p[3] == 255 for p in rgba):
            kind = 'rgb'  # opaque all over: no alpha plane
        pm = lambda v, a: (v * a + 127) // 255
        planes = [bytes(pm(p[c], p[3]) for p in rgba) for c in range(3)]
        if kind == 'alpha':
            planes.append(bytes(p[3] for p in rgba))
    out = open(out_name, 'wb')
    out.write((kind + ' %d %d\n' % (w, h)).encode())
    for p in planes: out.write(p)
    if kind == 'pal':
        pal = im.getpalette() or []
        pal = (pal + [0] * 768)[:768]
        out.write(bytes(pal))


for path in sys.argv[2:]:
    name = path.rsplit('/', 1)[-1]
    reference(path, sys.argv[1] + '/' + name + '.ref')
