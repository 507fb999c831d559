/*
 * Turns a picture of interleaved samples into 8-bit rows for a sink. The alpha is scanned before
 * anything is handed over, since the answer fixes both the format announced to the sink and the
 * layout of its rows. The same opaque value must therefore reach interleaved_format and
 * hand_interleaved_rows, or the rows would not match the format.
 */
#include "formats/interleaved.h"

#include <algorithm>
#include <cstring>

#include "core/buffer.h"
#include "core/console.h"

namespace {

// Sample i of a row, as an 8-bit level.
inline uint8_t level(const InterleavedPixels &p, const uint8_t *row, size_t i)
{
    if (p.sample_bytes == 1)
        return row[i];
    // Joined low byte first, whatever the host's byte order. With shift 2, the bytes FF 03 make
    // 1023, which becomes level 255.
    const unsigned v = unsigned(row[2 * i]) | unsigned(row[2 * i + 1]) << 8;
    return uint8_t(v >> p.shift);
}

int layout_of(const InterleavedPixels &p, bool opaque)
{
    return p.channels == 1 ? ROW_GREY : p.channels == 4 && !opaque ? ROW_RGBA : ROW_RGB;
}

} // namespace

bool interleaved_opaque(const InterleavedPixels &p)
{
    if (p.channels != 4)
        return true;
    // Alpha is compared after its reduction to 8 bits, so with shift 2 a sample of 1020 already
    // counts as opaque (1020 >> 2 is 255).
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

PictureFormat interleaved_format(const InterleavedPixels &p, bool opaque, const PictureFormat &base)
{
    PictureFormat format = base;
    format.width = p.width;
    format.height = p.height;
    format.type = p.channels == 1 ? IMG_GRAY : IMG_RGB;
    format.has_alpha = layout_of(p, opaque) == ROW_RGBA;
    format.alpha = AlphaRule::KEPT;
    format.premultiplied = format.has_alpha && p.premultiplied;
    return format;
}

void hand_interleaved_rows(const InterleavedPixels &p, bool opaque, PictureSink &sink, int first, int end,
                           bool statuses, uint8_t *scratch)
{
    const int layout = layout_of(p, opaque);
    const size_t w = size_t(p.width);
    const size_t out_channels = size_t(row_layout_bytes(layout));
    // Rows of 8-bit samples in the layout the sink takes are handed as the
    // library left them.
    const bool as_decoded = p.sample_bytes == 1 && size_t(p.channels) == out_channels && !p.premultiplied;
    for (int y = first; y < end;) {
        // The sink may want nothing before end, so the skip is cut there to stay inside this
        // call's range.
        const int wanted = std::min(sink.wanted_from(y), end);
        if (wanted > y) {
            if (statuses)
                show_rows_progress(y, wanted, p.height);
            y = wanted;
            continue;
        }
        if (statuses)
            show_row_progress(y, p.height);
        const uint8_t *row = p.data + size_t(y) * p.stride;
        if (as_decoded) {
            sink.row(y, row, layout);
            ++y;
            continue;
        }
        uint8_t *space = sink.row_space(y, layout);
        uint8_t *out = space ? space : scratch;
        const size_t in_channels = size_t(p.channels);
        for (size_t x = 0; x < w; ++x) {
            // Input and output step separately: an opaque RGBA picture reads pixel 2 from sample 8
            // and writes it at byte 6, which leaves the alpha out.
            for (size_t k = 0; k < out_channels; ++k)
                out[out_channels * x + k] = level(p, row, in_channels * x + k);
            if (layout == ROW_RGBA && p.premultiplied) {
                // No colour may pass its opacity.
                uint8_t *o = out + 4 * x;
                // A colour of 130 under an alpha of 128 becomes 128.
                o[0] = std::min(o[0], o[3]);
                o[1] = std::min(o[1], o[3]);
                o[2] = std::min(o[2], o[3]);
            }
        }
        sink.row(y, out, layout);
        ++y;
    }
}

int hand_over_pixels(const InterleavedPixels &p, PictureSink &sink, const PictureFormat &base)
{
    if (!image_size_allowed(p.width, p.height))
        return 0;
    const bool opaque = interleaved_opaque(p);
    // Four bytes a pixel fit the widest layout, RGBA. Allocated before begin, so a failure here
    // leaves the sink not begun.
    ByteBuffer scratch = alloc_bytes(size_t(p.width) * 4);
    if (!scratch || !sink.begin(interleaved_format(p, opaque, base)))
        return 0;
    hand_interleaved_rows(p, opaque, sink, 0, p.height, true, scratch.get());
    return sink.end();
}
