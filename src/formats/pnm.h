// Netpbm files: PBM, PGM, PPM (plain and raw) and PAM, read and written by
// the program itself.
#pragma once

#include <cstdio>

#include "core/image.h"
#include "core/picture_sink.h"
#include "formats/write_options.h"

// Reads the first picture of a PBM, PGM, PPM or PAM file, whatever its
// extension (the magic number decides), into the sink, top row first; the
// rows it does not want are seeked past in a raw file, read and dropped in a
// plain one (width and height are not used).
int read_pnm(const char *name, PictureSink &sink, int width, int height);

// Raw PGM (P5) for a grey picture, raw PPM (P6) for the others (a palette
// picture as its colours), maxval 255; transparency is flattened over black.
int write_pnm(FILE *f, const PlanarImage &img, const WriteOptions &);
// Raw PPM for every picture, grey ones as three equal samples.
int write_ppm(FILE *f, const PlanarImage &img, const WriteOptions &);
// PAM (P7), maxval 255: GRAYSCALE, RGB, or RGB_ALPHA for a picture with an
// alpha plane (its colours un-premultiplied).
int write_pam(FILE *f, const PlanarImage &img, const WriteOptions &);

// The longest header read, comments included: a real file's header is a
// few dozen bytes, a converter's comment a line.
constexpr int PNM_HEADER_LIMIT = 64 << 10;
