// The soft drop shadow: a hard rectangle drawn into a grey mask, softened by
// a box blur and a 3 x 3 mean, then used to blend a flat layer of the pen
// colour into the picture.
//
// The box blur keeps a running sum along each row and then each column, so
// its cost per byte does not depend on the window's length. Values beyond a
// line's ends repeat its first and last byte; they are read by clamping the
// index instead of being laid out in memory, so a huge window costs nothing
// extra either. Columns are done a strip at a time, copied row by row into
// the scratch block, so that the plane is always walked along its rows.
#include "draw/shadow.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "draw/compose.h"
#include "draw/draw.h"

namespace {

// floor(sum / length) for the sums of a box window: at most 255 * length.
// For length below 2^24 it is a multiply and a shift with
// magic = floor(2^56 / length) + 1. Writing magic * length = 2^56 + e with
// 0 < e <= length, sum * magic / 2^56 = sum / length + sum * e / (length * 2^56),
// and sum * e <= 255 * length^2 < 2^56, so the second term stays below
// 1 / length and cannot carry the quotient past the next integer. The
// product stays below 255 * 2^56 + 255 * length < 2^64.
struct MagicDivider {
    uint64_t magic;
    explicit MagicDivider(uint64_t length) : magic((uint64_t(1) << 56) / length + 1) {}
    uint64_t operator()(uint64_t sum) const { return (sum * magic) >> 56; }
};

struct PlainDivider {
    uint64_t length;
    explicit PlainDivider(uint64_t l) : length(l) {}
    uint64_t operator()(uint64_t sum) const { return sum / length; }
};

constexpr uint64_t MAGIC_LENGTH_LIMIT = uint64_t(1) << 24;

// One line of the box blur: in holds the line's count original bytes, out
// receives the means at the given stride. Each output is the floor of the
// mean of the 2r + 1 values centred on it, the ends repeated beyond the line.
template <class Divider>
void box_line(const uint8_t *in, int64_t count, int64_t r, Divider divide, uint8_t *out,
              size_t stride)
{
    const int64_t last = count - 1;
    auto at = [in, last](int64_t i) -> uint64_t { return in[i < 0 ? 0 : i > last ? last : i]; };
    uint64_t sum = uint64_t(r) * in[0];
    const int64_t inside = std::min(r, last);
    for (int64_t p = 0; p <= inside; ++p)
        sum += in[p];
    if (r > last)
        sum += uint64_t(r - last) * in[last];
    // Only near the ends does the window reach past the line; in between,
    // the bytes entering and leaving it are read directly.
    const int64_t middle_from = std::min(r, count);
    const int64_t middle_to = std::max(middle_from, last - r);
    int64_t x = 0;
    for (; x < middle_from; ++x) {
        out[size_t(x) * stride] = uint8_t(divide(sum));
        sum += at(x + r + 1);
        sum -= at(x - r);
    }
    for (; x < middle_to; ++x) {
        out[size_t(x) * stride] = uint8_t(divide(sum));
        sum += uint64_t(in[x + r + 1]) - uint64_t(in[x - r]);
    }
    for (; x < count; ++x) {
        out[size_t(x) * stride] = uint8_t(divide(sum));
        sum += at(x + r + 1);
        sum -= at(x - r);
    }
}

// Columns of one strip blurred together, one running sum per column walking
// down the rows.
constexpr int MAX_STRIP = 64;

template <class Divider>
void box_columns(uint8_t *plane, uint8_t *strip, int strip_width, int width, int height,
                 int64_t r, Divider divide)
{
    const size_t w = size_t(width);
    const int64_t last = height - 1;
    auto clamp_row = [last](int64_t y) { return y < 0 ? 0 : y > last ? last : y; };
    uint64_t sums[MAX_STRIP];
    for (int x0 = 0; x0 < width; x0 += strip_width) {
        const int s = std::min(strip_width, width - x0);
        const size_t ss = size_t(s);
        for (int y = 0; y < height; ++y)
            memcpy(strip + size_t(y) * ss, plane + size_t(y) * w + size_t(x0), ss);
        // The window of row 0: r copies of row 0, rows 0 to r, and copies of
        // the last row for whatever of it lies past the end.
        const int64_t inside = std::min(r, last);
        for (int c = 0; c < s; ++c) {
            uint64_t sum = uint64_t(r) * strip[c];
            for (int64_t p = 0; p <= inside; ++p)
                sum += strip[size_t(p) * ss + size_t(c)];
            if (r > last)
                sum += uint64_t(r - last) * strip[size_t(last) * ss + size_t(c)];
            sums[c] = sum;
        }
        for (int y = 0; y < height; ++y) {
            uint8_t *out = plane + size_t(y) * w + size_t(x0);
            const uint8_t *enter = strip + size_t(clamp_row(y + r + 1)) * ss;
            const uint8_t *leave = strip + size_t(clamp_row(y - r)) * ss;
            for (int c = 0; c < s; ++c) {
                out[c] = uint8_t(divide(sums[c]));
                sums[c] += uint64_t(enter[c]) - uint64_t(leave[c]);
            }
        }
    }
}

template <class Divider>
void box_blur(uint8_t *plane, uint8_t *scratch, uint64_t scratch_bytes, int width, int height,
              int64_t r, Divider divide)
{
    const size_t w = size_t(width);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = plane + size_t(y) * w;
        memcpy(scratch, row, w);
        box_line(scratch, width, r, divide, row, 1);
    }
    // A strip as wide as the scratch block holds; a single column otherwise.
    const uint64_t fit = scratch_bytes / uint64_t(height);
    if (fit >= 2) {
        const int strip = int(std::min<uint64_t>(fit, MAX_STRIP));
        box_columns(plane, scratch, strip, width, height, r, divide);
        return;
    }
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            scratch[y] = plane[size_t(y) * w + size_t(x)];
        box_line(scratch, height, r, divide, plane + x, w);
    }
}

