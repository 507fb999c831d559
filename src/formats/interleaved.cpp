#include "formats/interleaved.h"

#include <algorithm>
#include <cstring>

#include "core/buffer.h"
#include "core/console.h"
#include "core/rows.h"

namespace {

// Sample i of a row, as an 8-bit level.
inline uint8_t level(const InterleavedPixels &p, const uint8_t *row, size_t i)
{
    if (p.sample_bytes == 1)
        return row[i];
    const unsigned v = unsigned(row[2 * i]) | unsigned(row[2 * i + 1]) << 8;
    return uint8_t(v >> p.shift);
}

// Row y of the picture as 8-bit samples: the decoded row itself, or the
// high bits of its 16-bit samples in `scratch`.
const uint8_t *row_of(const InterleavedPixels &p, int y, uint8_t *scratch)
{
    const uint8_t *row = p.data + size_t(y) * p.stride;
    if (p.sample_bytes == 1)
        return row;
    const size_t n = size_t(p.width) * size_t(p.channels);
    for (size_t i = 0; i < n; ++i)
        scratch[i] = level(p, row, i);
    return scratch;
}

// Puts an 8-bit row of the picture into row `y` of the three planes (or
// the one, for grey), leaving out alpha.
void place_row(const InterleavedPixels &p, const uint8_t *row, uint8_t *planes[3])
{
    const size_t w = size_t(p.width);
    if (p.channels == 1) {
        memcpy(planes[0], row, w);
    } else if (p.channels == 3) {
        split_row(row, p.width, planes[0], planes[1], planes[2]);
    } else {
        for (size_t x = 0; x < w; ++x) {
            planes[0][x] = row[4 * x];
            planes[1][x] = row[4 * x + 1];
            planes[2][x] = row[4 * x + 2];
        }
    }
}

} // namespace

void hand_rows_to_sink(const InterleavedPixels &p, RowSink &sink, int first, int end, uint8_t *scratch)
{
    const bool pixel_rows = p.channels == 3 && sink.takes_pixel_rows();
    for (int y = first; y < end; ++y) {
        show_row_progress(y, p.height);
        const uint8_t *row = row_of(p, y, scratch);
        if (pixel_rows) {
            sink.pixel_row(y, row, 0);
            continue;
        }
        uint8_t *rgb = p.channels == 3 ? sink.rgb_row(y) : nullptr;
        if (rgb) {
            memcpy(rgb, row, 3 * size_t(p.width));
        } else {
            uint8_t *planes[3] = {nullptr, nullptr, nullptr};
            sink.row_planes(y, planes);
            place_row(p, row, planes);
        }
        sink.row_done(y);
    }
}

bool interleaved_opaque(const InterleavedPixels &p)
{
    if (p.channels != 4)
        return true;
    const uint8_t top = p.sample_bytes == 1 ? 255 : uint8_t(0xFFFFu >> p.shift);
    const size_t w = size_t(p.width);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t *row = p.data + size_t(y) * p.stride;
        for (size_t x = 0; x < w; ++x)
            if (level(p, row, 4 * x + 3) != top)
                return false;
    }
    return true;
}

int hand_over_pixels(const InterleavedPixels &p, RowSink *sink, PlanarImage &img)
{
    if (!image_size_allowed(p.width, p.height))
        return 0;
    const int type = p.channels == 1 ? IMG_GRAY : IMG_RGB;
    const bool alpha = p.channels == 4 && !interleaved_opaque(p);
    ByteBuffer scratch;
    if (p.sample_bytes != 1) {
        scratch = alloc_bytes(size_t(p.width) * size_t(p.channels));
        if (!scratch)
            return 0;
    }
    if (sink && sink->begin(p.width, p.height, type, alpha ? 0 : YES, nullptr)) {
        hand_rows_to_sink(p, *sink, 0, p.height, scratch.get());
        return YES;
    }

    if (!alloc_image(img, p.width, p.height, type))
        return 0;
    if (alpha && !alloc_alpha(img)) {
        free_image(img);
        return 0;
    }
    const size_t w = size_t(p.width);
    for (int y = 0; y < p.height; ++y) {
        show_row_progress(y, p.height);
        const uint8_t *row = row_of(p, y, scratch.get());
        const size_t at = size_t(y) * w;
        if (alpha) {
            for (size_t x = 0; x < w; ++x) {
                const uint8_t a = row[4 * x + 3];
                if (p.premultiplied) {
                    // No colour may pass its opacity.
                    img.plane0[at + x] = std::min(row[4 * x], a);
                    img.plane1[at + x] = std::min(row[4 * x + 1], a);
                    img.plane2[at + x] = std::min(row[4 * x + 2], a);
                } else {
                    img.plane0[at + x] = premultiply(row[4 * x], a);
                    img.plane1[at + x] = premultiply(row[4 * x + 1], a);
                    img.plane2[at + x] = premultiply(row[4 * x + 2], a);
                }
                img.alpha[at + x] = a;
            }
        } else {
            uint8_t *planes[3] = {img.plane0 + at, type == IMG_RGB ? img.plane1 + at : nullptr,
                                  type == IMG_RGB ? img.plane2 + at : nullptr};
            place_row(p, row, planes);
        }
    }
    img.valid = YES;
    return YES;
}
