/*
 * Gathers a picture handed over row by row into a planar record. Beginning allocates zeroed
 * planes, each row is split into them, and ending applies the format's alpha rule and marks the
 * picture valid. Rows that never arrive stay zero, so they are transparent once an alpha plane
 * exists. That plane is made only when the first row with alpha arrives.
 */
#include "core/picture_record.h"

#include <algorithm>
#include <cstring>

#include "core/rows.h"

int PictureRecord::begin(const PictureFormat &format)
{
    format_ = format;
    format_.profile = nullptr;
    first_reached_ = last_reached_ = -1;
    failed_ = false;
    began_ = true;
    if (!alloc_blank_image(img_, format.width, format.height, format.type))
        return 0;
    if (format.type == IMG_PAL && format.palette)
        memcpy(img_.palette, format.palette, 768);
    // The kept format points at the record's own copy, so the caller's palette need not outlive
    // this call.
    format_.palette = format.type == IMG_PAL ? img_.palette : nullptr;
    return YES;
}

uint8_t *PictureRecord::row_space(int y, int layout)
{
    // Only a one-byte layout in a one-plane picture matches the plane's memory; RGB rows have to
    // be split by row().
    if (layout != ROW_GREY || img_.type == IMG_RGB)
        return nullptr;
    return img_.plane0 + size_t(y) * size_t(img_.width);
}

void PictureRecord::row(int y, const uint8_t *pixels, int layout)
{
    // A null row does not count as reached, which matters for the span that end() settles.
    if (!pixels || failed_ || y < 0 || y >= img_.height)
        return;
    if (first_reached_ < 0)
        first_reached_ = y;
    last_reached_ = y;
    const size_t w = size_t(img_.width);
    const size_t at = size_t(y) * w;
    if (img_.type != IMG_RGB) {
        // A row written through row_space is already in place, and memcpy must not be given
        // overlapping memory.
        if (pixels != img_.plane0 + at)
            memcpy(img_.plane0 + at, pixels, w);
        return;
    }
    uint8_t *r = img_.plane0 + at, *g = img_.plane1 + at, *b = img_.plane2 + at;
    switch (layout) {
    case ROW_GREY:
        for (size_t x = 0; x < w; ++x)
            r[x] = g[x] = b[x] = pixels[x];
        return;
    case ROW_RGB:
        split_row(pixels, int(w), r, g, b);
        return;
    case ROW_BGR:
        // Swapping the red and blue destinations puts the first byte of each pixel in the blue
        // plane.
        split_row(pixels, int(w), b, g, r);
        return;
    case ROW_CMYK:
        cmyk_row_to_planes(pixels, w, r, g, b);
        return;
    default:
        break;
    }
    // With alpha.
    if (!img_.alpha && !alloc_alpha(img_)) {
        // A row cannot report failure, so the flag makes later rows do nothing and end() return 0.
        failed_ = true;
        return;
    }
    const bool bgr = layout == ROW_BGRA;
    // Settling multiplies the colours once it has judged the whole alpha;
    // the other rules keep the alpha whatever it is and multiply now.
    const bool multiply = !format_.premultiplied && format_.alpha != AlphaRule::SETTLE_LEFT_OUT &&
                          format_.alpha != AlphaRule::SETTLE_TRANSPARENT;
    uint8_t *a = img_.alpha + at;
    const uint8_t *p = pixels;
    for (size_t x = 0; x < w; ++x, p += 4) {
        const uint8_t red = bgr ? p[2] : p[0], blue = bgr ? p[0] : p[2];
        a[x] = p[3];
        if (multiply) {
            r[x] = premultiply(red, p[3]);
            g[x] = premultiply(p[1], p[3]);
            b[x] = premultiply(blue, p[3]);
        } else {
            r[x] = red;
            g[x] = p[1];
            b[x] = blue;
        }
    }
}

int PictureRecord::end()
{
    if (failed_) {
        free_image(img_);
        return 0;
    }
    // Colours that come multiplied already cannot be settled again; the
    // other rules hold for them too.
    if (img_.alpha) {
        // Counts from the first row reached to the last, gaps included, and relies on ascending
        // order: rows 10 to 19 give 10.
        const int rows = first_reached_ < 0 ? 0 : last_reached_ - first_reached_ + 1;
        switch (format_.alpha) {
        case AlphaRule::SETTLE_LEFT_OUT:
            if (!format_.premultiplied)
                settle_alpha(img_, std::max(first_reached_, 0), rows, UnreadRows::LEFT_OUT);
            break;
        case AlphaRule::SETTLE_TRANSPARENT:
            if (!format_.premultiplied)
                settle_alpha(img_, std::max(first_reached_, 0), rows, UnreadRows::TRANSPARENT);
            break;
        case AlphaRule::OPAQUE_DROPPED:
            // Checks the full height, so one missing row, its alpha still 0, keeps the plane.
            if (alpha_everywhere(img_, 0, img_.height, 255))
                drop_alpha(img_);
            break;
        case AlphaRule::KEPT:
            break;
        }
    }
    img_.valid = YES;
    return YES;
}
