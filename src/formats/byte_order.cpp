/*
 * Builds and splits 16- and 32-bit fields byte by byte with shifts, so the host's own byte order
 * never matters.
 */
#include "formats/byte_order.h"

namespace {

uint32_t byte_at(FILE *f)
{
    int c = getc(f);
    return c == EOF ? 255u : uint32_t(c);
}

} // namespace

int read_u16(FILE *f, int little)
{
    // Separate statements fix the order of the reads, which the operands of | would not.
    uint32_t b0 = byte_at(f);
    uint32_t b1 = byte_at(f);
    return int(little ? b0 | (b1 << 8) : (b0 << 8) | b1);
}

int32_t read_u32(FILE *f, int little)
{
    uint32_t b0 = byte_at(f);
    uint32_t b1 = byte_at(f);
    uint32_t b2 = byte_at(f);
    uint32_t b3 = byte_at(f);
    uint32_t v = little ? b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)
                        : (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
    // Four bytes of 255, as read past the end, give -1.
    return static_cast<int32_t>(v);
}

void write_u16(uint32_t value, FILE *f, int little)
{
    uint8_t lo = uint8_t(value & 0xFF);
    uint8_t hi = uint8_t((value >> 8) & 0xFF);
    putc(little ? lo : hi, f);
    putc(little ? hi : lo, f);
}

void write_u32(uint32_t value, FILE *f, int little)
{
    for (int i = 0; i < 4; ++i) {
        // Big-endian shifts run 24, 16, 8, 0.
        int shift = little ? 8 * i : 8 * (3 - i);
        putc(int((value >> shift) & 0xFF), f);
    }
}
