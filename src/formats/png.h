// PNG files, through libspng.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/image.h"
#include "core/row_sink.h"
#include "formats/write_options.h"

int load_png(const char *name, PlanarImage &img);
// Loads the same files into sink.whole() (PNG rows are never handed over
// one by one), handing the sink the file's colour profile first.
int load_png_rows(const char *name, RowSink &sink);

// Encodes the picture into an open stream as one PNG file; the caller
// flushes and closes it. IMG_RGB becomes 8-bit RGB (RGBA when it has an
// alpha plane), IMG_GRAY 8-bit grey, IMG_PAL an 8-bit palette file.
int write_png(FILE *f, const PlanarImage &img, const WriteOptions &);

// write_png into the file called name, through save_safely.
int save_png(const char *name, const PlanarImage &img);

// The straight colour stored for a premultiplied one: the value nearest to
// premultiplied * 255 / alpha, which the reader's (value * alpha + 127) / 255
// turns back into `premultiplied` for every premultiplied <= alpha. 0 where
// the pixel is fully transparent, 255 for a premultiplied value above alpha.
uint8_t unpremultiply(int premultiplied, int alpha);
