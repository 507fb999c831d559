// The soft drop shadow and the blurs it is built from.
#pragma once

#include <cstdint>

#include "core/image.h"

// Blends a soft-edged rectangle in the current pen colour onto dst. Leaves the
// pen as it was and the draw mode at DRAW_COPY once it got past its checks.
int draw_shadow(PlanarImage dst, int x, int y, int w, int h, int n);

// The shadow of a transparent picture, shaped by its alpha: the alpha of
// src's rectangle (sx, sy, w, h), its top left corner put at (x, y) of dst,
// softened as draw_shadow's rectangle is and used to blend in the pen
// colour. Leaves the pen as it was and the draw mode at DRAW_COPY once it
// got past its checks; 0 for a source without alpha.
int draw_alpha_shadow(PlanarImage dst, const PlanarImage &src, int sx, int sy, int w, int h, int x, int y,
                      int n);

// Box blur of 2n-1 pixels then a 3x3 mean, on every colour plane, in place.
// Fails when its scratch block cannot be allocated.
int blur_image(PlanarImage img, int n);

// scratch: suitably aligned (any block from malloc), at least max(width,
// height) bytes and at least 3 * width 16-bit values; more is harmless.
void blur_plane(uint8_t *plane, void *scratch, int width, int height, int n);

// Every inner pixel becomes the floor of the mean of its 3x3 block; the
// outermost rows and columns repeat their inner neighbours. A plane
// narrower or lower than 3 pixels is left unchanged. scratch: 3 * width
// 16-bit values.
void smooth_plane_3x3(uint8_t *plane, void *scratch, int width, int height);
