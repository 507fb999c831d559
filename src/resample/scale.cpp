// Placeholder until the resamplers are built.
#include "resample/scale.h"

int scale_image(PlanarImage &, const PlanarImage &, int, int, int) { return 0; }
void scale_plane_nearest(const uint8_t *, int, int, uint8_t *, int, int) {}
void scale_plane_bilinear(const uint8_t *, int, int, uint8_t *, int, int) {}
void scale_plane_bicubic(const uint8_t *, int, int, uint8_t *, int, int) {}
void bicubic_weights(int, int weights[4]) { weights[0] = weights[1] = weights[2] = weights[3] = 0; }
