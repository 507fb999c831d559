// JPEG XL files, through libjxl: read only.
#pragma once

#include "core/image.h"
#include "core/row_sink.h"

// Loads the first frame of a JPEG XL file (a bare codestream or the
// container), lossy or lossless, with alpha, turned as its orientation says.
int load_jxl(const char *name, PlanarImage &img);

// As load_jxl, handing the rows to the sink where it takes them.
int load_jxl_rows(const char *name, RowSink &sink);
