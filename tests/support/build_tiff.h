// TIFF files made byte by byte for the tests of the reader and of the
// streaming path: an 8-byte header, then blobs (pixels, value arrays, junk)
// and directories appended in the order a test wants them, in either byte
// order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "test_support.h"

// Field types of the directory entries the tests write.
constexpr uint16_t TIFF_FIELD_SHORT = 3;
constexpr uint16_t TIFF_FIELD_LONG = 4;

// 16 and 32-bit values in the byte order of the file.
void tiff_put16(Bytes &out, uint32_t v, bool little);
void tiff_put32(Bytes &out, uint32_t v, bool little);

// One directory entry; `field` is the four bytes of its value field as they
// stand in the file.
struct TiffTag {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes field;
};

// Builds a file: an 8-byte header, then whatever blobs and directories are
// appended in order. The header points at the last directory written.
class TiffMaker {
public:
    explicit TiffMaker(bool little);

    bool little() const { return little_; }

    // Appends the bytes and gives the offset where they start.
    uint32_t append(const Bytes &blob);

    Bytes shorts(std::initializer_list<uint32_t> values) const;
    Bytes longs(std::initializer_list<uint32_t> values) const;
    Bytes short_table(const std::vector<uint32_t> &values) const;
    Bytes long_table(const std::vector<uint32_t> &values) const;

    // A single SHORT: its two bytes, then two zero bytes.
    TiffTag short_tag(uint16_t tag, uint32_t v) const { return {tag, TIFF_FIELD_SHORT, 1, shorts({v, 0})}; }
    TiffTag long_tag(uint16_t tag, uint32_t v) const { return {tag, TIFF_FIELD_LONG, 1, longs({v})}; }
    // An entry whose values lie elsewhere, at `offset`.
    TiffTag offset_tag(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) const
    {
        return {tag, type, count, longs({offset})};
    }

    // Appends a directory of these entries (no next directory) and points
    // the header at it; gives its offset.
    uint32_t directory(const std::vector<TiffTag> &tags);

    void point_header_at(uint32_t offset);

    Bytes &bytes() { return bytes_; }

private:
    bool little_;
    Bytes bytes_;
};
