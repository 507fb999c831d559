// TGA variants beyond uncompressed 24-bit true colour: colour maps of every
// entry size and first index, grey with and without alpha, 15/16 and 32-bit
// true colour, the right-to-left bit, run-length coding with runs across
// rows and past the end, short files, and colour maps the file does not
// hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "build_tga.h"
#include "formats/tga.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The TGA reader's picture, loaded whole.
int load_tga(const char *name, PlanarImage &img) { return read_whole(read_tga, name, img); }

// The pictures here are 3 x 2, top row first, unless a case says otherwise.
TgaFile three_by_two()
{
    TgaFile t;
    // Only the size is set. Image type, depth and descriptor keep the defaults of TgaFile, and the
    // cases below that leave them alone are 24-bit true colour.
    t.width = 3;
    t.height = 2;
    return t;
}

// Red, green, blue and alpha of every pixel, top row first: the colours as
// loaded (premultiplied where there is alpha), 255 where there is none.
Bytes rgba_of(const PlanarImage &img)
{
    const Bytes rgb = rgb_of(img);
    Bytes out;
    // Pixel i takes three bytes from `rgb` and one from the alpha plane, so both must run in the
    // same order with no padding between rows.
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        out.insert(out.end(), rgb.begin() + long(3 * i), rgb.begin() + long(3 * i + 3));
        // The 255 lets opaque pictures be compared in the same four-byte form. It also hides a
        // missing alpha plane, so tests that care check the pointer as well.
        out.push_back(img.alpha ? img.alpha[i] : 255);
    }
    return out;
}

// Little-endian 5-5-5 pixels of (red, green, blue) 5-bit triples.
Bytes rgb555(std::initializer_list<std::array<int, 3>> pixels)
{
    Bytes b;
    // Red lands in bits 10 to 14, green in 5 to 9, blue in 0 to 4, and the top bit stays clear:
    // {31, 0, 1} gives 0x7C01, stored as 01 7C.
    for (const auto &p : pixels)
        put_u16(b, uint32_t(p[0] << 10 | p[1] << 5 | p[2]));
    return b;
}

// One file and the picture it must load to. For 3 x 2 pixels `rgba` holds 24 bytes, in the form
// that rgba_of() returns.
struct Variant {
    const char *what;
    TgaFile file = three_by_two();
    // The kind of the loaded record, which need not match the kind of the file: grey with alpha
    // and a colour map with partial alpha both load as IMG_RGB.
    int type;
    // Whether the loaded record must have an alpha plane. It is false too where the file stores
    // alpha that is 0 everywhere or 255 everywhere.
    bool alpha;
    Bytes rgba; // expected, top row first
};

