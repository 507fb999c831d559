// What the PCX reader hands a sink: the lines as rows from the top, only the
// rows the sink wants (the others decoded and dropped), the row a short file
// ends in completed with zeros and the rest left to the sink, and the
// statuses of a whole load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_pcx.h"
#include "formats/pcx.h"
#include "read_whole.h"
#include "test_support.h"

namespace {

// `lines` lines of `bpl` literal bytes (values 1 to 191) in each of `planes`
// planes, `cut` bytes left off the end; 8-bit one-plane files get their
// palette.
Bytes pcx(int width, int height, int planes, int bits, int bpl, size_t cut = 0)
{
    PcxFile f;
    pcx_place(f, width, height);
    f.planes = planes;
    f.bits = bits;
    f.bytes_per_line = bpl;
    for (int i = 0; i < height * planes * bpl; ++i)
        f.data.push_back(uint8_t(1 + i % 190));
    f.data.resize(f.data.size() - cut);
    if (planes == 1 && bits == 8) {
        f.marker = 12;
        f.palette = Bytes(768, 0x33);
    }
    return pcx_bytes(f);
}

TEST(PcxRows, RowsFromTheTopOnlyThoseWanted)
{
    struct Case {
        const char *what;
        Bytes file;
        int skip_below;
        std::vector<int> with_pixels;
        int layout;
    };
    const Case cases[] = {
        {"8 bits", pcx(3, 4, 1, 8, 4), 0, {0, 1, 2, 3}, ROW_GREY},
        {"8 bits, rows 0 and 1 not wanted", pcx(3, 4, 1, 8, 4), 2, {2, 3}, ROW_GREY},
        // Lines of 2 bytes for 3 pixels: the pixels run on across the rows,
        // the last row reached in part.
        {"8 bits, lines shorter than the rows", pcx(3, 4, 1, 8, 2), 0, {0, 1, 2}, ROW_GREY},
        {"three planes, row 0 not wanted", pcx(3, 3, 3, 8, 4), 1, {1, 2}, ROW_RGB},
        {"three planes, cut short", pcx(3, 3, 3, 8, 4, 20), 0, {0, 1}, ROW_RGB},
        {"four planes", pcx(3, 2, 4, 8, 4), 0, {0, 1}, ROW_RGBA},
        {"4 bits, rows 0 to 2 not wanted", pcx(5, 4, 1, 4, 4), 3, {3}, ROW_GREY},
        {"1 bit in four planes", pcx(9, 2, 4, 1, 2), 0, {0, 1}, ROW_GREY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HandedRows handed = read_handed(read_pcx, "pcx", c.file, c.skip_below);
        EXPECT_EQ(handed.with_pixels, c.with_pixels);
        EXPECT_TRUE(handed.blank.empty());
        EXPECT_EQ(handed.layout, c.layout);
    }
}

TEST(PcxRows, RowAShortFileEndsInIsCompletedWithZeros)
{
    TempDir dir;
    const std::string name = dir.file("in.pcx");
    // 3 x 2 in three planes, lines of 4 bytes; the file ends after the red
    // line of row 1 and two bytes of its green one.
    write_file(name, pcx(3, 2, 3, 8, 4, 6));
    KeptPicture kept;
    ASSERT_TRUE(read_pcx(name.c_str(), kept, 0, 0));
    ASSERT_EQ(kept.rows.size(), 2u);
    EXPECT_EQ(kept.rows[0].pixels, (Bytes{1, 5, 9, 2, 6, 10, 3, 7, 11}));
    EXPECT_EQ(kept.rows[1].pixels, (Bytes{13, 17, 0, 14, 18, 0, 15, 0, 0}));
}

} // namespace
