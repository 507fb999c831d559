// Windows bitmap files.
#pragma once

#include "core/image.h"

int load_bmp(const char *name, PlanarImage &img);
int save_bmp24(const char *name, const PlanarImage &img);
int save_bmp8(const char *name, const PlanarImage &img);
