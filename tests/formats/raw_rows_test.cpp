// What the RAW reader hands a sink: rows from the top, red, green and blue
// taken from the three planes or grey from the one, only the rows wanted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/raw.h"
#include "read_whole.h"
#include "test_support.h"

namespace {

TEST(RawRows, RowsFromThePlanesOnlyThoseWanted)
{
    const Bytes red = {1, 2, 3, 4, 5, 6}, green = {11, 12, 13, 14, 15, 16}, blue = {21, 22, 23, 24, 25, 26};
    struct Case {
        const char *what;
        Bytes file;
        int skip_below;
        std::vector<int> with_pixels;
        int layout;
    };
    const Case cases[] = {
        {"three planes", raw_file(2, 3, {red, green, blue}), 0, {0, 1, 2}, ROW_RGB},
        {"three planes, rows 0 and 1 not wanted", raw_file(2, 3, {red, green, blue}), 2, {2}, ROW_RGB},
        {"one plane, row 0 not wanted", raw_file(2, 3, {red}), 1, {1, 2}, ROW_GREY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HandedRows handed = read_handed(read_raw, "raw", c.file, c.skip_below);
        EXPECT_EQ(handed.with_pixels, c.with_pixels);
        EXPECT_TRUE(handed.blank.empty());
        EXPECT_EQ(handed.layout, c.layout);
    }
    TempDir dir;
    const std::string name = dir.file("in.raw");
    write_file(name, raw_file(2, 3, {red, green, blue}));
    KeptPicture kept;
    kept.skip_below = 1;
    ASSERT_TRUE(read_raw(name.c_str(), kept, 0, 0));
    ASSERT_EQ(kept.rows.size(), 2u);
    EXPECT_EQ(kept.rows[0].pixels, (Bytes{3, 13, 23, 4, 14, 24}));
}

TEST(RawRows, AGivenSizeTheFileIsTooShortForBeginsNothing)
{
    TempDir dir;
    const std::string name = dir.file("in.raw");
    // 2 x 3 given, 10 bytes: neither three planes nor one.
    write_file(name, Bytes(10, 7));
    KeptPicture kept;
    capture_progress();
    EXPECT_EQ(read_raw(name.c_str(), kept, 4, 3), 0);
    // Busy and Idle for each try, as a reader that allocates first.
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), (std::vector<int>{999, 0, 999, 0}));
    EXPECT_EQ(kept.begins, 0);
}

} // namespace
