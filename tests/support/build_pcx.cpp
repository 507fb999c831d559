/*
 * Lays out a 128-byte header, the coded lines and an optional marked palette; the helpers work out
 * the inclusive sides and the run coding.
 */
#include "build_pcx.h"

Bytes pcx_bytes(const PcxFile &f)
{
    Bytes b = {uint8_t(f.manufacturer), uint8_t(f.version), uint8_t(f.encoding), uint8_t(f.bits)};
    put_u16(b, uint32_t(f.xmin));
    put_u16(b, uint32_t(f.ymin));
    put_u16(b, uint32_t(f.xmax));
    put_u16(b, uint32_t(f.ymax));
    put_u16(b, uint32_t(f.x_dpi));
    put_u16(b, uint32_t(f.y_dpi));
    Bytes colours = f.colours;
    // Cuts or fills to exactly 48 bytes, so the fields after it keep their places.
    colours.resize(48, 0);
    b.insert(b.end(), colours.begin(), colours.end());
    b.push_back(0); // reserved
    b.push_back(uint8_t(f.planes));
    put_u16(b, uint32_t(f.bytes_per_line));
    put_u16(b, uint32_t(f.palette_info));
    b.resize(128, 0);
    b.insert(b.end(), f.data.begin(), f.data.end());
    if (f.marker >= 0) {
        b.push_back(uint8_t(f.marker));
        b.insert(b.end(), f.palette.begin(), f.palette.end());
    }
    return b;
}

void pcx_place(PcxFile &f, int width, int height, int x, int y)
{
    f.xmin = x;
    f.ymin = y;
    // Sides are inclusive: width 10 at x 5 ends at 14.
    f.xmax = x + width - 1;
    f.ymax = y + height - 1;
}

Bytes pcx_runs(const Bytes &bytes)
{
    Bytes b;
    for (size_t at = 0; at < bytes.size();) {
        size_t n = 1;
        while (at + n < bytes.size() && n < 63 && bytes[at + n] == bytes[at])
            ++n;
        // A lone byte of 192 or more would read as a count, so 200 becomes 193, 200.
        if (n > 1 || bytes[at] >= 192)
            b.push_back(uint8_t(192 + n));
        b.push_back(bytes[at]);
        at += n;
    }
    return b;
}