// Horizontal sums of three neighbours along a row; the two end columns take
// the sums of their inner neighbours.
void row_sums(const uint8_t *row, int width, uint16_t *sums)
{
    for (int x = 1; x < width - 1; ++x)
        sums[x] = uint16_t(row[x - 1] + row[x] + row[x + 1]);
    sums[0] = sums[1];
    sums[width - 1] = sums[width - 2];
}

// Puts the shadow's rectangle on one axis of the picture: a start before the
// picture moves the whole rectangle to its edge, a start past it refuses,
// and an end past it is cut.
bool place_axis(int &start, int &length, int size)
{
    if (start < 0)
        start = 0;
    else if (start >= size)
        return false;
    if (int64_t(start) + length > size)
        length = size - start;
    return true;
}

// The blur of one plane with a scratch block known to hold scratch_bytes.
void blur_plane_in(uint8_t *plane, void *scratch, uint64_t scratch_bytes, int width, int height,
                   int n)
{
    if (width <= 0 || height <= 0)
        return;
    if (n >= 2) {
        const int64_t r = int64_t(n) - 1;
        const uint64_t length = uint64_t(2 * r + 1);
        uint8_t *bytes = static_cast<uint8_t *>(scratch);
        if (length < MAGIC_LENGTH_LIMIT)
            box_blur(plane, bytes, scratch_bytes, width, height, r, MagicDivider(length));
        else
            box_blur(plane, bytes, scratch_bytes, width, height, r, PlainDivider(length));
    }
    smooth_plane_3x3(plane, scratch, width, height);
}

} // namespace

void smooth_plane_3x3(uint8_t *plane, void *scratch, int width, int height)
{
    // A plane narrower or lower than 3 pixels has no inner pixel to take a
    // 3 x 3 mean around, nor an inner neighbour for its border rows and
    // columns to repeat: it is left as it is.
    if (width < 3 || height < 3)
        return;
    const size_t w = size_t(width);
    uint16_t *slots = static_cast<uint16_t *>(scratch);
    auto slot = [slots, w](int y) { return slots + size_t(y % 3) * w; };
    for (int y = 0; y < 3; ++y)
        row_sums(plane + size_t(y) * w, width, slot(y));
    for (int y = 1; y < height - 1; ++y) {
        const uint16_t *above = slot(y - 1);
        const uint16_t *middle = slot(y);
        const uint16_t *below = slot(y + 1);
        uint8_t *row = plane + size_t(y) * w;
        for (size_t x = 0; x < w; ++x)
            row[x] = uint8_t(uint16_t(above[x] + middle[x] + below[x]) / 9); // at most 2295
        // Row y + 2 is still untouched; its sums take the slot of row y - 1.
        if (y + 2 < height)
            row_sums(plane + size_t(y + 2) * w, width, slot(y + 2));
    }
    memcpy(plane, plane + w, w);
    memcpy(plane + size_t(height - 1) * w, plane + size_t(height - 2) * w, w);
}

