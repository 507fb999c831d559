// Reads the orientation from an Exif block and nothing else: the six-byte
// "Exif\0\0" mark, the TIFF header ("II*\0" or "MM\0*" with the offset of the
// first directory), the directory's entry count and its 12-byte entries
// (tag, type, count, value). The tag must be a single integer (SHORT as a
// rule; BYTE, LONG and their signed forms are read too). Entries
// are read while they lie inside the block, however many the count claims;
// the last orientation entry wins, as a reader that stores the entries by tag
// sees it. The link to the next directory is never followed.
#include "formats/exif.h"

namespace {

constexpr uint16_t TAG_ORIENTATION = 0x0112;
// The integer types of TIFF entries; cameras write SHORT, a few SLONG.
constexpr uint16_t TYPE_BYTE = 1;
constexpr uint16_t TYPE_SHORT = 3;
constexpr uint16_t TYPE_LONG = 4;
constexpr uint16_t TYPE_SBYTE = 6;
constexpr uint16_t TYPE_SSHORT = 8;
constexpr uint16_t TYPE_SLONG = 9;
constexpr size_t MARK_SIZE = 6;
constexpr size_t ENTRY_SIZE = 12;

struct TiffBlock {
    const uint8_t *data;
    size_t size;
    bool little;

    // The caller has checked that at + 2 (or + 4) <= size.
    uint32_t u16(size_t at) const
    {
        return little ? uint32_t(data[at]) | uint32_t(data[at + 1]) << 8
                      : uint32_t(data[at]) << 8 | uint32_t(data[at + 1]);
    }
    uint32_t u32(size_t at) const
    {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }
};

} // namespace

int exif_orientation(const uint8_t *data, size_t size)
{
    static const uint8_t mark[MARK_SIZE] = {'E', 'x', 'i', 'f', 0, 0};
    if (!data || size < MARK_SIZE + 8)
        return 1;
    for (size_t i = 0; i < MARK_SIZE; ++i)
        if (data[i] != mark[i])
            return 1;
    TiffBlock tiff{data + MARK_SIZE, size - MARK_SIZE, true};
    const uint8_t *h = tiff.data;
    if (h[0] == 'I' && h[1] == 'I')
        tiff.little = true;
    else if (h[0] == 'M' && h[1] == 'M')
        tiff.little = false;
    else
        return 1;
    if (tiff.u16(2) != 42)
        return 1;

    // Offsets count from the TIFF header; the directory's count needs two
    // bytes inside the block. In 64 bits, so that no sum wraps.
    const uint64_t ifd = tiff.u32(4);
    if (ifd + 2 > tiff.size)
        return 1;
    const uint64_t claimed = tiff.u16(size_t(ifd));
    const uint64_t fitting = (tiff.size - ifd - 2) / ENTRY_SIZE;
    const uint64_t entries = claimed < fitting ? claimed : fitting;

    int orientation = 1;
    for (uint64_t i = 0; i < entries; ++i) {
        const size_t at = size_t(ifd + 2 + i * ENTRY_SIZE);
        if (tiff.u16(at) != TAG_ORIENTATION)
            continue;
        const uint32_t type = tiff.u16(at + 2), count = tiff.u32(at + 4);
        // A single integer of any width sits at the start of the value field.
        int64_t value = 0;
        if (count == 1) {
            switch (type) {
            case TYPE_BYTE: value = tiff.data[at + 8]; break;
            case TYPE_SBYTE: value = int8_t(tiff.data[at + 8]); break;
            case TYPE_SHORT: value = tiff.u16(at + 8); break;
            case TYPE_SSHORT: value = int16_t(tiff.u16(at + 8)); break;
            case TYPE_LONG: value = tiff.u32(at + 8); break;
            case TYPE_SLONG: value = int32_t(tiff.u32(at + 8)); break;
            default: break;
            }
        }
        orientation = value >= 1 && value <= 8 ? int(value) : 1;
    }
    return orientation;
}
