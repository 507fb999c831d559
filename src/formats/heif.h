// HEIF files (HEIC, AVIF), through libheif: read only.
#pragma once

#include "core/picture_sink.h"

// Reads the primary picture of a HEIF file, HEVC (HEIC) or AV1 (AVIF)
// coded, with the rotation, mirror and crop the file declares applied, into
// the sink (width and height are not used).
int read_heif(const char *name, PictureSink &sink, int width, int height);
