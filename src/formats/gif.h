// GIF files, through giflib (opened when first needed).
#pragma once

#include <cstdio>

#include "core/image.h"
#include "core/row_sink.h"
#include "formats/write_options.h"

// Reads the first frame of a GIF file, placed on its logical screen.
int load_gif(const char *name, PlanarImage &img);
// Reads the same files, handing the rows of a frame that is neither
// interlaced nor transparent to the sink; what the sink declines goes into
// sink.whole().
int load_gif_rows(const char *name, RowSink &sink);

// Writes one frame: a palette picture with its palette, a grey one with a
// grey ramp, a true-colour one reduced to 256 colours (255 and a transparent
// entry for a picture with an alpha plane).
int write_gif(FILE *f, const PlanarImage &img, const WriteOptions &);

// The widest and tallest picture the 16-bit screen fields describe.
constexpr int GIF_MAX_SIDE = 65535;
