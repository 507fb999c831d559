// GIF files, through giflib (opened when first needed).
#pragma once

#include <cstdio>

#include "core/image.h"
#include "core/picture_sink.h"
#include "formats/write_options.h"

// Reads the first frame of a GIF file, placed on its logical screen, into
// the sink: a frame stored in order line by line as it decodes, an
// interlaced one from a buffer of the frame once it has decoded (width and
// height are not used).
int read_gif(const char *name, PictureSink &sink, int width, int height);

// Writes one frame: a palette picture with its palette, a grey one with a
// grey ramp, a true-colour one reduced to 256 colours (255 and a transparent
// entry for a picture with an alpha plane).
int write_gif(FILE *f, const PlanarImage &img, const WriteOptions &);

// The widest and tallest picture the 16-bit screen fields describe.
constexpr int GIF_MAX_SIDE = 65535;
