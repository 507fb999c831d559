// TGA reader and writer: exact bytes of written files, image IDs, colour
// maps and row order of files from other programs, refusals, short files and
// progress output.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_tga.h"
#include "formats/tga.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The TGA reader's picture, loaded whole.
int load_tga(const char *name, PlanarImage &img) { return read_whole(read_tga, name, img); }

TgaFile test_file(int width, int height, bool top_first)
{
    TgaFile f;
    f.width = width;
    f.height = height;
    f.descriptor = top_first ? 0x20 : 0;
    f.pixels = test_rows_bgr(width, height);
    return f;
}

// ---------------------------------------------------------------- writer

TEST(TgaWrite, HeaderAndRowsTopFirst)
{
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 2, 2, IMG_RGB));
    const uint8_t red[4] = {1, 2, 3, 4}, green[4] = {11, 12, 13, 14}, blue[4] = {21, 22, 23, 24};
    for (int i = 0; i < 4; ++i) {
        img->plane0[i] = red[i];
        img->plane1[i] = green[i];
        img->plane2[i] = blue[i];
    }
    img->valid = YES;
    TempDir dir;
    const std::string name = dir.file("out.tga");
    ASSERT_TRUE(save_tga(name.c_str(), *img));
    const Bytes expected = {
        0, 0, 2, 0, 0, 0, 0, 0,  // no ID, no colour map, type 2
        0, 0, 0, 0, 2, 0, 2, 0,  // origin 0, 0; width 2, height 2
        24, 0x20,                // depth, top row first
        21, 11, 1, 22, 12, 2,    // top row, blue first
        23, 13, 3, 24, 14, 4};   // bottom row
    EXPECT_EQ(read_file(name), expected);
}

TEST(TgaWrite, SizeIsHeaderPlusThreeBytesPerPixel)
{
    TempDir dir;
    const std::string name = dir.file("out.tga");
    for (int type : {IMG_RGB, IMG_PAL, IMG_GRAY}) {
        ScopedImage img;
        make_pattern(*img, 37, 23, type);
        ASSERT_TRUE(save_tga(name.c_str(), *img));
        EXPECT_EQ(read_file(name).size(), 18u + 3u * 37u * 23u);
    }
}

TEST(TgaWrite, GreyAndPaletteAreExpanded)
{
    TempDir dir;
    const std::string name = dir.file("out.tga");

    ScopedImage grey;
    ASSERT_TRUE(alloc_image(*grey, 3, 1, IMG_GRAY));
    grey->plane0[0] = 0;
    grey->plane0[1] = 128;
    grey->plane0[2] = 255;
    grey->valid = YES;
    ASSERT_TRUE(save_tga(name.c_str(), *grey));
    Bytes file = read_file(name);
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), (Bytes{0, 0, 0, 128, 128, 128, 255, 255, 255}));
    ScopedImage back;
    ASSERT_TRUE(load_tga(name.c_str(), *back));
    EXPECT_EQ(back->type, IMG_RGB);
    EXPECT_EQ(colour_at(*back, 1, 0), (Colour{128, 128, 128}));

    ScopedImage pal;
    ASSERT_TRUE(alloc_image(*pal, 2, 1, IMG_PAL));
    pal->plane0[0] = 7;
    pal->plane0[1] = 255;
    const uint8_t seven[3] = {1, 2, 3}, last[3] = {40, 50, 60};
    for (int c = 0; c < 3; ++c) {
        pal->palette[3 * 7 + c] = seven[c];
        pal->palette[3 * 255 + c] = last[c];
    }
    pal->valid = YES;
    ASSERT_TRUE(save_tga(name.c_str(), *pal));
    file = read_file(name);
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), (Bytes{3, 2, 1, 60, 50, 40}));
}

TEST(TgaWrite, RoundTrip)
{
    ScopedImage img;
    make_pattern(*img, 37, 23, IMG_RGB, 4);
    TempDir dir;
    const std::string name = dir.file("rt.tga");
    ASSERT_TRUE(save_tga(name.c_str(), *img));
    ScopedImage back;
    ASSERT_TRUE(load_tga(name.c_str(), *back));
    ASSERT_EQ(back->width, 37);
    ASSERT_EQ(back->height, 23);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(plane_bytes(*back, p), plane_bytes(*img, p)) << "plane " << p;
}

