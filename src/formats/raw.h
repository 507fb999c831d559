// Headerless RAW files: the planes, then a four-byte size record.
#pragma once

#include "core/image.h"

int load_raw_rgb(const char *name, PlanarImage &img, int width, int height);
int load_raw_gray(const char *name, PlanarImage &img, int width, int height);
int save_raw_rgb(const char *name, const PlanarImage &img);
int save_raw_gray(const char *name, const PlanarImage &img);
