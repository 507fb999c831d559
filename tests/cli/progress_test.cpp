// Progress through a pipe carries every status; on a console a status that
// is already on screen is not written again, so a picture of millions of
// rows does not spend minutes redrawing the same percentage.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

std::vector<std::string> statuses(const std::string &out)
{
    std::vector<std::string> list;
    for (size_t at = out.find("\b\b\b\b\b"); at != std::string::npos; at = out.find("\b\b\b\b\b", at + 5)) {
        if (at < 5)
            break;
        list.push_back(out.substr(at - 5, 5));
    }
    return list;
}

TEST(Progress, EveryStatusThroughAPipeOnlyChangesOnAConsole)
{
    REQUIRE_TOOL("script");
    TempDir dir;
    // A picture of 300 rows: the TIFF reader reports 100 * row / 300 before
    // each row, so every percentage comes three times in a row.
    ScopedImage img;
    make_pattern(*img, 1, 300, IMG_RGB);
    write_file(dir.file("in.raw"),
               raw_file(1, 300, {plane_bytes(*img, 0), plane_bytes(*img, 1), plane_bytes(*img, 2)}));
    ASSERT_EQ(run_quorvel({"in.raw", "tall.tif", "/H1", "/V300"}, dir.path()).exit_code, 1);

    RunResult piped = run_quorvel({"tall.tif", "out.raw", "/H1", "/V300"}, dir.path());
    ASSERT_EQ(piped.exit_code, 1);
    std::vector<std::string> all = statuses(piped.out);
    ASSERT_EQ(all.size(), 301u); // one per row, then Idle
    EXPECT_EQ(all[0], "Idle ");
    EXPECT_EQ(all[1], "Idle ");
    EXPECT_EQ(all[3], "  1% ");
    EXPECT_EQ(all[299], " 99% ");

    RunResult console = run_shell("cd " + shell_quote(dir.path()) + " && script -qec " +
                                  shell_quote(shell_quote(QUORVEL_EXE) + " tall.tif out2.raw /H1 /V300 2>/dev/null") +
                                  " /dev/null");
    std::vector<std::string> shown = statuses(console.out);
    ASSERT_EQ(shown.size(), 101u) << console.out; // Idle, 1% to 99%, Idle
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_NE(shown[i], shown[i - 1]) << i;
    EXPECT_EQ(read_file(dir.file("out2.raw")), read_file(dir.file("out.raw")));
}

} // namespace
