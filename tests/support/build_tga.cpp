/*
 * Writes the 18-byte header, ID, colour map and pixels in file order, and can wrap pixels in raw
 * packets beforehand.
 */
#include "build_tga.h"

#include <algorithm>

Bytes tga_bytes(const TgaFile &f)
{
    Bytes b;
    b.push_back(uint8_t(f.id_length < 0 ? f.id.size() : size_t(f.id_length)));
    b.push_back(uint8_t(f.colour_map_type < 0 ? (f.map_length > 0 ? 1 : 0) : f.colour_map_type));
    b.push_back(uint8_t(f.image_type));
    put_u16(b, uint32_t(f.map_first));
    put_u16(b, uint32_t(f.map_length));
    b.push_back(uint8_t(f.map_bits));
    put_u16(b, uint32_t(f.x_origin));
    put_u16(b, uint32_t(f.y_origin));
    put_u16(b, uint32_t(f.width));
    put_u16(b, uint32_t(f.height));
    b.push_back(uint8_t(f.depth));
    b.push_back(uint8_t(f.descriptor));
    b.insert(b.end(), f.id.begin(), f.id.end());
    b.insert(b.end(), f.map.begin(), f.map.end());
    b.insert(b.end(), f.pixels.begin(), f.pixels.end());
    return b;
}

Bytes tga_raw_packets(const Bytes &pixels, size_t pixel_bytes, size_t most)
{
    Bytes out;
    // Bytes short of a whole pixel at the end are dropped.
    const size_t n = pixels.size() / pixel_bytes;
    for (size_t i = 0; i < n;) {
        const size_t k = std::min(most, n - i);
        // The count is stored less one, with the high bit clear for a raw packet, so `most` must
        // be 1 to 128; 130 pixels at 128 give packets of 128 and 2.
        out.push_back(uint8_t(k - 1));
        out.insert(out.end(), pixels.begin() + long(i * pixel_bytes), pixels.begin() + long((i + k) * pixel_bytes));
        i += k;
    }
    return out;
}
