// TIFF files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/image.h"
#include "formats/write_options.h"
#include "core/picture_sink.h"

// Field types of a directory entry.
constexpr int TIFF_SHORT = 3;
constexpr int TIFF_LONG = 4;
constexpr int TIFF_RATIONAL = 5;

// Reads the first directory of a TIFF file into the sink: the rows top
// first as stored, the Orientation tag and the colour profile in the format.
// The size arguments are not used (they are the RAW reader's).
int read_tiff(const char *name, PictureSink &sink, int width, int height);

// The write_ forms write the picture into an open stream and say whether
// every write succeeded (the caller flushes and closes it); the save_ forms
// save a named file through save_safely (formats/safe_save.h).
int write_tiff(FILE *f, const PlanarImage &img, const WriteOptions &);
int save_tiff(const char *name, const PlanarImage &img);

// Writes one 12-byte directory entry: tag and type as 16-bit numbers, count
// and value as 32-bit numbers, in the byte order little selects (YES for
// little-endian, 0 for big-endian).
void write_tiff_entry(int tag, int type, uint32_t count, uint32_t value, FILE *f, int little);
