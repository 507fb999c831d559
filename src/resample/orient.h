// Turning and mirroring a picture as a camera's orientation tag asks.
#pragma once

#include "core/image.h"

// Applies an EXIF/TIFF orientation to every plane of the record (colour
// planes and the alpha plane; a palette stays as it is):
//   1 nothing              2 mirror left-right    3 turn 180 degrees
//   4 mirror top-bottom    5 transpose (mirror about the main diagonal)
//   6 turn 90 degrees clockwise                   7 transverse (mirror about
//   8 turn 90 degrees counter-clockwise             the other diagonal)
// so that the picture stands as a viewer shows it. 5 to 8 swap width and
// height. Any value outside 2 to 8 leaves the record alone. Returns YES, or 0
// with the record as it was when it holds no picture or the memory for a
// turned plane cannot be had.
int orient_image(PlanarImage &img, int orientation);
