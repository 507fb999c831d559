// Placeholder until the shadow is built.
#include "draw/shadow.h"

int draw_shadow(PlanarImage, int, int, int, int, int) { return 0; }
int blur_image(PlanarImage, int) { return 0; }
void blur_plane(uint8_t *, void *, int, int, int) {}
void smooth_plane_3x3(uint8_t *, void *, int, int) {}
