// Windows bitmap files.
#pragma once

#include <cstdio>

#include "core/image.h"

int load_bmp(const char *name, PlanarImage &img);

// The write_ forms write the picture into an open stream and say whether
// every write succeeded (the caller flushes and closes it); the save_ forms
// save a named file through save_safely (formats/safe_save.h).
int write_bmp24(FILE *f, const PlanarImage &img);
int write_bmp8(FILE *f, const PlanarImage &img);
int save_bmp24(const char *name, const PlanarImage &img);
int save_bmp8(const char *name, const PlanarImage &img);
