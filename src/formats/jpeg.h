// JPEG files, through libjpeg.
#pragma once

#include "driver/image.h"

int load_jpeg(const char *name, PlanarImage &img);
int save_jpeg(const char *name, const PlanarImage &img, int quality);
