// PNG files, through libspng.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/image.h"
#include "core/picture_sink.h"
#include "formats/write_options.h"

// Decodes a PNG file into the sink (the size arguments, which only RAW files
// need, are not used): the rows of a file that is not interlaced as they
// decode, those of an interlaced one once all seven passes are in.
int read_png(const char *name, PictureSink &sink, int width, int height);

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
