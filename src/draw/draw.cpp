// The drawing state and the primitives that draw with it. Everything drawn
// goes through the same combine rule, so a filled rectangle done row by row
// sets exactly the bytes its horizontal lines would.
#include "draw/draw.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

bool is_component(int v)
{
    return v >= 0 && v <= 255;
}

uint8_t combine(uint8_t old, int pen)
{
    const uint8_t p = uint8_t(pen & 0xFF);
    switch (draw_mode) {
    case DRAW_XOR:
        return uint8_t(old ^ p);
    case DRAW_AND:
        return uint8_t(old & p);
    case DRAW_OR:
        return uint8_t(old | p);
    default:
        return p;
    }
}

// Combines the pen component into count bytes of a row.
void combine_run(uint8_t *row, int count, int pen)
{
    const uint8_t p = uint8_t(pen & 0xFF);
    switch (draw_mode) {
    case DRAW_COPY:
        memset(row, p, size_t(count));
        break;
    case DRAW_XOR:
        for (int i = 0; i < count; ++i)
            row[i] ^= p;
        break;
    case DRAW_AND:
        for (int i = 0; i < count; ++i)
            row[i] &= p;
        break;
    case DRAW_OR:
        for (int i = 0; i < count; ++i)
            row[i] |= p;
        break;
    default:
        break;
    }
}

// Combines the pen into pixels x1..x2 of row y, all inside the image.
void draw_span(const PlanarImage &img, int x1, int x2, int y)
{
    const size_t at = size_t(y) * size_t(img.width) + size_t(x1);
    const int count = x2 - x1 + 1;
    if (img.type == IMG_RGB) {
        combine_run(img.plane0 + at, count, pen_red);
        combine_run(img.plane1 + at, count, pen_green);
        combine_run(img.plane2 + at, count, pen_blue);
    } else {
        combine_run(img.plane0 + at, count, pen_red);
    }
}

} // namespace

void set_pen_color(int red, int green, int blue)
{
    if (is_component(red))
        pen_red = red;
    if (is_component(green))
        pen_green = green;
    if (is_component(blue))
        pen_blue = blue;
}

void set_draw_mode(int mode)
{
    if (mode >= DRAW_COPY && mode <= DRAW_OR)
        draw_mode = mode;
}

int nearest_color_index(PlanarImage img, int red, int green, int blue)
{
    if (img.type == IMG_GRAY)
        return (77 * red + 151 * green + 28 * blue) >> 8;
    if (img.type != IMG_PAL || !img.palette)
        return -1;
    // Only a strictly smaller distance replaces the candidate, so the lowest
    // index wins among equals.
    int best = 0;
    int best_distance = 0;
    for (int i = 0; i < 256; ++i) {
        const int dr = red - img.palette[3 * i];
        const int dg = green - img.palette[3 * i + 1];
        const int db = blue - img.palette[3 * i + 2];
        const int distance = dr * dr + dg * dg + db * db;
        if (i == 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

void put_pixel(PlanarImage img, int x, int y)
{
    if (!img.allocated || x < 0 || x >= img.width || y < 0 || y >= img.height)
        return;
    if (draw_mode < DRAW_COPY || draw_mode > DRAW_OR)
        return;
    const size_t at = size_t(y) * size_t(img.width) + size_t(x);
    if (img.type == IMG_RGB) {
        img.plane1[at] = combine(img.plane1[at], pen_green);
        img.plane2[at] = combine(img.plane2[at], pen_blue);
    }
    img.plane0[at] = combine(img.plane0[at], pen_red);
}

void draw_line(PlanarImage img, int x1, int y1, int x2, int y2)
{
    if (!img.allocated)
        return;
    // The error terms are kept in 64 bits: identical to 32-bit terms for any
    // line whose ends differ by less than 2^30, and never overflowing beyond.
    int64_t dx = int64_t(x2) - x1;
    int64_t dy = int64_t(y2) - y1;
    if (dx < 0)
        dx = -dx;
    if (dy < 0)
        dy = -dy;
    if (dx >= dy) {
        if (x2 < x1) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const int step = y2 > y1 ? 1 : -1;
        int64_t e = 2 * dy - dx;
        int y = y1;
        put_pixel(img, x1, y);
        for (int64_t x = int64_t(x1) + 1; x <= x2; ++x) {
            if (e >= 0) {
                y += step;
                e += 2 * (dy - dx);
            } else {
                e += 2 * dy;
            }
            put_pixel(img, int(x), y);
        }
    } else {
        if (y2 < y1) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const int step = x2 > x1 ? 1 : -1;
        int64_t e = 2 * dx - dy;
        int x = x1;
        put_pixel(img, x, y1);
        for (int64_t y = int64_t(y1) + 1; y <= y2; ++y) {
            if (e >= 0) {
                x += step;
                e += 2 * (dx - dy);
            } else {
                e += 2 * dx;
            }
            put_pixel(img, x, int(y));
        }
    }
}

void draw_rect(PlanarImage img, int x1, int y1, int x2, int y2, int filled)
{
    if (!img.allocated)
        return;
    // Corners given in reverse order are exchanged, so the rectangle is the
    // same whichever corner comes first.
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    if (x2 < 0 || y2 < 0 || x1 >= img.width || y1 >= img.height)
        return;
    if (x1 < 0)
        x1 = 0;
    if (y1 < 0)
        y1 = 0;
    if (x2 >= img.width)
        x2 = img.width - 1;
    if (y2 >= img.height)
        y2 = img.height - 1;

    if (filled) {
        // Each row is the horizontal line from x1 to x2, wholly inside.
        for (int y = y1; y <= y2; ++y)
            draw_span(img, x1, x2, y);
        return;
    }
    // Each corner is drawn twice, once by each of its sides.
    draw_line(img, x1, y1, x2, y1);
    draw_line(img, x2, y1, x2, y2);
    draw_line(img, x2, y2, x1, y2);
    draw_line(img, x1, y2, x1, y1);
}
