// PCX files.
#pragma once

#include "driver/image.h"

int load_pcx(const char *name, PlanarImage &img);
int save_pcx(const char *name, const PlanarImage &img);
