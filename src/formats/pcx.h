// PCX files: one plane of 8 bits per pixel, run-length encoded, with the
// 256-colour palette at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/image.h"
#include "core/picture_sink.h"
#include "formats/write_options.h"

// Reads a PCX file and hands its picture to the sink, rows from the top (the
// size arguments are not used).
int read_pcx(const char *name, PictureSink &sink, int width, int height);

// Writes a picture of any type: palette pictures with their palette, grey
// ones with a grey ramp, true-colour ones reduced to 256 colours first.
// The write_ forms write the picture into an open stream and say whether
// every write succeeded (the caller flushes and closes it); the save_ forms
// save a named file through save_safely (formats/safe_save.h).
int write_pcx(FILE *f, const PlanarImage &img, const WriteOptions &);
int save_pcx(const char *name, const PlanarImage &img);

// The widest and tallest pictures the 16-bit header fields can describe.
constexpr int PCX_MAX_WIDTH = 65532;
constexpr int PCX_MAX_HEIGHT = 65536;

// Bytes per encoded line as the writer stores it: the width rounded up to a
// multiple of 4.
int pcx_bytes_per_line(int width);

// Encodes one row of width pixels (padded to pcx_bytes_per_line(width) with
// its last pixel) into out, which must hold 2 * pcx_bytes_per_line(width)
// bytes, and returns the number of bytes written.
size_t pcx_encode_row(const uint8_t *row, int width, uint8_t *out);
