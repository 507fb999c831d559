// TIFF files through libtiff: every layout the program's own TIFF reader
// does not read itself.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/image.h"
#include "core/row_sink.h"

// Reads the first directory of the open TIFF file (file_bytes long) into the
// record. Returns YES, or 0 with the record empty and nothing shown when
// libtiff cannot read the file or the picture passes the size limit. The
// directory's colour profile, if it has one, goes to `profile_to` first.
int load_tiff_with_libtiff(FILE *f, int64_t file_bytes, PlanarImage &img, RowSink *profile_to = nullptr);
