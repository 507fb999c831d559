// Headerless RAW files: the planes, then a four-byte size record.
#pragma once

#include <cstdio>

#include "core/image.h"
#include "core/picture_sink.h"
#include "formats/write_options.h"

// The largest side the 16-bit size record holds.
constexpr int RAW_MAX_SIDE = 65535;

// Reads a RAW file and hands its picture to the sink: three planes when the
// file holds them, else one. The size is the one given (/X, /Y), or the size
// record's when either side is 0 or less; a failure says why (set_reason).
int read_raw(const char *name, PictureSink &sink, int width, int height);

// The writers write the picture into an open stream and say whether every
// write succeeded; the save_ forms save a named file through save_safely
// (formats/safe_save.h).
int write_raw_rgb(FILE *f, const PlanarImage &img, const WriteOptions &);
int write_raw_gray(FILE *f, const PlanarImage &img, const WriteOptions &);
int save_raw_rgb(const char *name, const PlanarImage &img);
int save_raw_gray(const char *name, const PlanarImage &img);
