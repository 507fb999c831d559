// JPEG XL files, through libjxl: read only.
#pragma once

#include "core/picture_sink.h"

// Reads the first frame of a JPEG XL file (a bare codestream or the
// container), lossy or lossless, with alpha, into the sink, its orientation
// in the format (width and height are not used).
int read_jxl(const char *name, PictureSink &sink, int width, int height);
