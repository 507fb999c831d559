// Windows bitmap files.
#pragma once

#include <cstdio>

#include "core/image.h"
#include "formats/write_options.h"
#include "core/row_sink.h"

int load_bmp(const char *name, PlanarImage &img);
// Reads the same files, handing the rows of an uncompressed 8- or 24-bit one
// to the sink, top row first; what the sink declines goes into sink.whole().
int load_bmp_rows(const char *name, RowSink &sink);

// The write_ forms write the picture into an open stream and say whether
// every write succeeded (the caller flushes and closes it); the save_ forms
// save a named file through save_safely (formats/safe_save.h).
int write_bmp24(FILE *f, const PlanarImage &img, const WriteOptions &);
int write_bmp8(FILE *f, const PlanarImage &img, const WriteOptions &);
int save_bmp24(const char *name, const PlanarImage &img);
int save_bmp8(const char *name, const PlanarImage &img);
