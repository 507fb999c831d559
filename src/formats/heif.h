// HEIF files (HEIC, AVIF), through libheif: read only.
#pragma once

#include "core/image.h"
#include "core/row_sink.h"

// Loads the primary picture of a HEIF file, HEVC (HEIC) or AV1 (AVIF)
// coded, with the rotation, mirror and crop the file declares applied.
int load_heif(const char *name, PlanarImage &img);

// As load_heif, handing the rows to the sink where it takes them.
int load_heif_rows(const char *name, RowSink &sink);