TEST(TgaWrite, RefusesSidesAbove65535)
{
    TempDir dir;
    const std::string name = dir.file("wide.tga");
    ScopedImage wide;
    make_pattern(*wide, 65536, 1, IMG_RGB);
    EXPECT_EQ(save_tga(name.c_str(), *wide), 0);
    EXPECT_FALSE(file_exists(name));
    ScopedImage tall;
    make_pattern(*tall, 1, 65536, IMG_GRAY);
    EXPECT_EQ(save_tga(name.c_str(), *tall), 0);
    EXPECT_FALSE(file_exists(name));

    // The widest that the header holds is written, and reads back.
    ScopedImage widest;
    make_pattern(*widest, 65535, 1, IMG_RGB);
    ASSERT_TRUE(save_tga(name.c_str(), *widest));
    const Bytes file = read_file(name);
    ASSERT_EQ(file.size(), 18u + 3u * 65535u);
    EXPECT_EQ(file[12], 0xFF);
    EXPECT_EQ(file[13], 0xFF);
    ScopedImage back;
    ASSERT_TRUE(load_tga(name.c_str(), *back));
    EXPECT_EQ(plane_bytes(*back, 2), plane_bytes(*widest, 2));
}

TEST(TgaWrite, RefusesWhatItCannotWrite)
{
    TempDir dir;
    const std::string name = dir.file("no.tga");
    ScopedImage img;
    make_pattern(*img, 4, 4, IMG_RGB);
    img->valid = 0;
    EXPECT_EQ(save_tga(name.c_str(), *img), 0);
    EXPECT_FALSE(file_exists(name));
    img->valid = YES;
    EXPECT_EQ(save_tga(dir.file("missing/folder.tga").c_str(), *img), 0);
    if (file_exists("/dev/full")) {
        // A write that fails (the device is full) is reported.
        EXPECT_EQ(save_tga("/dev/full", *img), 0);
    }
}

// ---------------------------------------------------------------- reader

TEST(TgaRead, DescriptorBitFiveGivesTheRowOrder)
{
    for (bool top_first : {true, false}) {
        SCOPED_TRACE(top_first ? "top row first" : "bottom row first");
        TgaFile f = test_file(5, 3, top_first);
        // Attribute bits and the right-to-left bit do not change the order.
        f.descriptor |= 0x08;
        ScopedImage img;
        ASSERT_TRUE(load_bytes(load_tga, tga_bytes(f), *img));
        expect_test_rows(*img, 5, 3, top_first);
    }
}

TEST(TgaRead, ImageIdAndColourMapAreSkipped)
{
    struct Case {
        int id_length;
        int map_type;
        int map_length;
        int map_bits;
        size_t skipped; // bytes between the header and the pixels
    };
    const Case cases[] = {
        {1, 0, 0, 0, 1},       // netpbm writes a one-byte ID
        {255, 0, 0, 0, 255},
        {0, 1, 3, 24, 9},
        {4, 1, 3, 15, 4 + 6},  // 15-bit entries take two bytes
        {2, 1, 5, 32, 2 + 20},
        {0, 1, 2, 1, 2},       // anything up to 8 bits takes one byte
        {3, 0, 40, 24, 3},     // no colour map: its length says nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("ID " + std::to_string(c.id_length) + ", map type " + std::to_string(c.map_type) +
                     ", " + std::to_string(c.map_length) + " x " + std::to_string(c.map_bits) + " bits");
        for (bool top_first : {true, false}) {
            TgaFile f = test_file(4, 3, top_first);
            f.colour_map_type = c.map_type;
            f.map_length = c.map_length;
            f.map_bits = c.map_bits;
            f.id = Bytes(size_t(c.id_length), 0xC3);
            f.map = Bytes(c.skipped - size_t(c.id_length), 0xC3);
            ScopedImage img;
            ASSERT_TRUE(load_bytes(load_tga, tga_bytes(f), *img));
            expect_test_rows(*img, 4, 3, top_first);
        }
    }
}

TEST(TgaRead, ShortFileLeavesMissingRowsBlack)
{
    // Bottom row first, 3 x 3: one whole stored row (the bottom one) and
    // four bytes of the next (one pixel and a blue byte).
    TgaFile f = test_file(3, 3, false);
    Bytes file = tga_bytes(f);
    file.resize(18 + 9 + 4);
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_tga, file, *img));
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(colour_at(*img, x, 2), test_colour(x, 0));
        EXPECT_EQ(colour_at(*img, x, 0), (Colour{0, 0, 0}));
    }
    EXPECT_EQ(colour_at(*img, 0, 1), test_colour(0, 1));
    EXPECT_EQ(colour_at(*img, 1, 1), (Colour{0, 0, test_colour(1, 1).b}));
    EXPECT_EQ(colour_at(*img, 2, 1), (Colour{0, 0, 0}));

    // Top row first with no pixels at all: a black picture of the size.
    TgaFile empty = test_file(4, 2, true);
    empty.pixels.clear();
    ScopedImage black;
    ASSERT_TRUE(load_bytes(load_tga, tga_bytes(empty), *black));
    EXPECT_EQ(black->width, 4);
    EXPECT_EQ(black->height, 2);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(plane_bytes(*black, p), Bytes(8, 0));
}

