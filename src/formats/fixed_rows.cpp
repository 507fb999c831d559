#include "formats/fixed_rows.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "core/console.h"

ByteBuffer alloc_fixed_rows(const FixedRows &l, int64_t &block)
{
    block = std::max<int64_t>(1, std::min<int64_t>(l.height, (int64_t(64) << 10) / l.stride));
    return alloc_bytes(size_t(block * l.stride));
}

int64_t fixed_rows_reached(const FixedRows &l, int64_t length)
{
    const int64_t held = length > l.start ? length - l.start : 0;
    return std::min<int64_t>(l.height, held / l.stride + 1);
}

void stream_fixed_rows(FILE *f, const FixedRows &l, int64_t length, PictureSink &sink, StoredRows &out,
                       uint8_t *buffer, int64_t block)
{
    const int64_t stride = l.stride;
    const int64_t held = length > l.start ? length - l.start : 0;
    const int64_t reached = fixed_rows_reached(l, length);
    const int height = l.height;
    // The picture rows that hold stored rows the file reaches.
    const int first = l.top_first ? 0 : int(height - reached);
    const int last = l.top_first ? int(reached) : height;
    // Statuses go with the reached rows in the file's order, whichever rows
    // are read: the status before the k-th of them is that of row k.
    int64_t shown = 0;
    auto statuses_through = [&](int64_t k) {
        if (k > shown) {
            show_rows_progress(shown, k, height);
            shown = k;
        }
    };
    // Above the rows of a short bottom-up file: zero rows, for a sink that
    // wants them handed over before the rows below.
    for (int r = sink.wanted_from(0); r < first; r = sink.wanted_from(r + 1))
        out.hand(r, nullptr);
    int64_t block_first = -1; // the first stored row in the buffer
    for (int r = first; r < last; ++r) {
        r = std::max(r, sink.wanted_from(r));
        if (r >= last)
            break;
        const int64_t stored = l.top_first ? r : height - 1 - r;
        statuses_through(l.top_first ? stored + 1 : reached);
        if (block_first < 0 || stored < block_first || stored >= block_first + block) {
            block_first = l.top_first ? stored : std::max<int64_t>(0, stored - block + 1);
            const int64_t rows = std::min<int64_t>(block, height - block_first);
            const int64_t at = block_first * stride;
            const int64_t bytes = std::max<int64_t>(0, std::min<int64_t>(rows * stride, held - at));
            size_t got = 0;
            while (got < size_t(bytes)) {
                const ssize_t n =
                    pread(fileno(f), buffer + got, size_t(bytes) - got, off_t(l.start + at) + off_t(got));
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            memset(buffer + got, 0, size_t(rows * stride) - got);
        }
        out.hand(r, buffer + (stored - block_first) * stride);
    }
    statuses_through(reached);
}

void bgr_to_rgb(const uint8_t *bgr, int width, uint8_t *rgb)
{
    for (int x = 0; x < width; ++x, bgr += 3, rgb += 3) {
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

void hand_zero_row(PictureSink &sink, int y, int width, int layout)
{
    uint8_t *space = layout == ROW_GREY ? nullptr : sink.row_space(y, layout);
    if (space)
        memset(space, 0, size_t(width) * size_t(row_layout_bytes(layout)));
    sink.row(y, space, layout);
}
