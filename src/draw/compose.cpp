// Placeholder until the copy and blend are built.
#include "draw/compose.h"

int clip_rects(int, int, int, int, int &, int &, int &, int &, int &, int &) { return 0; }
int copy_image_rect(PlanarImage, PlanarImage, int, int, int, int, int, int) { return 0; }
int blend_image_rect(PlanarImage, PlanarImage, const uint8_t *, int, int, int, int, int, int) { return 0; }
