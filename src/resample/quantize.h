// Reducing a true-colour picture to a palette by histogram popularity.
#pragma once

#include "driver/image.h"

// Fills dst (IMG_PAL, src's size) from the IMG_RGB picture src, giving palette
// entries first .. first + colours - 1 to the most popular colour bins.
int quantize_popularity(PlanarImage &dst, const PlanarImage &src, int colours, int first);
