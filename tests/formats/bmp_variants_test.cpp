// The BMP reader's variants beyond plain 8- and 24-bit rows: 1, 2 and 4
// bits, RLE8 and RLE4, 16 and 32 bits with and without bit fields, alpha,
// the OS/2 headers and bitmap arrays, headerless clipboard bitmaps; hostile
// headers of those variants; blank results in reused records; memory of
// tiny files that claim huge pictures.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "build_bmp.h"
#include "formats/bmp.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The BMP reader's picture, loaded whole.
int load_bmp(const char *name, PlanarImage &img) { return read_whole(read_bmp, name, img); }

// A table of n entries of `entry_bytes` (4, or 3 for OS/2 1.x): entry j is
// red 10 * j + 5, green 200 - j, blue 3 * j + 1, so that no entry is black.
Bytes table_of(int n, int entry_bytes = 4)
{
    Bytes b;
    for (int j = 0; j < n; ++j) {
        b.push_back(uint8_t(3 * j + 1));
        b.push_back(uint8_t(200 - j));
        b.push_back(uint8_t(10 * j + 5));
        if (entry_bytes == 4)
            b.push_back(0x77); // reserved byte: never a colour
    }
    return b;
}

Bytes entry(int j) { return {uint8_t(10 * j + 5), uint8_t(200 - j), uint8_t(3 * j + 1)}; }

const Bytes BLACK = {0, 0, 0};

