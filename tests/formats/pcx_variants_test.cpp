// PCX variants beyond 8 bits in one plane: 1, 2 and 4 bits in one plane,
// 1 bit in two to four planes with the header's palette, 8 bits in three
// and four planes, runs that go on into the next line, short files and
// lines shorter than their pixels.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_pcx.h"
#include "formats/pcx.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The PCX reader's picture, loaded whole.
int load_pcx(const char *name, PlanarImage &img) { return read_whole(read_pcx, name, img); }

// The files here hold 1 bit in one plane, 5 x 2 pixels in lines of 2
// bytes, unless a case says otherwise.
PcxFile five_by_two()
{
    PcxFile p;
    p.bits = 1;
    pcx_place(p, 5, 2);
    return p;
}

// A header palette whose entry k is (k, 100 + k, 200 + k).
Bytes sixteen_colours()
{
    Bytes c;
    for (int k = 0; k < 16; ++k)
        c.insert(c.end(), {uint8_t(k), uint8_t(100 + k), uint8_t(200 + k)});
    return c;
}

struct IndexedCase {
    const char *what;
    int bits;
    int planes;
    int bytes_per_line;
    Bytes data;    // uncoded: every byte below 192
    Bytes indexes; // expected, 5 x 2, top row first
};

TEST(PcxVariants, IndexedFilesUseTheHeaderPalette)
{
    const IndexedCase cases[] = {
        {"4 bits, one plane", 4, 1, 4, {0x12, 0x34, 0x50, 0x00, 0x6F, 0x0E, 0xB0, 0x00},
         {1, 2, 3, 4, 5, 6, 15, 0, 14, 11}},
        {"2 bits, one plane", 2, 1, 2, {0x1B, 0x80, 0xB9, 0x00}, {0, 1, 2, 3, 2, 2, 3, 2, 1, 0}},
        // Planes k give bit k: plane 0 10100, plane 1 01100 -> 1 2 3 0 0.
        {"1 bit, two planes", 1, 2, 1, {0xA0, 0x60, 0x08, 0x10}, {1, 2, 3, 0, 0, 0, 0, 0, 2, 1}},
        {"1 bit, three planes", 1, 3, 2, {0xA8, 0, 0x60, 0, 0x18, 0, 0, 0, 0, 0, 0x80, 0},
         {1, 2, 3, 4, 5, 4, 0, 0, 0, 0}},
        {"1 bit, four planes", 1, 4, 1, {0x80, 0x40, 0x20, 0x10, 0x78, 0x78, 0x78, 0x78},
         {1, 2, 4, 8, 0, 0, 15, 15, 15, 15}},
    };
    for (const IndexedCase &c : cases) {
        SCOPED_TRACE(c.what);
        PcxFile p = five_by_two();
        p.bits = c.bits;
        p.planes = c.planes;
        p.bytes_per_line = c.bytes_per_line;
        p.colours = sixteen_colours();
        p.data = c.data;
        ScopedImage img;
        ASSERT_TRUE(load_bytes(load_pcx, pcx_bytes(p), *img));
        EXPECT_EQ(img->type, IMG_PAL);
        EXPECT_EQ(img->width, 5);
        EXPECT_EQ(img->height, 2);
        EXPECT_EQ(plane_bytes(*img, 0), c.indexes);
        EXPECT_EQ(Bytes(img->palette, img->palette + 48), sixteen_colours());
        EXPECT_EQ(Bytes(img->palette + 48, img->palette + 768), Bytes(720, 0));
    }
}

TEST(PcxVariants, OneBitInOnePlaneIsBlackAndWhite)
{
    PcxFile p = five_by_two();
    p.colours = sixteen_colours(); // not looked at
    p.data = {0xB0, 0x00, 0x48, 0x00};
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_bytes(p), *img));
    EXPECT_EQ(img->type, IMG_PAL);
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{1, 0, 1, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(Bytes(img->palette, img->palette + 6), (Bytes{0, 0, 0, 255, 255, 255}));
}

