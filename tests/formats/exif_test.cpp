// The Exif orientation parser on crafted blocks: both byte orders, every
// value, and blocks whose offsets and counts lie.
#include <gtest/gtest.h>

#include <string>

#include "formats/exif.h"
#include "test_support.h"

namespace {

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint32_t value; // a SHORT goes in the field's first two bytes
};

void put16(Bytes &b, uint32_t v, bool little)
{
    if (little) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    } else {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
}

void put32(Bytes &b, uint32_t v, bool little)
{
    put16(b, little ? v & 0xFFFF : v >> 16, little);
    put16(b, little ? v >> 16 : v & 0xFFFF, little);
}

// An APP1 payload: "Exif\0\0", the TIFF header pointing at a directory at
// ifd_offset (padding before it) holding these entries, then a zero link.
// claimed replaces the entry count when it is not -1.
Bytes exif_block(bool little, const std::vector<Entry> &entries, uint32_t ifd_offset = 8, long claimed = -1)
{
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    const size_t tiff = b.size();
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    put16(b, 42, little);
    put32(b, ifd_offset, little);
    while (b.size() - tiff < ifd_offset && ifd_offset < 4096)
        b.push_back(0);
    put16(b, claimed >= 0 ? uint32_t(claimed) : uint32_t(entries.size()), little);
    for (const Entry &e : entries) {
        put16(b, e.tag, little);
        put16(b, e.type, little);
        put32(b, e.count, little);
        if (e.type == 3) {
            put16(b, e.value, little);
            put16(b, 0, little);
        } else {
            put32(b, e.value, little);
        }
    }
    put32(b, 0, little);
    return b;
}

int orientation_of(const Bytes &b)
{
    // A copy of exactly the block's length, so that a read past its end is
    // caught by the sanitizers.
    std::vector<uint8_t> exact(b.begin(), b.end());
    return exif_orientation(exact.empty() ? nullptr : exact.data(), exact.size());
}

const Entry width_entry{0x0100, 4, 1, 640}, model_entry{0x0110, 2, 20, 200};

TEST(ExifOrientation, EveryValueInBothByteOrders)
{
    for (bool little : {true, false})
        for (int value = 1; value <= 8; ++value) {
            SCOPED_TRACE(std::string(little ? "II " : "MM ") + std::to_string(value));
            // Among other entries, as cameras write it, and on its own; as a
            // SHORT and as a LONG.
            EXPECT_EQ(orientation_of(exif_block(little, {width_entry, {0x0112, 3, 1, uint32_t(value)}, model_entry})),
                      value);
            EXPECT_EQ(orientation_of(exif_block(little, {{0x0112, 3, 1, uint32_t(value)}})), value);
            EXPECT_EQ(orientation_of(exif_block(little, {{0x0112, 4, 1, uint32_t(value)}})), value);
            EXPECT_EQ(orientation_of(exif_block(little, {{0x0112, 9, 1, uint32_t(value)}})), value); // SLONG
            EXPECT_EQ(orientation_of(exif_block(little, {{0x0112, 8, 1, uint32_t(value) << (little ? 0 : 16)}})),
                      value); // SSHORT: first two bytes
            EXPECT_EQ(orientation_of(exif_block(little, {{0x0112, 1, 1, uint32_t(value) << (little ? 0 : 24)}})),
                      value); // BYTE: first byte
            // The directory further on, past other data.
            EXPECT_EQ(orientation_of(exif_block(little, {{0x0112, 3, 1, uint32_t(value)}}, 300)), value);
        }
}

