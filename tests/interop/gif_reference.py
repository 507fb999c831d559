# Pillow's first frame of a GIF file, as RGBA: writes OUT with a line
# "width height" and then the pixels' red, green, blue, alpha.
#
# Usage: gif_reference.py FILE OUT
import sys

from PIL import Image

with Image.open(sys.argv[1]) as im:
    im.seek(0)
    rgba = im.convert('RGBA')
    with open(sys.argv[2], 'wb') as out:
        out.write(b'%d %d\n' % rgba.size)
        out.write(rgba.tobytes())