TEST(PcxVariants, ThreeAndFourPlanesAreTrueColour)
{
    // 3 x 1, four bytes a plane's line (one of padding).
    PcxFile rgb = five_by_two();
    rgb.bits = 8;
    rgb.planes = 3;
    pcx_place(rgb, 3, 1);
    rgb.bytes_per_line = 4;
    rgb.data = {10, 20, 30, 99, 40, 50, 60, 99, 70, 80, 90, 99};
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_bytes(rgb), *img));
    EXPECT_EQ(img->type, IMG_RGB);
    EXPECT_EQ(img->alpha, nullptr);
    EXPECT_EQ(rgb_of(*img), (Bytes{10, 40, 70, 20, 50, 80, 30, 60, 90}));

    // The fourth plane is alpha; colours are premultiplied by it:
    // (180 * 128 + 127) / 255 = 90, (30 * 51 + 127) / 255 = 6. Bytes of 192
    // and more are stored behind a count of 1.
    PcxFile rgba = rgb;
    rgba.planes = 4;
    rgba.data = {180, 30, 150, 0, 100, 60, 5, 0, 50, 90, 7, 0, 128, 51, 0xC1, 255, 0};
    ScopedImage alpha;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_bytes(rgba), *alpha));
    EXPECT_EQ(alpha->type, IMG_RGB);
    ASSERT_NE(alpha->alpha, nullptr);
    EXPECT_EQ(Bytes(alpha->alpha, alpha->alpha + 3), (Bytes{128, 51, 255}));
    EXPECT_EQ(rgb_of(*alpha), (Bytes{90, 50, 25, 6, 12, 18, 150, 5, 7}));

    // An alpha plane of zeros says nothing: the picture is opaque.
    rgba.data = {180, 30, 150, 0, 100, 60, 5, 0, 50, 90, 7, 0, 0, 0, 0, 0};
    ScopedImage zero;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_bytes(rgba), *zero));
    EXPECT_EQ(zero->alpha, nullptr);
    EXPECT_EQ(rgb_of(*zero), (Bytes{180, 100, 50, 30, 60, 90, 150, 5, 7}));

    // So does one of 255 everywhere: a run of three.
    rgba.data = {180, 30, 150, 0, 100, 60, 5, 0, 50, 90, 7, 0, 0xC3, 255, 0};
    ScopedImage opaque;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_bytes(rgba), *opaque));
    EXPECT_EQ(opaque->alpha, nullptr);
    EXPECT_EQ(rgb_of(*opaque), (Bytes{180, 100, 50, 30, 60, 90, 150, 5, 7}));
}

TEST(PcxVariants, RunsGoOnIntoTheNextLine)
{
    struct Case {
        const char *what;
        Bytes data;
        Bytes expected; // red plane of a 2 x 2 three-plane picture
    };
    const Case cases[] = {
        // A line is 6 bytes (three planes of 2): a run of 8 fills the first
        // line and the red of the second.
        {"a run across the line end", {0xC8, 5, 1, 2, 3, 4}, {5, 5, 5, 5}},
        {"a count of 0 repeats nothing", {0xC0, 9, 1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 7, 8}},
        {"a run past the picture's end", {0xFF, 4}, {4, 4, 4, 4}},
        {"the file ends in the second line", {1, 2, 3, 4, 5, 6, 7}, {1, 2, 7, 0}},
        {"the file ends after a count byte", {1, 2, 3, 4, 5, 6, 0xC3}, {1, 2, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PcxFile p = five_by_two();
        p.bits = 8;
        p.planes = 3;
        pcx_place(p, 2, 2);
        p.bytes_per_line = 2;
        p.data = c.data;
        ScopedImage img;
        // A record of the same size and type holding another picture: what
        // the file does not reach must still come out black.
        make_pattern(*img, 2, 2, IMG_RGB, 6);
        ASSERT_TRUE(load_bytes(load_pcx, pcx_bytes(p), *img));
        EXPECT_EQ(plane_bytes(*img, 0), c.expected);
    }
}

TEST(PcxVariants, RefusesWhatItCannotRead)
{
    struct Case {
        const char *what;
        int bits, planes, width, bytes_per_line;
    };
    const Case cases[] = {
        {"1 bit in five planes", 1, 5, 8, 1},
        {"2 bits in two planes", 2, 2, 4, 1},
        {"4 bits in four planes", 4, 4, 2, 1},
        {"8 bits in two planes", 8, 2, 2, 2},
        {"16 bits", 16, 1, 2, 4},
        {"lines shorter than 1-bit pixels", 1, 4, 17, 2},
        {"lines shorter than 4-bit pixels", 4, 1, 5, 2},
        {"lines shorter than 24-bit pixels", 8, 3, 5, 4},
        {"no lines", 1, 1, 8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PcxFile p = five_by_two();
        p.bits = c.bits;
        p.planes = c.planes;
        pcx_place(p, c.width, 2);
        p.bytes_per_line = c.bytes_per_line;
        p.data = Bytes(64, 1);
        ScopedImage img;
        make_pattern(*img, 2, 2, IMG_GRAY, 2);
        const Bytes before = plane_bytes(*img, 0);
        EXPECT_EQ(load_bytes(load_pcx, pcx_bytes(p), *img), 0);
        EXPECT_TRUE(img->valid);
        EXPECT_EQ(plane_bytes(*img, 0), before);
        ScopedImage fresh;
        EXPECT_EQ(load_bytes(load_pcx, pcx_bytes(p), *fresh), 0);
        EXPECT_FALSE(fresh->allocated);
    }
    // A window larger than the size limit, however few bytes follow.
    PcxFile huge = five_by_two();
    huge.planes = 4;
    pcx_place(huge, 65535, 65535);
    huge.bytes_per_line = 8192;
    Bytes file = pcx_bytes(huge);
    file[10] = file[11] = 0xFF;
    ScopedImage img;
    EXPECT_EQ(load_bytes(load_pcx, file, *img), 0);
    EXPECT_FALSE(img->allocated);
}

TEST(PcxVariantsProgress, CountsLines)
{
    PcxFile p = five_by_two();
    p.bits = 8;
    p.planes = 4;
    pcx_place(p, 1, 4);
    p.bytes_per_line = 1;
    p.data = {0xD0, 3};
    ScopedImage img;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load_bytes(load_pcx, pcx_bytes(p), *img));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), (std::vector<int>{0, 25, 50, 75, 0}));
}

} // namespace
