/*
 * Frames data as a PNG chunk, joining type and data in one buffer because the checksum covers both
 * but not the length.
 */
#include "build_png.h"

#include <cstdint>

Bytes png_chunk(const char *type, const Bytes &data)
{
    const uint32_t n = uint32_t(data.size());
    Bytes c = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFFu; // the CRC-32 of PNG (and zlib), bit by bit
    for (uint8_t byte : body) {
        crc ^= byte;
        // The subtraction gives all ones when the low bit is set, else zero.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    c.insert(c.end(), body.begin(), body.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        c.push_back(uint8_t(crc >> shift));
    return c;
}