// Each block starts from its own three_by_two(), so a setting of one case cannot leak into the
// next.
std::vector<Variant> variants()
{
    std::vector<Variant> v;
    {
        TgaFile t = three_by_two();
        t.image_type = 3;
        t.depth = 8;
        t.descriptor = 0; // bottom row first
        // The first three bytes are the bottom row, so the expected picture begins with 40, 50,
        // 60.
        t.pixels = {10, 20, 30, 40, 50, 60};
        v.push_back({"grey, bottom row first", t, IMG_GRAY, false,
                     {40, 40, 40, 255, 50, 50, 50, 255, 60, 60, 60, 255,
                      10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.image_type = 3;
        t.depth = 16;
        // Pairs of grey and alpha. Grey 9 at alpha 1 rounds to nothing: (9 * 1 + 127) / 255 = 0.
        t.pixels = {200, 255, 200, 128, 200, 0, 9, 1, 0, 0, 255, 255};
        // 200 at alpha 128: (200 * 128 + 127) / 255 = 100.
        v.push_back({"grey with alpha", t, IMG_RGB, true,
                     {200, 200, 200, 255, 100, 100, 100, 128, 0, 0, 0, 0,
                      0, 0, 0, 1, 0, 0, 0, 0, 255, 255, 255, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.image_type = 1;
        t.depth = 8;
        t.map_length = 3;
        t.map_bits = 24;
        t.map = {1, 2, 3, 4, 5, 6, 7, 8, 9}; // blue, green, red
        t.pixels = {0, 1, 2, 2, 1, 7};        // 7: not in the map
        // An index outside the map does not make the load fail; its pixel comes out black.
        v.push_back({"colour map of 24 bits", t, IMG_PAL, false,
                     {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255,
                      9, 8, 7, 255, 6, 5, 4, 255, 0, 0, 0, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.image_type = 1;
        t.depth = 8;
        // The first stored entry belongs to index 5 and the second to 6. Pixels 0 and 4 lie below
        // the map and come out black.
        t.map_first = 5;
        t.map_length = 2;
        t.map_bits = 16;
        t.map = rgb555({{31, 0, 1}, {16, 15, 3}});
        t.pixels = {5, 6, 0, 4, 5, 6};
        // 5-bit v widens to v * 255 / 31 rounded down: 1 -> 8, 3 -> 24,
        // 15 -> 123, 16 -> 131, 31 -> 255.
        v.push_back({"colour map of 16 bits from index 5", t, IMG_PAL, false,
                     {255, 0, 8, 255, 131, 123, 24, 255, 0, 0, 0, 255,
                      0, 0, 0, 255, 255, 0, 8, 255, 131, 123, 24, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.image_type = 1;
        t.depth = 8;
        t.map_length = 1;
        t.map_bits = 15;
        t.map = rgb555({{4, 7, 12}});
        t.pixels = Bytes(6, 0);
        // 4 -> 32, 7 -> 57, 12 -> 98.
        const Bytes px = {32, 57, 98, 255};
        Bytes all;
        for (int i = 0; i < 6; ++i)
            all.insert(all.end(), px.begin(), px.end());
        v.push_back({"colour map of 15 bits", t, IMG_PAL, false, all});
    }
    {
        TgaFile t = three_by_two();
        t.image_type = 1;
        t.depth = 8;
        t.map_length = 2;
        t.map_bits = 32;
        // Every entry has alpha 255, so the picture stays a palette one without an alpha plane.
        t.map = {1, 2, 3, 255, 4, 5, 6, 255};
        t.pixels = {0, 1, 0, 1, 0, 1};
        v.push_back({"colour map of 32 bits, opaque", t, IMG_PAL, false,
                     {3, 2, 1, 255, 6, 5, 4, 255, 3, 2, 1, 255,
                      6, 5, 4, 255, 3, 2, 1, 255, 6, 5, 4, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.image_type = 1;
        t.depth = 8;
        t.map_length = 2;
        t.map_bits = 32;
        // One entry with alpha 51 is enough to turn the whole picture into IMG_RGB with an alpha
        // plane: (250 * 51 + 127) / 255 = 50.
        t.map = {100, 50, 250, 51, 4, 5, 6, 255};
        t.pixels = {0, 1, 0, 1, 1, 1};
        // 250, 50, 100 at alpha 51: 50, 10, 20.
        v.push_back({"colour map of 32 bits with alpha", t, IMG_RGB, true,
                     {50, 10, 20, 51, 6, 5, 4, 255, 50, 10, 20, 51,
                      6, 5, 4, 255, 6, 5, 4, 255, 6, 5, 4, 255}});
    }
    // Both depths store the same two bytes per pixel and must give the same colours.
    for (int depth : {15, 16}) {
        TgaFile t = three_by_two();
        t.depth = depth;
        t.pixels = rgb555({{0, 1, 31}, {15, 16, 30}, {31, 31, 31}, {3, 4, 7}, {8, 12, 13}, {22, 24, 28}});
        // Byte 5 is the high byte of the third pixel, white, which goes from 0x7F to 0xFF. It must
        // stay white, and no alpha plane may appear.
        t.pixels[5] |= 0x80; // the top bit says nothing
        v.push_back({depth == 15 ? "15 bits" : "16 bits, top bit set in one pixel", t, IMG_RGB, false,
                     {0, 8, 255, 255, 123, 131, 246, 255, 255, 255, 255, 255,
                      24, 32, 57, 255, 65, 98, 106, 255, 180, 197, 230, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.depth = 32;
        // Stored as blue, green, red, alpha. At alpha 1 a white pixel keeps 1 in each colour, (255
        // * 1 + 127) / 255, while 9, 9, 9 at alpha 0 becomes all zeros.
        t.pixels = {100, 50, 200, 128, 1, 2, 3, 255, 9, 9, 9, 0,
                    255, 255, 255, 1, 40, 80, 120, 64, 0, 0, 0, 0};
        // (200, 50, 100) at 128: 100, 25, 50; (120, 80, 40) at 64: 30, 20, 10.
        v.push_back({"32 bits with alpha", t, IMG_RGB, true,
                     {100, 25, 50, 128, 3, 2, 1, 255, 0, 0, 0, 0,
                      1, 1, 1, 1, 30, 20, 10, 64, 0, 0, 0, 0}});
    }
    {
        TgaFile t = three_by_two();
        t.depth = 32;
        // With alpha 0 in every pixel the alpha is ignored. Multiplying by it would leave a wholly
        // black picture, so the colours are expected just as stored.
        t.pixels = {100, 50, 200, 0, 1, 2, 3, 0, 9, 9, 9, 0, 7, 8, 9, 0, 4, 5, 6, 0, 0, 0, 1, 0};
        v.push_back({"32 bits, alpha zero everywhere: opaque", t, IMG_RGB, false,
                     {200, 50, 100, 255, 3, 2, 1, 255, 9, 9, 9, 255,
                      9, 8, 7, 255, 6, 5, 4, 255, 1, 0, 0, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.depth = 32;
        t.pixels = {100, 50, 200, 255, 1, 2, 3, 255, 9, 9, 9, 255, 7, 8, 9, 255, 4, 5, 6, 255, 0, 0, 1, 255};
        v.push_back({"32 bits, alpha 255 everywhere: opaque", t, IMG_RGB, false,
                     {200, 50, 100, 255, 3, 2, 1, 255, 9, 9, 9, 255,
                      9, 8, 7, 255, 6, 5, 4, 255, 1, 0, 0, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.image_type = 3;
        t.depth = 16;
        // Dropping the zero alpha does not bring the type back to IMG_GRAY: the picture stays
        // IMG_RGB with three equal colours.
        t.pixels = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
        v.push_back({"grey with alpha zero everywhere: opaque", t, IMG_RGB, false,
                     {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255,
                      4, 4, 4, 255, 5, 5, 5, 255, 6, 6, 6, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.descriptor = 0x10; // right to left, bottom row first
        // The first stored pixel, 1, 2, 3, is the bottom right one, so it comes last in the
        // expected bytes, as red 3, green 2, blue 1.
        t.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
        v.push_back({"24 bits, right to left, bottom row first", t, IMG_RGB, false,
                     {19, 18, 17, 255, 16, 15, 14, 255, 13, 12, 11, 255,
                      9, 8, 7, 255, 6, 5, 4, 255, 3, 2, 1, 255}});
    }
    {
        TgaFile t = three_by_two();
        t.image_type = 3;
        t.depth = 8;
        t.descriptor = 0x30; // right to left, top row first
        // Only the pixels within a row are reversed: 1, 2, 3 becomes 3, 2, 1 and is still the top
        // row.
        t.pixels = {1, 2, 3, 4, 5, 6};
        v.push_back({"grey, right to left, top row first", t, IMG_GRAY, false,
                     {3, 3, 3, 255, 2, 2, 2, 255, 1, 1, 1, 255,
                      6, 6, 6, 255, 5, 5, 5, 255, 4, 4, 4, 255}});
    }
    return v;
}

TEST(TgaVariants, LoadAsTheirKind)
{
    for (const Variant &v : variants()) {
        SCOPED_TRACE(v.what);
        ScopedImage img;
        ASSERT_TRUE(load_bytes(load_tga, tga_bytes(v.file), *img));
        EXPECT_EQ(img->type, v.type);
        EXPECT_EQ(img->alpha != nullptr, v.alpha);
        EXPECT_EQ(img->width, v.file.width);
        EXPECT_EQ(img->height, v.file.height);
        EXPECT_EQ(rgba_of(*img), v.rgba);
        if (v.type == IMG_GRAY) {
            // Every fourth byte of `rgba`, starting at 0, is the red of a pixel, which for grey is
            // the grey value itself.
            EXPECT_EQ(plane_bytes(*img, 0), Bytes({v.rgba[0], v.rgba[4], v.rgba[8], v.rgba[12], v.rgba[16], v.rgba[20]}));
        }

        // The run-length coded form (raw packets of two pixels, so that one
        // crosses the end of the first row) loads to the same picture.
        TgaFile coded = v.file;
        // Setting bit 3 turns types 1, 2 and 3 into their run-length forms 9, 10 and 11.
        coded.image_type |= 8;
        // Packets count whole pixels, so the depth is rounded up to bytes: 15 bits give (15 + 7) /
        // 8 = 2.
        coded.pixels = tga_raw_packets(v.file.pixels, size_t((v.file.depth + 7) / 8), 2);
        ScopedImage again;
        ASSERT_TRUE(load_bytes(load_tga, tga_bytes(coded), *again));
        EXPECT_EQ(again->type, v.type);
        EXPECT_EQ(rgba_of(*again), v.rgba) << "run-length coded";
    }
}

TEST(TgaVariants, RunsCrossRowsAndStopAtThePicturesEnd)
{
    struct Case {
        const char *what;
        Bytes pixels;  // grey, 3 x 2, top row first
        Bytes expected;
    };
    // A packet byte with the top bit set repeats one value, otherwise raw values follow; the low
    // seven bits plus one give the count. 0x83, 7 is four pixels of 7, one more than a row holds.
    // 0xFF asks for 128 where only four places are left, so the surplus is dropped and the packet
    // after it has no effect.
    const Case cases[] = {
        {"a run across the row end", {0x83, 7, 0x01, 8, 9}, {7, 7, 7, 7, 8, 9}},
        {"a raw packet across the row end", {0x00, 1, 0x03, 2, 3, 4, 5, 0x80, 6}, {1, 2, 3, 4, 5, 6}},
        {"a run of 128 past the end", {0x01, 1, 2, 0xFF, 3, 0x80, 99}, {1, 2, 3, 3, 3, 3}},
        {"a raw packet past the end", {0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6}},
        {"the file ends before a run's value", {0x01, 1, 2, 0x85}, {1, 2, 0, 0, 0, 0}},
        {"the file ends inside a raw packet", {0x04, 1, 2, 3, 4}, {1, 2, 3, 4, 0, 0}},
        {"the file ends after a packet", {0x81, 5}, {5, 5, 0, 0, 0, 0}},
        {"no pixels at all", {}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TgaFile t = three_by_two();
        t.image_type = 11;
        t.depth = 8;
        t.pixels = c.pixels;
        ScopedImage img;
        // A record of the same size and type holding another picture: what
        // the file does not reach must still come out black.
        make_pattern(*img, 3, 2, IMG_GRAY, 5);
        // A file that runs out of packets still loads. Success here is part of what is tested, not
        // just a precondition.
        ASSERT_TRUE(load_bytes(load_tga, tga_bytes(t), *img));
        EXPECT_EQ(plane_bytes(*img, 0), c.expected);
    }
}

TEST(TgaVariants, ShortFilesKeepWhatTheyHold)
{
    // 32 bits, bottom row first and right to left, two pixels and the blue
    // byte of a third: the bottom row from the right, the rest black and
    // transparent.
    TgaFile t = three_by_two();
    t.depth = 32;
    t.descriptor = 0x10;
    // The first pixel goes to the bottom right and the second to its left. The lone blue byte 70
    // does not show: its pixel lacks an alpha byte and is expected as four zeros.
    t.pixels = {10, 20, 30, 255, 40, 50, 60, 255, 70};
    ScopedImage img;
    make_pattern(*img, 3, 2, IMG_RGB, 3);
    ASSERT_TRUE(load_bytes(load_tga, tga_bytes(t), *img));
    // Checked first because rgba_of() would otherwise fill in 255 for the alpha of every pixel.
    ASSERT_NE(img->alpha, nullptr);
    EXPECT_EQ(rgba_of(*img), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 60, 50, 40, 255, 30, 20, 10, 255}));

    // Colour-mapped, the map whole and one index of six.
    TgaFile m = three_by_two();
    m.image_type = 1;
    m.depth = 8;
    m.map_length = 2;
    m.map_bits = 24;
    m.map = {1, 2, 3, 4, 5, 6};
    // The five missing pixels become index 0. They therefore show the first map entry, not
    // necessarily black, which is why the indexes are compared and not the colours.
    m.pixels = {1};
    ScopedImage pal;
    ASSERT_TRUE(load_bytes(load_tga, tga_bytes(m), *pal));
    EXPECT_EQ(pal->type, IMG_PAL);
    EXPECT_EQ(plane_bytes(*pal, 0), (Bytes{1, 0, 0, 0, 0, 0}));
    // Red of the top left pixel: index 1 picks the bytes 4, 5, 6, stored blue first.
    EXPECT_EQ(rgb_of(*pal)[0], 6);
}

TEST(TgaVariants, RefusesWhatItCannotShow)
{
    // The bytes held are given apart from the length and entry size the header claims, so a map
    // can be cut short: 256 entries of 24 bits need 768 bytes, and the first case holds 700.
    auto mapped = [](int length, int bits, size_t map_bytes) {
        TgaFile t = three_by_two();
        t.image_type = 1;
        t.depth = 8;
        t.map_length = length;
        t.map_bits = bits;
        t.map = Bytes(map_bytes, 7);
        return t;
    };
    struct Case {
        const char *what;
        TgaFile file = three_by_two();
    };
    TgaFile no_map = mapped(0, 24, 0);
    // The map is complete here, two entries of three bytes, and there are two bytes for each of
    // the six pixels. Only the index depth gives a reason to refuse.
    TgaFile index16 = mapped(2, 24, 6);
    index16.depth = 16;
    index16.pixels = Bytes(12, 0);
    TgaFile grey24 = three_by_two();
    // The depth stays at the default of 24, which the reader does not take for grey.
    grey24.image_type = 11;
    const Case cases[] = {
        {"colour map past the end of the file", mapped(256, 24, 700)},
        {"colour map of 65535 entries in a short file", mapped(65535, 32, 40)},
        {"colour map of 8-bit entries", mapped(4, 8, 4)},
        {"colour map of 24-bit entries, no map type", no_map},
        {"16-bit indexes", index16},
        {"run-length grey at 24 bits", grey24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedImage img;
        make_pattern(*img, 2, 2, IMG_RGB, 4);
        const Bytes before = plane_bytes(*img, 1);
        EXPECT_EQ(load_bytes(load_tga, tga_bytes(c.file), *img), 0);
        // The record is as it was.
        EXPECT_TRUE(img->valid);
        EXPECT_EQ(plane_bytes(*img, 1), before);
        // A record that held nothing must stay unallocated, so a refusal has to come before any
        // buffers are left in it.
        ScopedImage fresh;
        EXPECT_EQ(load_bytes(load_tga, tga_bytes(c.file), *fresh), 0);
        EXPECT_FALSE(fresh->allocated);
    }
}

TEST(TgaVariantsProgress, CountsRowsOfCodedFiles)
{
    TgaFile t = three_by_two();
    t.image_type = 10;
    t.width = 2;
    t.height = 4;
    // One run of eight pixels (0x87) covers the whole 2 x 4 picture. The statuses must still
    // advance row by row, 100 * y / 4, and end with 0, although a single packet fills all rows.
    t.pixels = {0x87, 1, 2, 3};
    ScopedImage img;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load_bytes(load_tga, tga_bytes(t), *img));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), (std::vector<int>{0, 25, 50, 75, 0}));
}

} // namespace
