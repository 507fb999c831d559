// Headerless RAW files: the planes, then a four-byte size record.
#pragma once

#include <cstdio>

#include "core/image.h"
#include "formats/write_options.h"

// The largest side the 16-bit size record holds.
constexpr int RAW_MAX_SIDE = 65535;

int load_raw_rgb(const char *name, PlanarImage &img, int width, int height);
int load_raw_gray(const char *name, PlanarImage &img, int width, int height);

// The writers write the picture into an open stream and say whether every
// write succeeded; the save_ forms save a named file through save_safely
// (formats/safe_save.h).
int write_raw_rgb(FILE *f, const PlanarImage &img, const WriteOptions &);
int write_raw_gray(FILE *f, const PlanarImage &img, const WriteOptions &);
int save_raw_rgb(const char *name, const PlanarImage &img);
int save_raw_gray(const char *name, const PlanarImage &img);
