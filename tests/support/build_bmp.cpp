/*
 * Assembles a bitmap in memory from a field description. The information header is built first,
 * because the file header stored before it needs its length to tell where the rows start. Sizes
 * and offsets left at -1 are worked out from the parts; others go in as given, even when they
 * contradict the data.
 */
#include "build_bmp.h"

#include <algorithm>

Bytes bmp_bytes(const BmpFile &f)
{
    Bytes info;
    // With stored_header set, even a header_size of 12 takes the other branch and gets the 40-byte
    // layout, cut or filled.
    if (f.header_size == 12 && f.stored_header < 0) {
        put_u32(info, 12);
        put_u16(info, uint32_t(f.width));
        put_u16(info, uint32_t(f.height));
        put_u16(info, uint32_t(f.planes));
        put_u16(info, uint32_t(f.bits));
    } else {
        put_u32(info, f.header_size);
        put_u32(info, uint32_t(f.width));
        put_u32(info, uint32_t(f.height));
        put_u16(info, uint32_t(f.planes));
        put_u16(info, uint32_t(f.bits));
        put_u32(info, f.compression);
        put_u32(info, f.image_size < 0 ? uint32_t(f.rows.size()) : uint32_t(f.image_size));
        put_u32(info, f.x_per_metre);
        put_u32(info, f.y_per_metre);
        put_u32(info, f.colours_used);
        put_u32(info, f.colours_important);
        for (uint32_t m : f.masks)
            put_u32(info, m);
        const size_t stored = f.stored_header >= 0 ? size_t(f.stored_header) : size_t(f.header_size);
        // Below 40 the fields are cut; otherwise nothing written is lost: three masks make 52
        // bytes, and a size of 108 adds 56 filler bytes.
        if (stored < 40)
            info.resize(stored);
        else
            info.resize(std::max(info.size(), stored), 0xEE);
    }
    Bytes b;
    if (f.file_header) {
        const uint32_t start = uint32_t(14 + info.size() + f.table.size() + f.gap.size());
        put_u16(b, f.signature);
        put_u32(b, f.file_size < 0 ? uint32_t(start + f.rows.size()) : uint32_t(f.file_size));
        put_u32(b, 0); // reserved
        put_u32(b, f.offset < 0 ? start : uint32_t(f.offset));
    }
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), f.table.begin(), f.table.end());
    b.insert(b.end(), f.gap.begin(), f.gap.end());
    b.insert(b.end(), f.rows.begin(), f.rows.end());
    return b;
}

Bytes bmp_rows(int width, int height, int channels, const Bytes &samples, bool top_down, uint8_t pad)
{
    const size_t row_bytes = size_t(width) * size_t(channels);
    // Rounds up to a multiple of 4: three pixels of three channels take 9 bytes, stored as 12.
    const size_t stride = (row_bytes + 3) / 4 * 4;
    Bytes b;
    b.reserve(stride * size_t(height));
    for (int r = 0; r < height; ++r) {
        const int y = top_down ? r : height - 1 - r;
        const uint8_t *s = &samples[size_t(y) * row_bytes];
        for (int x = 0; x < width; ++x, s += channels) {
            if (channels == 3)
                b.insert(b.end(), {s[2], s[1], s[0]});
            else
                b.insert(b.end(), s, s + channels);
        }
        b.insert(b.end(), stride - row_bytes, pad);
    }
    return b;
}
