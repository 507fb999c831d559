// TIFF files through libtiff: every layout the program's own TIFF reader
// does not read itself.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/image.h"
#include "core/picture_sink.h"

// Reads the first directory of the open TIFF file (file_bytes long) into the
// sink, its rows top first as stored, the Orientation tag and the colour
// profile in the format. Returns YES, or 0 with nothing shown when libtiff
// cannot read the file or the picture passes the size limit.
int read_tiff_with_libtiff(FILE *f, int64_t file_bytes, PictureSink &sink);
