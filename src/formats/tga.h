// TGA files.
#pragma once

#include <cstdio>

#include "core/image.h"
#include "formats/write_options.h"
#include "core/row_sink.h"

int load_tga(const char *name, PlanarImage &img);
// Reads the same files, handing the rows of an uncompressed 8- or 24-bit one
// stored left column first to the sink, top row first; what the sink
// declines goes into sink.whole().
int load_tga_rows(const char *name, RowSink &sink);

// The write_ forms write the picture into an open stream and say whether
// every write succeeded (the caller flushes and closes it); the save_ forms
// save a named file through save_safely (formats/safe_save.h).
int write_tga(FILE *f, const PlanarImage &img, const WriteOptions &);
int save_tga(const char *name, const PlanarImage &img);
