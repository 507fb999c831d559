// Resampling a picture to another size, one plane at a time, in fixed point.
#pragma once

#include <cstdint>

#include "core/image.h"

constexpr int RESAMPLE_BILINEAR = 0;
constexpr int RESAMPLE_NEAREST = 1;
constexpr int RESAMPLE_BICUBIC = 2;

// (Re)allocates dst at new_width x new_height with src's type and fills it.
// Palette pictures are always resampled by nearest neighbour. A picture with
// an alpha plane gets one resampled by the same method and weights, and its
// colours are kept at most its alpha (premultiplied).
int scale_image(PlanarImage &dst, const PlanarImage &src, int new_width, int new_height, int method);

// Each writes all dw x dh destination bytes and only reads the source.
void scale_plane_nearest(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);
void scale_plane_bilinear(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);
void scale_plane_bicubic(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);

// The four Catmull-Rom weights, in units of 1/512, for a fraction t in 1/256.
void bicubic_weights(int t, int weights[4]);
