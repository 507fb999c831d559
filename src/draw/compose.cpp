// Copies and mask blends of rectangles between two pictures of one type,
// cut to what lies inside both.
#include "draw/compose.h"

#include <cstddef>
#include <cstring>

namespace {

// One axis of the clip: position in the source, position in the destination
// and length, in 64 bits so that no sum of callers' values can overflow.
bool clip_axis(int64_t src_size, int64_t dst_size, int64_t &s, int64_t &d, int64_t &len)
{
    if (s < 0) {
        len += s;
        d -= s;
        s = 0;
        if (len <= 0)
            return false;
    }
    if (d < 0) {
        s -= d;
        len += d;
        d = 0;
        if (len <= 0)
            return false;
    }
    if (s + len > src_size) {
        len = src_size - s;
        if (len <= 0)
            return false;
    }
    if (d + len > dst_size) {
        len = dst_size - d;
        if (len <= 0)
            return false;
    }
    return true;
}

bool same_kind(const PlanarImage &dst, const PlanarImage &src, int w, int h)
{
    return src.valid && dst.allocated && w > 0 && h > 0 && src.type == dst.type;
}

int plane_count(const PlanarImage &img)
{
    return img.type == IMG_RGB ? 3 : 1;
}

uint8_t *plane_of(const PlanarImage &img, int p)
{
    return p == 0 ? img.plane0 : p == 1 ? img.plane1 : img.plane2;
}

// Calls row(to, from, s, d) for every plane and every row of a clipped
// w x h rectangle: `to` and `from` the row's start in the destination's and
// the source's plane, s and d its offset in the source and the destination
// (the same in every plane, so alpha and masks are found at them).
template <typename Row>
void for_each_row(const PlanarImage &dst, const PlanarImage &src, int sx, int sy, int h, int dx, int dy,
                  Row row)
{
    for (int p = 0; p < plane_count(dst); ++p) {
        const uint8_t *from = plane_of(src, p);
        uint8_t *to = plane_of(dst, p);
        for (int j = 0; j < h; ++j) {
            const size_t s = size_t(sy + j) * size_t(src.width) + size_t(sx);
            const size_t d = size_t(dy + j) * size_t(dst.width) + size_t(dx);
            row(to + d, from + s, s, d);
        }
    }
}

// D moves towards S by (S - D) * M / 255, the quotient truncated toward zero.
// Worked on the magnitude |S - D| so the arithmetic stays in unsigned 16-bit
// lanes: the product is at most 255 * 255 and the division is exact.
void blend_row(uint8_t *__restrict d, const uint8_t *__restrict s, const uint8_t *__restrict m,
               int count)
{
    for (int i = 0; i < count; ++i) {
        const uint16_t dv = d[i];
        const uint16_t sv = s[i];
        const uint16_t up = sv >= dv;
        const uint16_t gap = up ? uint16_t(sv - dv) : uint16_t(dv - sv);
        const uint16_t move = uint16_t(uint16_t(gap * m[i]) / 255);
        d[i] = uint8_t(up ? dv + move : dv - move);
    }
}

// d becomes s + d * (255 - a) / 255, the product rounded half up.
void composite_row(uint8_t *__restrict d, const uint8_t *__restrict s, const uint8_t *__restrict a,
                   int count)
{
    for (int i = 0; i < count; ++i) {
        const unsigned under = (unsigned(d[i]) * (255u - a[i]) + 127u) / 255u;
        const unsigned v = s[i] + under;
        d[i] = uint8_t(v > 255 ? 255 : v);
    }
}

} // namespace

int clip_rects(int src_width, int src_height, int dst_width, int dst_height,
               int &sx, int &sy, int &dx, int &dy, int &w, int &h)
{
    int64_t csx = sx, csy = sy, cdx = dx, cdy = dy, cw = w, ch = h;
    if (!clip_axis(src_width, dst_width, csx, cdx, cw))
        return 0;
    if (!clip_axis(src_height, dst_height, csy, cdy, ch))
        return 0;
    // Everything now lies inside both pictures, so it fits an int again.
    sx = int(csx);
    sy = int(csy);
    dx = int(cdx);
    dy = int(cdy);
    w = int(cw);
    h = int(ch);
    return YES;
}

int copy_image_rect(PlanarImage dst, PlanarImage src, int sx, int sy, int w, int h, int dx, int dy)
{
    if (!same_kind(dst, src, w, h))
        return 0;
    if (!clip_rects(src.width, src.height, dst.width, dst.height, sx, sy, dx, dy, w, h))
        return YES;
    for_each_row(dst, src, sx, sy, h, dx, dy,
                 [w](uint8_t *to, const uint8_t *from, size_t, size_t) { memcpy(to, from, size_t(w)); });
    return YES;
}

int composite_image_rect(PlanarImage dst, PlanarImage src, int sx, int sy, int w, int h, int dx, int dy)
{
    if (!src.alpha)
        return copy_image_rect(dst, src, sx, sy, w, h, dx, dy);
    if (!same_kind(dst, src, w, h))
        return 0;
    if (!clip_rects(src.width, src.height, dst.width, dst.height, sx, sy, dx, dy, w, h))
        return YES;
    for_each_row(dst, src, sx, sy, h, dx, dy, [&](uint8_t *to, const uint8_t *from, size_t at, size_t) {
        composite_row(to, from, src.alpha + at, w);
    });
    return YES;
}

int blend_image_rect(PlanarImage dst, PlanarImage src, const uint8_t *mask,
                     int sx, int sy, int w, int h, int dx, int dy)
{
    if (!same_kind(dst, src, w, h) || dst.type == IMG_PAL)
        return 0;
    if (!clip_rects(src.width, src.height, dst.width, dst.height, sx, sy, dx, dy, w, h))
        return YES;
    for_each_row(dst, src, sx, sy, h, dx, dy, [&](uint8_t *to, const uint8_t *from, size_t, size_t at) {
        blend_row(to, from, mask + at, w);
    });
    return YES;
}
