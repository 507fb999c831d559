// What the BMP reader hands a sink: rows from the top whichever way the file
// stores them, only the rows the sink wants, zero rows where a short file or
// RLE codes leave them, and the statuses of a whole load however many rows
// are skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_bmp.h"
#include "formats/bmp.h"
#include "read_whole.h"
#include "test_support.h"

namespace {

// Samples 0, 1, 2, ... of `n` bytes, kept clear of zero for rows that must
// show.
Bytes counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(1 + i % 250);
    return b;
}

BmpFile plain(int width, int height, int bits, bool top_down)
{
    BmpFile f;
    f.width = width;
    f.height = top_down ? -height : height;
    f.bits = bits;
    if (bits <= 8)
        f.table = Bytes(4 * (size_t(1) << bits), 0x40);
    const int channels = bits == 24 ? 3 : 1;
    const int stored_width = bits < 8 ? (width * bits + 7) / 8 : width;
    f.rows = bmp_rows(stored_width, height, channels, counting(size_t(stored_width * height * channels)), top_down);
    return f;
}

// A file cut `cut` bytes before the end of its rows.
Bytes cut_short(BmpFile f, size_t cut)
{
    f.rows.resize(f.rows.size() - cut);
    return bmp_bytes(f);
}

// RLE8, 4 x 4 bottom-up: a run in stored rows 0 and 2, end-of-row codes past
// rows 1 and 3, which no code reaches.
Bytes rle_rows_0_and_2()
{
    BmpFile f;
    f.width = 4;
    f.height = 4;
    f.bits = 8;
    f.compression = 1;
    f.table = Bytes(1024, 0x40);
    f.rows = {4, 9, 0, 0, 0, 0, 4, 7, 0, 0, 0, 1};
    return bmp_bytes(f);
}

TEST(BmpRows, RowsFromTheTopOnlyThoseWanted)
{
    struct Case {
        const char *what;
        Bytes file;
        int skip_below;
        std::vector<int> with_pixels;
        std::vector<int> blank;
        int layout;
    };
    const Case cases[] = {
        {"24 bits bottom-up", bmp_bytes(plain(3, 4, 24, false)), 0, {0, 1, 2, 3}, {}, ROW_BGR},
        {"24 bits bottom-up, rows 0 and 1 not wanted", bmp_bytes(plain(3, 4, 24, false)), 2, {2, 3}, {}, ROW_BGR},
        {"24 bits top-down, row 0 not wanted", bmp_bytes(plain(3, 4, 24, true)), 1, {1, 2, 3}, {}, ROW_BGR},
        {"8 bits bottom-up, rows 0 to 2 not wanted", bmp_bytes(plain(5, 4, 8, false)), 3, {3}, {}, ROW_GREY},
        {"4 bits top-down", bmp_bytes(plain(5, 3, 4, true)), 0, {0, 1, 2}, {}, ROW_GREY},
        {"1 bit bottom-up, row 0 not wanted", bmp_bytes(plain(9, 3, 1, false)), 1, {1, 2}, {}, ROW_GREY},
        // Stride 12: two whole stored rows and part of the third. The row
        // above them is a zero row, handed over first; the rows then come
        // as red, green, blue.
        {"24 bits bottom-up, cut short", cut_short(plain(4, 4, 24, false), 19), 0, {1, 2, 3}, {0}, ROW_RGB},
        {"24 bits bottom-up, cut short, row 0 not wanted", cut_short(plain(4, 4, 24, false), 19), 1, {1, 2, 3}, {},
         ROW_RGB},
        // Top-down, the rows past the end are left to the sink.
        {"24 bits top-down, cut short", cut_short(plain(4, 4, 24, true), 19), 0, {0, 1, 2}, {}, ROW_BGR},
        {"8 bits bottom-up, no rows at all", cut_short(plain(4, 3, 8, false), 12), 0, {2}, {0, 1}, ROW_GREY},
        // Decoded into memory first: stored rows 1 and 3 (picture rows 2 and
        // 0) no code reaches are zero rows.
        {"RLE8", rle_rows_0_and_2(), 0, {1, 3}, {0, 2}, ROW_GREY},
        {"RLE8, rows 0 to 2 not wanted", rle_rows_0_and_2(), 3, {3}, {}, ROW_GREY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HandedRows handed = read_handed(read_bmp, "bmp", c.file, c.skip_below);
        EXPECT_EQ(handed.with_pixels, c.with_pixels);
        EXPECT_EQ(handed.blank, c.blank);
        EXPECT_EQ(handed.layout, c.layout);
    }
}

TEST(BmpRows, FormatSaysPaletteAndAlpha)
{
    TempDir dir;
    const std::string name = dir.file("in.bmp");
    // 32 bits with an alpha mask (a 56-byte header): rows with alpha, settled
    // as a short file's rows are, the rows it lacks transparent.
    BmpFile f;
    f.header_size = 56;
    f.width = 2;
    f.height = 2;
    f.bits = 32;
    f.compression = 3;
    f.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    f.rows = {1, 2, 3, 128, 4, 5, 6, 255, 7, 8, 9, 0, 10, 11, 12, 64};
    write_file(name, bmp_bytes(f));
    KeptPicture alpha;
    ASSERT_TRUE(read_bmp(name.c_str(), alpha, 0, 0));
    EXPECT_EQ(alpha.format.type, IMG_RGB);
    EXPECT_TRUE(alpha.format.has_alpha);
    EXPECT_TRUE(alpha.format.alpha == AlphaRule::SETTLE_TRANSPARENT);
    ASSERT_EQ(alpha.rows.size(), 2u);
    EXPECT_EQ(alpha.rows[0].layout, ROW_RGBA);
    // Row 0 is stored row 1: blue 7, green 8, red 9, alpha 0 first.
    EXPECT_EQ(Bytes(alpha.rows[0].pixels.begin(), alpha.rows[0].pixels.begin() + 4), (Bytes{9, 8, 7, 0}));

    // 8 bits: the table as the palette, entries the file lacks black.
    BmpFile p = plain(2, 2, 8, false);
    p.colours_used = 2;
    p.table = {30, 20, 10, 0, 60, 50, 40, 0};
    write_file(name, bmp_bytes(p));
    KeptPicture pal;
    ASSERT_TRUE(read_bmp(name.c_str(), pal, 0, 0));
    EXPECT_EQ(pal.format.type, IMG_PAL);
    EXPECT_FALSE(pal.format.has_alpha);
    ASSERT_EQ(pal.palette.size(), 768u);
    EXPECT_EQ(Bytes(pal.palette.begin(), pal.palette.begin() + 9), (Bytes{10, 20, 30, 40, 50, 60, 0, 0, 0}));
}

} // namespace