// alloc_image keeps the buffers of a record that already has the size and
// type asked for: what a short file lacks must still come out black, in
// either row order.
TEST(TgaRead, ShortFileIntoAReusedRecordIsBlackWhereTheFileEnds)
{
    for (bool top_first : {true, false}) {
        SCOPED_TRACE(top_first ? "top first" : "bottom first");
        // 2 x 3: one whole stored row and one pixel of the next.
        TgaFile f = test_file(2, 3, top_first);
        Bytes file = tga_bytes(f);
        file.resize(18 + 6 + 3);
        ScopedImage img;
        make_pattern(*img, 2, 3, IMG_RGB, 7);
        ASSERT_TRUE(load_bytes(load_tga, file, *img));
        const int first = top_first ? 0 : 2, second = 1, third = top_first ? 2 : 0;
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(colour_at(*img, x, first), test_colour(x, 0));
            EXPECT_EQ(colour_at(*img, x, third), (Colour{0, 0, 0})) << x;
        }
        EXPECT_EQ(colour_at(*img, 0, second), test_colour(0, 1));
        EXPECT_EQ(colour_at(*img, 1, second), (Colour{0, 0, 0}));
    }
}

TEST(TgaRead, Refusals)
{
    struct Case {
        const char *what;
        int image_type;
        int depth;
        int width;
        int height;
    };
    // The test file has no colour map, so the colour-mapped types are
    // refused too.
    const Case cases[] = {
        {"colour-mapped without a map", 1, 8, 2, 2}, {"colour-mapped at 24 bits", 1, 24, 2, 2},
        {"grey at 32 bits", 3, 32, 2, 2},           {"grey at 24 bits", 3, 24, 2, 2},
        {"RLE colour-mapped without a map", 9, 8, 2, 2}, {"RLE true colour at 8 bits", 10, 8, 2, 2},
        {"RLE grey at 24 bits", 11, 24, 2, 2},      {"no image data", 0, 24, 2, 2},
        {"true colour at 8 bits", 2, 8, 2, 2},      {"image type 4", 4, 24, 2, 2},
        {"image type 12", 12, 24, 2, 2},           {"width 0", 2, 24, 0, 2},
        {"height 0", 2, 24, 2, 0},                  {"65535 x 65535", 2, 24, 65535, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TgaFile f = test_file(2, 2, true);
        f.image_type = c.image_type;
        f.depth = c.depth;
        f.width = c.width;
        f.height = c.height;
        ScopedImage img;
        make_pattern(*img, 3, 3, IMG_GRAY, 9);
        const Bytes before = plane_bytes(*img, 0);
        EXPECT_EQ(load_bytes(load_tga, tga_bytes(f), *img), 0);
        EXPECT_TRUE(img->valid);
        EXPECT_EQ(img->type, IMG_GRAY);
        EXPECT_EQ(plane_bytes(*img, 0), before);
    }
    ScopedImage img;
    EXPECT_EQ(load_tga("/nonexistent/file.tga", *img), 0);
    // A file shorter than its header.
    Bytes header = tga_bytes(test_file(2, 2, true));
    header.resize(17);
    EXPECT_EQ(load_bytes(load_tga, header, *img), 0);
    EXPECT_EQ(load_bytes(load_tga, Bytes{}, *img), 0);
}

// ---------------------------------------------------------------- progress

TEST(TgaProgress, ReaderAndWriterCountRows)
{
    TempDir dir;
    const std::string name = dir.file("p.tga");
    ScopedImage img;
    make_pattern(*img, 3, 4, IMG_PAL);
    capture_progress();
    ASSERT_TRUE(save_tga(name.c_str(), *img));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), (std::vector<int>{0, 25, 50, 75, 0}));

    ScopedImage back;
    capture_progress();
    ASSERT_TRUE(load_tga(name.c_str(), *back));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), (std::vector<int>{0, 25, 50, 75, 0}));

    TgaFile refused = test_file(2, 2, true);
    refused.image_type = 11;
    refused.depth = 24;
    write_file(name, tga_bytes(refused));
    capture_progress();
    EXPECT_EQ(load_tga(name.c_str(), *back), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
