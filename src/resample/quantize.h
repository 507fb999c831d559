// Reducing a true-colour picture to a palette by histogram popularity.
#pragma once

#include "core/image.h"

// Fills dst (IMG_PAL, src's size) from the valid IMG_RGB picture src, giving
// palette entries first .. first + colours - 1 to the most popular of 4096
// coarse colour bins (4 bits red, 5 green, 3 blue) and mapping every other
// bin to the nearest of those entries. Entries before first become black,
// entries after the last one filled white. colours is 1 to 256, first 0 or
// more, first + colours at most 256; dst must be another record than src.
// Returns YES, or 0 with dst untouched and nothing printed when a check fails.
int quantize_popularity(PlanarImage &dst, const PlanarImage &src, int colours, int first);
