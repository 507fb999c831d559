// Copying and blending rectangles between pictures, clipped to both.
#pragma once

#include <cstdint>

#include "core/image.h"

// Cuts the rectangle (sx, sy, w, h) -> (dx, dy) to what lies inside both
// pictures. Expects w >= 1 and h >= 1. Returns YES when something is left.
int clip_rects(int src_width, int src_height, int dst_width, int dst_height,
               int &sx, int &sy, int &dx, int &dy, int &w, int &h);

int copy_image_rect(PlanarImage dst, PlanarImage src, int sx, int sy, int w, int h, int dx, int dy);

// As copy_image_rect, but a source with an alpha plane is laid over what
// the destination holds: each destination value d becomes
// s + (d * (255 - a) + 127) / 255, s the source's premultiplied value and a
// its alpha, capped at 255 (reached only by a source value above its alpha).
// Alpha 255 gives the source exactly, alpha 0 (with s 0) the destination
// exactly. An opaque source is copied. The destination's own alpha plane, if
// it has one, is left as it is.
int composite_image_rect(PlanarImage dst, PlanarImage src, int sx, int sy, int w, int h, int dx, int dy);

// mask is addressed at destination positions: the byte of destination pixel
// (x, y) is mask[y * dst.width + x]; 0 keeps dst, 255 takes src.
int blend_image_rect(PlanarImage dst, PlanarImage src, const uint8_t *mask,
                     int sx, int sy, int w, int h, int dx, int dy);
