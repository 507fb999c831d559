// WebP files, through libwebp: read and written.
#pragma once

#include <cstdio>

#include "core/image.h"
#include "core/picture_sink.h"
#include "formats/write_options.h"

// Reads a WebP picture into the sink: lossy or lossless, with alpha, or the
// first frame of an animation as it shows on its canvas; an opaque still
// picture's rows go to the sink as the library's incremental decoder
// finishes them (width and height are not used).
int read_webp(const char *name, PictureSink &sink, int width, int height);

// Encodes the picture into an open stream as one WebP file: lossy at
// options.quality, or lossless with options.lossless; with alpha when the
// picture has an alpha plane. Sides above 16383 (the format's limit) are
// refused.
int write_webp(FILE *f, const PlanarImage &img, const WriteOptions &options);
