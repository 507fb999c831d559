// TIFF files.
#pragma once

#include "driver/image.h"

int load_tiff(const char *name, PlanarImage &img);
int save_tiff(const char *name, const PlanarImage &img);
