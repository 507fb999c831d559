// Copying and blending rectangles between pictures, clipped to both.
#pragma once

#include <cstdint>

#include "core/image.h"

// Cuts the rectangle (sx, sy, w, h) -> (dx, dy) to what lies inside both
// pictures. Expects w >= 1 and h >= 1. Returns YES when something is left.
int clip_rects(int src_width, int src_height, int dst_width, int dst_height,
               int &sx, int &sy, int &dx, int &dy, int &w, int &h);

int copy_image_rect(PlanarImage dst, PlanarImage src, int sx, int sy, int w, int h, int dx, int dy);

// mask is addressed at destination positions: the byte of destination pixel
// (x, y) is mask[y * dst.width + x]; 0 keeps dst, 255 takes src.
int blend_image_rect(PlanarImage dst, PlanarImage src, const uint8_t *mask,
                     int sx, int sy, int w, int h, int dx, int dy);
