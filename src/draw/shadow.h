// The soft drop shadow and the blurs it is built from.
#pragma once

#include <cstdint>

#include "driver/image.h"

// Blends a soft-edged rectangle in the current pen colour onto dst. Leaves the
// pen as it was and the draw mode at DRAW_COPY once it got past its checks.
int draw_shadow(PlanarImage dst, int x, int y, int w, int h, int n);

// Box blur of 2n-1 pixels then a 3x3 mean, on every colour plane, in place.
int blur_image(PlanarImage img, int n);
void blur_plane(uint8_t *plane, void *scratch, int width, int height, int n);
void smooth_plane_3x3(uint8_t *plane, void *scratch, int width, int height);
