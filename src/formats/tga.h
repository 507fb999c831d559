// TGA files.
#pragma once

#include "core/image.h"

int load_tga(const char *name, PlanarImage &img);
int save_tga(const char *name, const PlanarImage &img);