TEST(ExifOrientation, OutOfRangeValuesAndWrongShapesMeanAsStored)
{
    const struct {
        const char *what;
        Entry entry;
    } cases[] = {
        {"zero", {0x0112, 3, 1, 0}},
        {"nine", {0x0112, 3, 1, 9}},
        {"65535", {0x0112, 3, 1, 65535}},
        {"a LONG above 16 bits", {0x0112, 4, 1, 0x10006}},
        {"two values", {0x0112, 3, 2, 6}},
        {"no value", {0x0112, 3, 0, 6}},
        {"as ASCII", {0x0112, 2, 1, 6}},
        {"as UNDEFINED", {0x0112, 7, 1, 6}},
        {"a negative SLONG", {0x0112, 9, 1, 0xFFFFFFFA}},
        {"a negative SSHORT", {0x0112, 8, 1, 0xFFFA}},
        {"as a RATIONAL", {0x0112, 5, 1, 6}},
        {"another tag", {0x0113, 3, 1, 6}},
    };
    for (bool little : {true, false})
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(orientation_of(exif_block(little, {width_entry, c.entry})), 1);
        }
    // A big-endian SHORT is read from the field's first two bytes: 6 there,
    // garbage after it.
    Bytes b = exif_block(false, {{0x0112, 3, 1, 6}});
    b[6 + 8 + 2 + 10] = 0x7F;
    b[6 + 8 + 2 + 11] = 0x7F;
    EXPECT_EQ(orientation_of(b), 6);
}

TEST(ExifOrientation, TheLastOfRepeatedEntriesWins)
{
    EXPECT_EQ(orientation_of(exif_block(true, {{0x0112, 3, 1, 6}, {0x0112, 3, 1, 3}})), 3);
    EXPECT_EQ(orientation_of(exif_block(true, {{0x0112, 3, 1, 6}, {0x0112, 3, 1, 0}})), 1);
}

TEST(ExifOrientation, DamagedBlocksMeanAsStoredAndAreReadWithinTheirLength)
{
    const Bytes good = exif_block(true, {width_entry, {0x0112, 3, 1, 8}});
    ASSERT_EQ(orientation_of(good), 8);

    // Every shortening of a good block: read safely, 8 only once the whole
    // entry is inside.
    const size_t entry_end = 6 + 8 + 2 + 2 * 12;
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(orientation_of(Bytes(good.begin(), good.begin() + long(n))), n >= entry_end ? 8 : 1);
    }

    struct Case {
        const char *what;
        Bytes block;
    };
    Bytes wrong_mark = good;
    wrong_mark[4] = 'x';
    Bytes wrong_order = good;
    wrong_order[6] = 'I';
    wrong_order[7] = 'M';
    Bytes not_42 = good;
    not_42[8] = 43;
    const Case cases[] = {
        {"no block", Bytes()},
        {"mark only", Bytes{'E', 'x', 'i', 'f', 0, 0}},
        {"wrong mark", wrong_mark},
        {"wrong byte order", wrong_order},
        {"not 42", not_42},
        {"directory past the end", exif_block(true, {{0x0112, 3, 1, 6}}, 0x7FFFFFF0)},
        {"directory at the very end", exif_block(true, {{0x0112, 3, 1, 6}}, 0xFFFFFFFF)},
        {"directory of 65535 entries in a short block", exif_block(false, {{0x0110, 3, 1, 6}}, 8, 65535)},
        {"directory pointing at the header", exif_block(true, {}, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(orientation_of(c.block), 1);
    }
    // An absurd count is cut to the entries the block holds: the ones there
    // are still read.
    EXPECT_EQ(orientation_of(exif_block(true, {{0x0112, 3, 1, 5}}, 8, 65535)), 5);
    EXPECT_EQ(exif_orientation(nullptr, 100), 1);
}

// A directory whose next-directory link points back at itself, and at the
// header: only the first directory is read, so neither can loop.
TEST(ExifOrientation, LinksBetweenDirectoriesAreNeverFollowed)
{
    for (bool little : {true, false}) {
        Bytes self = exif_block(little, {width_entry}, 8);
        // The link is the block's last four bytes; point it at offset 8.
        self.resize(self.size() - 4);
        put32(self, 8, little);
        EXPECT_EQ(orientation_of(self), 1);
        // Orientation in a second directory is not the picture's (IFD1 is the
        // thumbnail's).
        Bytes two = exif_block(little, {width_entry}, 8);
        const uint32_t second = uint32_t(two.size() - 6);
        two.resize(two.size() - 4);
        put32(two, second, little);
        put16(two, 1, little);
        put16(two, 0x0112, little);
        put16(two, 3, little);
        put32(two, 1, little);
        put16(two, 6, little);
        put16(two, 0, little);
        put32(two, second, little);
        EXPECT_EQ(orientation_of(two), 1);
    }
}

} // namespace
