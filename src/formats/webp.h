// WebP files, through libwebp: read and written.
#pragma once

#include <cstdio>

#include "core/image.h"
#include "core/row_sink.h"
#include "formats/write_options.h"

// Loads a WebP picture: lossy or lossless, with alpha, or the first frame of
// an animation as it shows on its canvas.
int load_webp(const char *name, PlanarImage &img);

// As load_webp; an opaque still picture's rows go to the sink as the
// library's incremental decoder finishes them.
int load_webp_rows(const char *name, RowSink &sink);

// Encodes the picture into an open stream as one WebP file: lossy at
// options.quality, or lossless with options.lossless; with alpha when the
// picture has an alpha plane. Sides above 16383 (the format's limit) are
// refused.
int write_webp(FILE *f, const PlanarImage &img, const WriteOptions &options);
