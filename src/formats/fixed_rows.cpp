#include "formats/fixed_rows.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "core/console.h"
#include "core/rows.h"

ByteBuffer alloc_fixed_rows(const FixedRows &l, int64_t &block)
{
    block = std::max<int64_t>(1, std::min<int64_t>(l.height, (int64_t(64) << 10) / l.stride));
    return alloc_bytes(size_t(block * l.stride));
}

void stream_fixed_rows(FILE *f, const FixedRows &l, int64_t length, RowSink &sink, uint8_t *buffer,
                       int64_t block)
{
    const int64_t stride = l.stride;
    const int64_t held = length > l.start ? length - l.start : 0;
    const int64_t whole_rows = held / stride;
    const int statuses = int(std::min<int64_t>(l.height, whole_rows + 1));
    const bool direct = l.pixels == FIXED_BGR && sink.takes_pixel_rows();
    int64_t block_first = -1; // the first stored row in the buffer
    for (int r = 0; r < l.height; ++r) {
        if (r < statuses)
            show_row_progress(r, l.height);
        const int64_t stored = l.top_first ? r : l.height - 1 - r;
        if (block_first < 0 || stored < block_first || stored >= block_first + block) {
            block_first = l.top_first ? stored : std::max<int64_t>(0, stored - block + 1);
            const int64_t rows = std::min<int64_t>(block, l.height - block_first);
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
        const uint8_t *row = buffer + (stored - block_first) * stride;
        if (direct) {
            sink.pixel_row(r, row, YES);
            continue;
        }
        uint8_t *planes[3] = {nullptr, nullptr, nullptr};
        sink.row_planes(r, planes);
        if (l.pixels == FIXED_INDEX)
            memcpy(planes[0], row, size_t(l.width));
        else
            split_row(row, l.width, planes[2], planes[1], planes[0]);
        sink.row_done(r);
    }
}