// Colours of pixels, top row first: each a three-byte entry.
Bytes colours(const std::vector<Bytes> &pixels)
{
    Bytes out;
    for (const Bytes &p : pixels)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes le16s(std::initializer_list<uint32_t> values)
{
    Bytes b;
    for (uint32_t v : values)
        put_u16(b, v);
    return b;
}

Bytes le32s(std::initializer_list<uint32_t> values)
{
    Bytes b;
    for (uint32_t v : values)
        put_u32(b, v);
    return b;
}

struct Variant {
    std::string what;
    BmpFile dib;
    int type;
    int width;
    int height;
    Bytes rgb;   // expected colours, top row first (premultiplied)
    Bytes alpha; // expected alpha plane; empty: none
};

Variant variant(std::string what, BmpFile dib, int type, int width, int height, Bytes rgb, Bytes alpha = {})
{
    return Variant{std::move(what), std::move(dib), type, width, height, std::move(rgb), std::move(alpha)};
}

BmpFile palette_dib(int bits, int width, int height, int entries, Bytes pixels)
{
    BmpFile d;
    d.bits = bits;
    d.width = width;
    d.height = height;
    d.colours_used = uint32_t(entries);
    d.table = table_of(entries);
    d.rows = std::move(pixels);
    return d;
}

BmpFile direct_dib(int bits, int width, int height, Bytes pixels, std::vector<uint32_t> masks = {},
               uint32_t header_size = 40)
{
    BmpFile d;
    d.bits = bits;
    d.width = width;
    d.height = height;
    d.header_size = header_size;
    d.compression = masks.empty() ? 0 : masks.size() == 4 && header_size == 40 ? 6 : 3;
    d.masks = std::move(masks);
    d.rows = std::move(pixels);
    return d;
}

std::vector<Variant> variants()
{
    std::vector<Variant> v;
    const Bytes e0 = entry(0), e1 = entry(1), e2 = entry(2), e3 = entry(3);

    // 1 bit, 10 x 2, bottom-up: rows of 2 bytes and 2 of padding (0xFF, so
    // that padding taken for pixels shows).
    v.push_back(variant("1 bit", palette_dib(1, 10, 2, 2, {0xA5, 0x40, 0xFF, 0xFF, 0x0F, 0x80, 0xFF, 0xFF}), IMG_PAL, 10, 2,
                 colours({e0, e0, e0, e0, e1, e1, e1, e1, e1, e0, e1, e0, e1, e0, e0, e1, e0, e1, e0, e1})));
    // 2 bits, 5 x 1: indices 3 2 1 0 | 2.
    v.push_back(variant("2 bits", palette_dib(2, 5, 1, 4, {0xE4, 0x80, 0xFF, 0xFF}), IMG_PAL, 5, 1,
                 colours({e3, e2, e1, e0, e2})));
    // 4 bits, 3 x 2, top-down: 1 2 | 3 then 0 | 3 2.
    v.push_back(variant("4 bits top-down", palette_dib(4, 3, -2, 4, {0x12, 0x3F, 0xFF, 0xFF, 0x03, 0x2F, 0xFF, 0xFF}),
                 IMG_PAL, 3, 2, colours({e1, e2, e3, e0, e3, e2})));
    {
        // 0 colours used: the full 16 entries of 4 bits; the rows follow them.
        BmpFile d = palette_dib(4, 2, 1, 16, {0xF1, 0xFF, 0xFF, 0xFF});
        d.colours_used = 0;
        v.push_back(variant("4 bits, colours used 0", d, IMG_PAL, 2, 1, colours({entry(15), e1})));
    }
    {
        BmpFile d = palette_dib(8, 2, 1, 3, {2, 1, 0xFF, 0xFF});
        d.planes = 0;
        v.push_back(variant("planes field 0", d, IMG_PAL, 2, 1, colours({e2, e1})));
    }

    // RLE8, 5 x 3, bottom-up. Stored row 0: a run of two 1s, a literal 2 3 0
    // (index 0 coded: table entry 0) with its padding byte, end of row; row
    // 1: a run of one 3, a move right by 2 and up by 1 (skipping the rest of
    // row 1 and the start of row 2); row 2 from x 3: a run of two 2s, then
    // the end of the picture. Skipped pixels are black though entry 0 is not.
    {
        BmpFile d = palette_dib(8, 5, 3, 4,
                            {2, 1, 0, 3, 2, 3, 0, 0, 0, 0, 1, 3, 0, 2, 2, 1, 2, 2, 0, 1});
        d.compression = 1;
        v.push_back(variant("RLE8 with a move and an early end", d, IMG_PAL, 5, 3,
                     colours({BLACK, BLACK, BLACK, e2, e2, e3, BLACK, BLACK, BLACK, BLACK, e1, e1, e2, e3, e0})));
    }
    // RLE4, 5 x 2, top-down: a run of 5 alternating 1 2, end of row; a
    // literal of 3 nibbles 3 0 1 (two bytes), end of row is implied by the
    // end of the picture code. Pixels the codes leave are black.
    {
        BmpFile d = palette_dib(4, 5, -2, 4, {5, 0x12, 0, 0, 0, 3, 0x30, 0x10, 0, 1});
        d.compression = 2;
        v.push_back(variant("RLE4 top-down", d, IMG_PAL, 5, 2,
                     colours({e1, e2, e1, e2, e1, e3, e0, e1, BLACK, BLACK})));
    }
    // RLE4 literal of 5 nibbles: 3 bytes and one of padding.
    {
        BmpFile d = palette_dib(4, 6, 1, 4, {0, 5, 0x12, 0x30, 0x20, 0xEE, 1, 0x33, 0, 1});
        d.compression = 2;
        v.push_back(variant("RLE4 padded literal", d, IMG_PAL, 6, 1, colours({e1, e2, e3, e0, e2, e3})));
    }
    // A run past the end of a row goes on in the next row; the end-of-row
    // code then moves to the row after the one the run began in (the start
    // of the row the run ran into, as ImageMagick has it); a run past the
    // picture's end stops there, and so does the decoding.
    {
        BmpFile d = palette_dib(8, 3, -3, 4, {5, 1, 0, 0, 1, 2, 0, 0, 9, 3, 7, 2});
        d.compression = 1;
        v.push_back(variant("RLE8 runs over row ends", d, IMG_PAL, 3, 3,
                     colours({e1, e1, e1, e2, e1, BLACK, e3, e3, e3})));
    }
    // 256 colours, none black: skipped pixels are entry 0.
    {
        BmpFile d = palette_dib(8, 2, 1, 256, {1, 9, 0, 1});
        d.compression = 1;
        v.push_back(variant("RLE8, no black entry", d, IMG_PAL, 2, 1, colours({entry(9), entry(0)})));
    }
    // Cut inside a literal run: the rest is black.
    {
        BmpFile d = palette_dib(8, 4, 1, 4, {0, 4, 3, 2});
        d.compression = 1;
        v.push_back(variant("RLE8 cut in a literal", d, IMG_PAL, 4, 1, colours({e3, e2, BLACK, BLACK})));
    }

    // 16 bits, 5-5-5 by default; the top bit is unused. 5 bits widen by
    // repeating their top bits: 1 is 8, 16 is 132, 31 is 255.
    v.push_back(variant("16 bits 5-5-5", direct_dib(16, 3, 2, le16s({0x7C00, 0x03E0, 0x801F, 0, 0x7FFF, 0x0421, 0x4210, 0})),
                 IMG_RGB, 3, 2, colours({{255, 255, 255}, {8, 8, 8}, {132, 132, 132}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}})));
    // 5-6-5 by bit fields after a 40-byte header: 6 bits of 1 widen to 4.
    v.push_back(variant("16 bits 5-6-5", direct_dib(16, 2, 1, le16s({0xF800, 0x0821}), {0xF800, 0x07E0, 0x001F}), IMG_RGB,
                 2, 1, colours({{255, 0, 0}, {8, 4, 8}})));
    // Odd widths, one mask empty: red 2 bits (2 is 170), green 3 (5 is 182),
    // blue none.
    v.push_back(variant("16 bits 2-3-0", direct_dib(16, 2, 1, le16s({0x0015, 0x001F}), {0x0018, 0x0007, 0}), IMG_RGB, 2, 1,
                 colours({{170, 182, 0}, {255, 255, 0}})));
    // 4-4-4-4 with the alpha in a V5 header: alpha 8 is 136; colours
    // premultiplied, (v * a + 127) / 255.
    v.push_back(variant("16 bits 4-4-4-4 with alpha",
                 direct_dib(16, 2, 1, le16s({0x8F00, 0xF0F0}), {0x0F00, 0x00F0, 0x000F, 0xF000}, 124), IMG_RGB, 2, 1,
                 colours({{136, 0, 0}, {0, 255, 0}}), {136, 255}));
    // A 1-bit alpha (5-5-5-1 in a V3 header of 56 bytes): set means opaque.
    v.push_back(variant("16 bits 1-5-5-5 with alpha",
                 direct_dib(16, 2, 1, le16s({0xFC00, 0x001F}), {0x7C00, 0x03E0, 0x001F, 0x8000}, 56), IMG_RGB, 2, 1,
                 colours({{255, 0, 0}, {0, 0, 0}}), {255, 0}));
    // 24 bits with the usual masks as bit fields.
    v.push_back(variant("24 bits by bit fields", direct_dib(24, 1, 1, {1, 2, 3, 0}, {0xFF0000, 0xFF00, 0xFF}), IMG_RGB, 1, 1,
                 colours({{3, 2, 1}})));
    // 32 bits BI_RGB: blue, green, red and an unused byte, even in a V5
    // header, even when that byte is not 0.
    {
        BmpFile d = direct_dib(32, 2, 1, {1, 2, 3, 0x80, 4, 5, 6, 0}, {}, 124);
        v.push_back(variant("32 bits, unused byte", d, IMG_RGB, 2, 1, colours({{3, 2, 1}, {6, 5, 4}})));
    }
    // 32 bits by bit fields with alpha (V4 header); alpha 0 makes black.
    v.push_back(variant("32 bits with alpha",
                 direct_dib(32, 3, 1, le32s({0x80FF4020, 0xFF102030, 0x00FFFFFF}), {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                            108),
                 IMG_RGB, 3, 1, colours({{128, 32, 16}, {16, 32, 48}, BLACK}), {128, 255, 0}));
    // An alpha mask whose every pixel is 0: the picture is opaque.
    v.push_back(variant("32 bits, alpha all 0",
                 direct_dib(32, 2, 1, le32s({0x00FF4020, 0x00102030}), {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 124),
                 IMG_RGB, 2, 1, colours({{255, 64, 32}, {16, 32, 48}})));
    // Every pixel 255: opaque, no alpha plane.
    v.push_back(variant("32 bits, alpha all 255",
                 direct_dib(32, 1, 1, le32s({0xFF010203}), {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 124), IMG_RGB, 1, 1,
                 colours({{1, 2, 3}})));
    // ALPHABITFIELDS: four masks after a 40-byte header, here red in the top
    // byte and alpha in the lowest.
    v.push_back(variant("32 bits ALPHABITFIELDS",
                 direct_dib(32, 1, 1, le32s({0x40FFFFFF}), {0xFF000000, 0xFF0000, 0xFF00, 0xFF}), IMG_RGB, 1, 1,
                 colours({{64, 255, 255}})));
    // 10-10-10 bits: scaled so that 1023 is 255, rounded (512 is 128).
    v.push_back(variant("32 bits 10-10-10",
                 direct_dib(32, 2, 1, le32s({0x3FF00001, 0x20080000}), {0x3FF00000, 0x000FFC00, 0x000003FF}), IMG_RGB,
                 2, 1, colours({{255, 0, 0}, {128, 128, 0}})));
    // A short file with alpha: the rows it lacks are transparent black.
    {
        BmpFile d = direct_dib(32, 1, 2, le32s({0x80FF0000}), {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 124);
        v.push_back(variant("32 bits with alpha, cut", d, IMG_RGB, 1, 2, colours({BLACK, {128, 0, 0}}), {0, 128}));
    }

    // OS/2 1.x: 16-bit sizes, 3-byte entries, no count: the offset tells
    // how many entries there are (here 3 of the 256 that 8 bits allow).
    {
        BmpFile d;
        d.header_size = 12;
        d.bits = 8;
        d.width = 3;
        d.height = 2;
        d.table = table_of(3, 3);
        d.rows = {0, 1, 2, 0xFF, 2, 2, 1, 0xFF};
        v.push_back(variant("OS/2 1.x, 8 bits", d, IMG_PAL, 3, 2, colours({e2, e2, e1, e0, e1, e2})));
        BmpFile d1 = d;
        d1.bits = 1;
        d1.table = table_of(2, 3);
        d1.rows = {0x40, 0, 0, 0, 0xA0, 0, 0, 0};
        v.push_back(variant("OS/2 1.x, 1 bit", d1, IMG_PAL, 3, 2, colours({e1, e0, e1, e0, e1, e0})));
        BmpFile d24 = d;
        d24.bits = 24;
        d24.table.clear();
        d24.rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
        v.push_back(variant("OS/2 1.x, 24 bits", d24, IMG_RGB, 3, 2,
                     colours({{12, 11, 10}, {15, 14, 13}, {18, 17, 16}, {3, 2, 1}, {6, 5, 4}, {9, 8, 7}})));
    }
    // OS/2 2.x cut to 16 bytes: the fields it leaves out are 0.
    {
        BmpFile d = palette_dib(8, 2, 1, 256, {3, 1, 0, 0});
        d.header_size = 16;
        v.push_back(variant("OS/2 2.x, 16-byte header", d, IMG_PAL, 2, 1, colours({e3, e1})));
    }
    // A bitmap as the clipboard holds it: no file header.
    {
        BmpFile d = direct_dib(16, 2, 1, le16s({0xF800, 0x001F}), {0xF800, 0x07E0, 0x001F});
        d.file_header = false;
        v.push_back(variant("clipboard bitmap, 16 bits", d, IMG_RGB, 2, 1, colours({{255, 0, 0}, {0, 0, 255}})));
        BmpFile d8 = palette_dib(8, 2, 1, 4, {3, 1, 0, 0});
        d8.file_header = false;
        v.push_back(variant("clipboard bitmap, 8 bits", d8, IMG_PAL, 2, 1, colours({e3, e1})));
        BmpFile d24 = direct_dib(24, 1, 1, {1, 2, 3, 0});
        d24.colours_used = 2;
        d24.table = table_of(2);
        d24.file_header = false;
        v.push_back(variant("clipboard bitmap, 24 bits after a table", d24, IMG_RGB, 1, 1, colours({{3, 2, 1}})));
    }
    {
        // An OS/2 bitmap array of one bitmap: its offset counts from the
        // start of the file.
        BmpFile d;
        d.header_size = 12;
        d.bits = 8;
        d.width = 2;
        d.height = 1;
        d.table = table_of(4, 3);
        d.rows = {3, 1, 0, 0};
        v.push_back(variant("OS/2 bitmap array", d, IMG_PAL, 2, 1, colours({e3, e1})));
    }
    return v;
}

// The file of a variant as it is built, or inside an OS/2 bitmap array.
Bytes file_of(const Variant &c)
{
    Bytes f = bmp_bytes(c.dib);
    if (c.what != "OS/2 bitmap array")
        return f;
    Bytes array = {'B', 'A'};
    put_u32(array, 14 + uint32_t(f.size()));
    put_u32(array, 0); // no next array header
    put_u32(array, 0); // screen size
    const uint32_t offset = get_u32(f, 10) + 14;
    for (int i = 0; i < 4; ++i)
        f[10 + size_t(i)] = uint8_t(offset >> (8 * i));
    array.insert(array.end(), f.begin(), f.end());
    return array;
}

TEST(BmpVariants, LoadWithTheirColours)
{
    for (const Variant &c : variants()) {
        SCOPED_TRACE(c.what);
        ScopedImage img;
        ASSERT_TRUE(load_bytes(load_bmp, file_of(c), *img));
        EXPECT_TRUE(img->valid);
        EXPECT_EQ(img->type, c.type);
        ASSERT_EQ(img->width, c.width);
        ASSERT_EQ(img->height, c.height);
        EXPECT_EQ(rgb_of(*img), c.rgb);
        if (c.alpha.empty()) {
            EXPECT_EQ(img->alpha, nullptr);
        } else {
            ASSERT_NE(img->alpha, nullptr);
            EXPECT_EQ(Bytes(img->alpha, img->alpha + c.alpha.size()), c.alpha);
        }
    }
}

// A record reused at the same size and type comes back blank where the
// file does not reach: old pixels, palette entries and alpha do not show.
TEST(BmpVariants, ReusedRecordsComeBackClean)
{
    for (const Variant &c : variants()) {
        SCOPED_TRACE(c.what);
        ScopedImage img;
        make_pattern(*img, c.width, c.height, c.type, 3);
        if (c.type == IMG_RGB) {
            ASSERT_TRUE(alloc_alpha(*img));
            for (int i = 0; i < c.width * c.height; ++i)
                img->alpha[i] = uint8_t(77 + i);
        }
        ASSERT_TRUE(load_bytes(load_bmp, file_of(c), *img));
        EXPECT_EQ(rgb_of(*img), c.rgb);
        if (c.alpha.empty()) {
            EXPECT_EQ(img->alpha, nullptr);
        } else {
            ASSERT_NE(img->alpha, nullptr);
            EXPECT_EQ(Bytes(img->alpha, img->alpha + c.alpha.size()), c.alpha);
        }
        if (c.type == IMG_PAL) {
            // Entries past the file's table are black.
            const size_t table = c.dib.header_size == 12 ? c.dib.table.size() / 3 : c.dib.table.size() / 4;
            for (size_t j = table + 1; j < 256; ++j)
                ASSERT_EQ(Bytes(img->palette + 3 * j, img->palette + 3 * j + 3), BLACK) << "entry " << j;
        }
    }
}

struct Hostile {
    std::string what;
    Bytes file;
};

std::vector<Hostile> refused_files()
{
    std::vector<Hostile> v;
    auto fields = [](int bits, std::vector<uint32_t> masks, uint32_t header_size = 40) {
        return bmp_bytes(direct_dib(bits, 2, 2, Bytes(16, 0x5A), std::move(masks), header_size));
    };
    v.push_back({"bit fields all 0", fields(16, {0, 0, 0})});
    v.push_back({"bit fields all 0 but alpha", fields(32, {0, 0, 0, 0xFF000000}, 124)});
    v.push_back({"red and green overlap", fields(32, {0xFF0000, 0x01FF00, 0xFF})});
    v.push_back({"alpha overlaps blue", fields(32, {0xFF0000, 0xFF00, 0xFF, 0xFF000080}, 108)});
    v.push_back({"a mask of two runs", fields(16, {0xF00F, 0x0F00, 0x00F0})});
    v.push_back({"a mask outside 16 bits", fields(16, {0x1F0000, 0x07E0, 0x001F})});
    v.push_back({"a mask outside 24 bits", fields(24, {0xFF000000, 0xFF00, 0xFF})});
    {
        // The masks after a 40-byte header are missing: the bytes the file
        // lacks cannot make masks.
        Bytes f = fields(32, {0xFF0000, 0xFF00, 0xFF});
        f.resize(14 + 40 + 4);
        v.push_back({"bit fields cut off", f});
    }
    {
        BmpFile d;
        d.header_size = 12;
        d.width = 65535;
        d.height = 65535;
        v.push_back({"OS/2 1.x header of 65535 x 65535", bmp_bytes(d)});
    }
    {
        Bytes f = bmp_bytes(palette_dib(1, 2, 2, 257, Bytes(8, 0)));
        v.push_back({"257 colours at 1 bit", f});
    }
    {
        BmpFile d = palette_dib(4, 2, 2, 16, Bytes(8, 0));
        d.compression = 1;
        v.push_back({"RLE8 at 4 bits", bmp_bytes(d)});
    }
    {
        BmpFile d = palette_dib(8, 2, 2, 16, Bytes(8, 0));
        d.compression = 3;
        v.push_back({"bit fields at 8 bits", bmp_bytes(d)});
    }
    {
        BmpFile d = direct_dib(16, 2, 2, Bytes(8, 0), {0xF800, 0x07E0, 0x001F}, 64);
        v.push_back({"bit fields in an OS/2 2.x header (Huffman there)", bmp_bytes(d)});
    }
    {
        BmpFile d = palette_dib(8, 2, 2, 4, Bytes(8, 0));
        d.header_size = 20;
        v.push_back({"header of 20 bytes", bmp_bytes(d)});
    }
    {
        // A bitmap array whose first entry is not a bitmap (a colour icon).
        Bytes f = {'B', 'A', 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'C', 'I'};
        const Bytes bmp = bmp_bytes(palette_dib(8, 2, 2, 4, Bytes(8, 0)));
        f.insert(f.end(), bmp.begin() + 2, bmp.end());
        v.push_back({"bitmap array of a colour icon", f});
    }
    {
        Bytes f = bmp_bytes(palette_dib(8, 2, 2, 4, Bytes(8, 0)));
        f.erase(f.begin(), f.begin() + 14);
        f[0] = 64; // no file header, and not a Windows header size
        v.push_back({"headerless with a 64-byte header", f});
    }
    return v;
}

TEST(BmpVariants, HostileHeadersAreRefusedBeforeAllocation)
{
    for (const Hostile &c : refused_files()) {
        SCOPED_TRACE(c.what);
        ScopedImage img;
        make_pattern(*img, 3, 3, IMG_GRAY, 9);
        const Bytes before = plane_bytes(*img, 0);
        EXPECT_EQ(load_bytes(load_bmp, c.file, *img), 0);
        EXPECT_TRUE(img->valid);
        EXPECT_EQ(img->type, IMG_GRAY);
        EXPECT_EQ(plane_bytes(*img, 0), before);
    }
}

// Tables and runs that point past the file or the picture are read as far
// as they go.
TEST(BmpVariants, RunsAndTablesPastTheEndAreReadSafely)
{
    {
        // Runs of 255 over a 4 x 4 picture: it fills, then decoding stops.
        BmpFile d = palette_dib(8, 4, 4, 4, {});
        d.compression = 1;
        for (int i = 0; i < 40; ++i)
            d.rows.insert(d.rows.end(), {255, 2});
        ScopedImage img;
        ASSERT_TRUE(load_bytes(load_bmp, bmp_bytes(d), *img));
        EXPECT_EQ(plane_bytes(*img, 0), Bytes(16, img->plane0[0]));
        EXPECT_EQ(Bytes(img->palette + 3 * img->plane0[0], img->palette + 3 * img->plane0[0] + 3), entry(2));
    }
    {
        // Moves far past the picture end the decoding.
        BmpFile d = palette_dib(8, 4, 4, 4, {});
        d.compression = 1;
        for (int i = 0; i < 8; ++i)
            d.rows.insert(d.rows.end(), {0, 2, 255, 255});
        d.rows.insert(d.rows.end(), {4, 1});
        ScopedImage img;
        ASSERT_TRUE(load_bytes(load_bmp, bmp_bytes(d), *img));
        EXPECT_EQ(rgb_of(*img), Bytes(48, 0));
    }
    {
        // A 256-entry table of which the file holds 2 and a half entries.
        BmpFile d = palette_dib(8, 2, 1, 256, {});
        Bytes f = bmp_bytes(d);
        f.resize(14 + 40 + 10);
        ScopedImage img;
        ASSERT_TRUE(load_bytes(load_bmp, f, *img));
        EXPECT_EQ(Bytes(img->palette, img->palette + 9), colours({entry(0), entry(1), BLACK}));
    }
}

// Peak memory of a child process that loads the file, in kilobytes.
long peak_kb_loading(const Bytes &file)
{
    TempDir dir;
    const std::string name = dir.file("huge.bmp");
    write_file(name, file);
    const pid_t pid = fork();
    if (pid == 0) {
        PlanarImage img{};
        const int ok = load_bmp(name.c_str(), img);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        FILE *out = fopen((name + ".kb").c_str(), "w");
        if (out) {
            fprintf(out, "%d %ld\n", ok ? 1 : 0, usage.ru_maxrss);
            fclose(out);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const Bytes text = read_file(name + ".kb");
    int ok = 0;
    long kb = -1;
    if (sscanf(std::string(text.begin(), text.end()).c_str(), "%d %ld", &ok, &kb) != 2 || !ok)
        return -1;
    return kb;
}

// Tiny files claiming pictures of 2^28 pixels load without committing the
// picture's memory (256 MiB a plane).
TEST(BmpVariants, TinyFilesClaimingHugePicturesStaySmall)
{
    if (IMAGE_MAX_PIXELS < (int64_t(1) << 28))
        GTEST_SKIP() << "a smaller pixel limit is built in";
    std::vector<Hostile> cases;
    {
        BmpFile d = palette_dib(8, 16384, 16384, 4, {2, 1, 0, 1});
        d.compression = 1;
        cases.push_back({"RLE8", bmp_bytes(d)});
    }
    {
        BmpFile d = palette_dib(4, 16384, 16384, 4, {4, 0x12});
        cases.push_back({"4 bits, cut", bmp_bytes(d)});
    }
    cases.push_back({"32 bits with alpha, cut",
                     bmp_bytes(direct_dib(32, 16384, 16384, le32s({0x80FF0000, 0}), {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                                      124))});
    cases.push_back({"16 bits, cut", bmp_bytes(direct_dib(16, 16384, 16384, le16s({0x7FFF})))});
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.what);
        const long kb = peak_kb_loading(c.file);
        ASSERT_GT(kb, 0) << "the load failed";
        EXPECT_LT(kb, 64 * 1024) << "peak " << kb << " kB";
    }
}

// The progress shows once per stored row, for RLE too, and ends idle.
TEST(BmpVariantProgress, CountsRows)
{
    const std::vector<int> four_rows = {0, 25, 50, 75, 0};
    BmpFile rle = palette_dib(8, 2, 4, 4, {2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 1});
    rle.compression = 1;
    const BmpFile direct = direct_dib(16, 2, 4, Bytes(16, 0x11));
    for (const BmpFile &d : {rle, direct}) {
        ScopedImage img;
        capture_progress();
        ASSERT_TRUE(load_bytes(load_bmp, bmp_bytes(d), *img));
        EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), four_rows);
    }
}

} // namespace
