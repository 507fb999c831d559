# Writes a picture file with an embedded ICC colour profile, through Pillow,
# for the colour tests.
#
# Usage: tagged_picture.py SAMPLES WIDTH HEIGHT MODE PROFILE OUTPUT [OPTION=VALUE...]
#   SAMPLES: the raw samples, interleaved (MODE L, RGB or CMYK)
#   PROFILE: the ICC profile's file, or - for none
#   OUTPUT:  .png, .tif or .jpg; options: quality=N (JPEG), compression=NAME (TIFF)
import sys

from PIL import Image

samples, width, height, mode, profile, output = sys.argv[1:7]
options = dict(a.split('=', 1) for a in sys.argv[7:])
im = Image.frombytes(mode, (int(width), int(height)), open(samples, 'rb').read())
kw = {}
if profile != '-':
    kw['icc_profile'] = open(profile, 'rb').read()
if 'quality' in options:
    kw['quality'] = int(options['quality'])
if 'compression' in options:
    kw['compression'] = options['compression']
if options.get('palette') == '1':
    im = im.quantize(colors=256)
im.save(output, **kw)
