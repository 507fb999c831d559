// Windows bitmap files.
#pragma once

#include <cstdio>

#include "core/image.h"
#include "core/picture_sink.h"
#include "formats/write_options.h"

// Reads a BMP or DIB file and hands its picture to the sink, rows from the
// top (the size arguments are not used).
int read_bmp(const char *name, PictureSink &sink, int width, int height);

// The write_ forms write the picture into an open stream and say whether
// every write succeeded (the caller flushes and closes it); the save_ forms
// save a named file through save_safely (formats/safe_save.h).
int write_bmp24(FILE *f, const PlanarImage &img, const WriteOptions &);
int write_bmp8(FILE *f, const PlanarImage &img, const WriteOptions &);
int save_bmp24(const char *name, const PlanarImage &img);
int save_bmp8(const char *name, const PlanarImage &img);
