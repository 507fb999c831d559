// What the TGA reader hands a sink: rows from the top whichever way the file
// stores them, only the rows the sink wants (run-length rows decoded and
// dropped), zero rows where a short file leaves them, mirrored rows of a file
// stored right to left, and the statuses of a whole load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_tga.h"
#include "formats/tga.h"
#include "read_whole.h"
#include "test_support.h"

namespace {

Bytes counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(1 + i % 250);
    return b;
}

// 24 bits, `width` x `height`, stored top first or not, run-length coded
// as raw packets of at most 2 pixels, with `cut` bytes left off the end.
Bytes tga24(int width, int height, bool top_first, bool runs, size_t cut = 0, bool right_first = false)
{
    TgaFile f;
    f.width = width;
    f.height = height;
    f.descriptor = (top_first ? 0x20 : 0) | (right_first ? 0x10 : 0);
    const Bytes pixels = counting(size_t(3 * width * height));
    f.image_type = runs ? 10 : 2;
    f.pixels = runs ? tga_raw_packets(pixels, 3, 2) : pixels;
    f.pixels.resize(f.pixels.size() - cut);
    return tga_bytes(f);
}

TEST(TgaRows, RowsFromTheTopOnlyThoseWanted)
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
        {"bottom-up", tga24(3, 4, false, false), 0, {0, 1, 2, 3}, {}, ROW_BGR},
        {"bottom-up, rows 0 and 1 not wanted", tga24(3, 4, false, false), 2, {2, 3}, {}, ROW_BGR},
        {"top first, row 0 not wanted", tga24(3, 4, true, false), 1, {1, 2, 3}, {}, ROW_BGR},
        // Rows of 9 bytes: one whole stored row and part of the next. The
        // rows above are zero rows, handed over first, the others then as
        // red, green, blue.
        {"bottom-up, cut short", tga24(3, 4, false, false, 20), 0, {2, 3}, {0, 1}, ROW_RGB},
        {"top first, cut short", tga24(3, 4, true, false, 20), 0, {0, 1}, {}, ROW_BGR},
        {"right to left", tga24(3, 2, true, false, 0, true), 0, {0, 1}, {}, ROW_RGB},
        {"runs, top first, rows 0 to 2 not wanted", tga24(3, 4, true, true), 3, {3}, {}, ROW_BGR},
        // Decoded whole, then handed over from the top.
        {"runs, bottom-up", tga24(3, 4, false, true), 0, {0, 1, 2, 3}, {}, ROW_RGB},
        {"runs, bottom-up, row 0 not wanted", tga24(3, 4, false, true), 1, {1, 2, 3}, {}, ROW_RGB},
        // Two packets of two pixels and one of one: stored rows 0 and 1.
        {"runs, bottom-up, cut short", tga24(3, 4, false, true, 26), 0, {2, 3}, {0, 1}, ROW_RGB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HandedRows handed = read_handed(read_tga, "tga", c.file, c.skip_below);
        EXPECT_EQ(handed.with_pixels, c.with_pixels);
        EXPECT_EQ(handed.blank, c.blank);
        EXPECT_EQ(handed.layout, c.layout);
    }
}

TEST(TgaRows, RightToLeftRowsAreMirrored)
{
    TempDir dir;
    const std::string name = dir.file("in.tga");
    write_file(name, tga24(3, 1, true, false, 0, true));
    KeptPicture kept;
    ASSERT_TRUE(read_tga(name.c_str(), kept, 0, 0));
    ASSERT_EQ(kept.rows.size(), 1u);
    // Stored blue, green, red 1 2 3, 4 5 6, 7 8 9, the rightmost first.
    EXPECT_EQ(kept.rows[0].pixels, (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(TgaRows, AlphaIsSettledOverTheRowsTheFileReaches)
{
    TempDir dir;
    const std::string name = dir.file("in.tga");
    TgaFile f;
    f.width = 1;
    f.height = 3;
    f.depth = 32;
    f.descriptor = 0x28;
    f.pixels = {1, 2, 3, 0};
    write_file(name, tga_bytes(f));
    KeptPicture kept;
    ASSERT_TRUE(read_tga(name.c_str(), kept, 0, 0));
    EXPECT_TRUE(kept.format.has_alpha);
    EXPECT_TRUE(kept.format.alpha == AlphaRule::SETTLE_LEFT_OUT);
    // Alpha 0 in the one row the file holds: the picture is opaque.
    EXPECT_EQ(kept.img.alpha, nullptr);
}

} // namespace
