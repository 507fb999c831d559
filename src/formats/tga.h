// TGA files.
#pragma once

#include <cstdio>

#include "core/image.h"

int load_tga(const char *name, PlanarImage &img);

// The write_ forms write the picture into an open stream and say whether
// every write succeeded (the caller flushes and closes it); the save_ forms
// save a named file through save_safely (formats/safe_save.h).
int write_tga(FILE *f, const PlanarImage &img);
int save_tga(const char *name, const PlanarImage &img);
