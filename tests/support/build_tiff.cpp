/*
 * Grows a TIFF file in one buffer, where each append returns the offset that later entries refer
 * to. Values must therefore be appended before the directory that names them, and writing a
 * directory redirects the header to it.
 */
#include "build_tiff.h"

#include <algorithm>

void tiff_put16(Bytes &out, uint32_t v, bool little)
{
    uint8_t lo = uint8_t(v & 0xFF), hi = uint8_t((v >> 8) & 0xFF);
    out.push_back(little ? lo : hi);
    out.push_back(little ? hi : lo);
}

void tiff_put32(Bytes &out, uint32_t v, bool little)
{
    // For 0x01020304, little-endian order shifts by 0, 8, 16, 24 and stores 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t((v >> (little ? 8 * i : 8 * (3 - i))) & 0xFF));
}

TiffMaker::TiffMaker(bool little) : little_(little)
{
    bytes_ = little ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    tiff_put16(bytes_, 42, little);
    // Holds the place of the first directory's offset until point_header_at fills it.
    tiff_put32(bytes_, 0, little);
}

uint32_t TiffMaker::append(const Bytes &blob)
{
    uint32_t at = uint32_t(bytes_.size());
    bytes_.insert(bytes_.end(), blob.begin(), blob.end());
    return at;
}

Bytes TiffMaker::shorts(std::initializer_list<uint32_t> values) const
{
    return short_table(std::vector<uint32_t>(values));
}

Bytes TiffMaker::longs(std::initializer_list<uint32_t> values) const
{
    return long_table(std::vector<uint32_t>(values));
}

Bytes TiffMaker::short_table(const std::vector<uint32_t> &values) const
{
    Bytes out;
    for (uint32_t v : values)
        tiff_put16(out, v, little_);
    return out;
}

Bytes TiffMaker::long_table(const std::vector<uint32_t> &values) const
{
    Bytes out;
    for (uint32_t v : values)
        tiff_put32(out, v, little_);
    return out;
}

uint32_t TiffMaker::directory(const std::vector<TiffTag> &tags)
{
    uint32_t at = uint32_t(bytes_.size());
    tiff_put16(bytes_, uint32_t(tags.size()), little_);
    for (const TiffTag &t : tags) {
        tiff_put16(bytes_, t.tag, little_);
        tiff_put16(bytes_, t.type, little_);
        tiff_put32(bytes_, t.count, little_);
        // The field must be four bytes long, or the entry is not 12 bytes and the following ones
        // shift.
        bytes_.insert(bytes_.end(), t.field.begin(), t.field.end());
    }
    tiff_put32(bytes_, 0, little_);
    point_header_at(at);
    return at;
}

void TiffMaker::point_header_at(uint32_t offset)
{
    Bytes b;
    tiff_put32(b, offset, little_);
    // Overwrites bytes 4 to 7 in place, so no offset already given out moves.
    std::copy(b.begin(), b.end(), bytes_.begin() + 4);
}