void blur_plane(uint8_t *plane, void *scratch, int width, int height, int n)
{
    // All that is counted on: one line of the longer side, and three rows of
    // 16-bit sums. The window's ends are never laid out, so no room for
    // them is needed.
    const uint64_t line = uint64_t(std::max(width, height));
    const uint64_t sums = 6 * uint64_t(std::max(width, 0));
    blur_plane_in(plane, scratch, std::max(line, sums), width, height, n);
}

int blur_image(PlanarImage img, int n)
{
    if (!img.valid || n < 1 || img.type == IMG_PAL)
        return 0;
    // The scratch block is (max(width, height) + 2n) x (2n + 1) x 4 bytes,
    // far more than the passes use: its size is what decides which blurs are
    // too large for the memory at hand, and those fail here, before any pixel
    // changes, so the shadow is left out. The size is formed in 64 bits; one
    // beyond what can be addressed fails like a refused allocation. Most of
    // the block is never touched.
    const uint64_t side = uint64_t(std::max(img.width, img.height)) + 2 * uint64_t(n);
    const uint64_t lines = 2 * uint64_t(n) + 1;
    const uint64_t limit = uint64_t(PTRDIFF_MAX);
    if (side > limit / lines / 4)
        return 0;
    void *scratch = malloc(size_t(side * lines * 4));
    if (!scratch)
        return 0;
    const uint64_t bytes = side * lines * 4;
    blur_plane_in(img.plane0, scratch, bytes, img.width, img.height, n);
    if (img.type == IMG_RGB) {
        blur_plane_in(img.plane1, scratch, bytes, img.width, img.height, n);
        blur_plane_in(img.plane2, scratch, bytes, img.width, img.height, n);
    }
    free(scratch);
    return YES;
}

namespace {

// Blurs the mask, then blends a layer of the pen colour into dst through it.
int shade(PlanarImage dst, PlanarImage &mask, int n)
{
    ScopedImage layer_record;
    PlanarImage &layer = *layer_record;
    if (!alloc_image(layer, dst.width, dst.height, dst.type))
        return 0;
    layer.valid = YES;
    set_draw_mode(DRAW_COPY);
    draw_rect(layer, 0, 0, dst.width, dst.height, YES);
    if (!blur_image(mask, n))
        return 0;
    return blend_image_rect(dst, layer, mask.plane0, 0, 0, dst.width, dst.height, 0, 0);
}

// Makes `mask` a valid grey picture of the size of `dst`, zero everywhere.
int alloc_mask(PlanarImage &mask, const PlanarImage &dst)
{
    if (!alloc_image(mask, dst.width, dst.height, IMG_GRAY))
        return 0;
    mask.valid = YES;
    return YES;
}

} // namespace

int draw_shadow(PlanarImage dst, int x, int y, int w, int h, int n)
{
    if (!dst.valid || w <= 0 || h <= 0 || n <= 0 || dst.type == IMG_PAL)
        return 0;
    if (!place_axis(x, w, dst.width) || !place_axis(y, h, dst.height))
        return 0;

    ScopedImage mask_record;
    PlanarImage &mask = *mask_record;
    if (!alloc_mask(mask, dst))
        return 0;

    const int red = pen_red, green = pen_green, blue = pen_blue;
    set_draw_mode(DRAW_COPY);
    set_pen_color(0, 0, 0);
    draw_rect(mask, 0, 0, dst.width, dst.height, YES);
    // The second corner belongs to the rectangle: w + 1 columns, h + 1 rows
    // unless the picture's edge cuts them.
    set_pen_color(255, 255, 255);
    draw_rect(mask, x, y, x + w, y + h, YES);
    set_pen_color(red, green, blue);
    return shade(dst, mask, n);
}

int draw_alpha_shadow(PlanarImage dst, const PlanarImage &src, int sx, int sy, int w, int h, int x, int y,
                      int n)
{
    if (!dst.valid || !src.valid || !src.alpha || w <= 0 || h <= 0 || n <= 0 || dst.type == IMG_PAL)
        return 0;
    ScopedImage mask_record;
    PlanarImage &mask = *mask_record;
    if (!alloc_mask(mask, dst))
        return 0;
    if (clip_rects(src.width, src.height, dst.width, dst.height, sx, sy, x, y, w, h))
        for (int j = 0; j < h; ++j)
            memcpy(mask.plane0 + size_t(y + j) * size_t(dst.width) + size_t(x),
                   src.alpha + size_t(sy + j) * size_t(src.width) + size_t(sx), size_t(w));
    return shade(dst, mask, n);
}
