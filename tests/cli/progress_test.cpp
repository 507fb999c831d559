// A status equal to the last one written is not written again, on a console
// and through a pipe alike: a picture of millions of rows neither spends
// minutes redrawing the same percentage nor fills a log with it.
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

TEST(Progress, OnlyChangedStatusesOnAConsoleAndThroughAPipe)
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
    std::vector<std::string> piped_statuses = statuses(piped.out);
    ASSERT_EQ(piped_statuses.size(), 101u); // Idle, 1% to 99%, Idle
    EXPECT_EQ(piped_statuses[0], "Idle ");
    EXPECT_EQ(piped_statuses[1], "  1% ");
    EXPECT_EQ(piped_statuses[99], " 99% ");
    EXPECT_EQ(piped_statuses[100], "Idle ");
    EXPECT_EQ(piped.out.size(), 101u * 10 + std::string("Done out.raw\n").size());

    RunResult console = run_shell("cd " + shell_quote(dir.path()) + " && script -qec " +
                                  shell_quote(shell_quote(QUORVEL_EXE) + " tall.tif out2.raw /H1 /V300 2>/dev/null") +
                                  " /dev/null");
    std::vector<std::string> shown = statuses(console.out);
    EXPECT_EQ(shown, piped_statuses) << console.out;
    EXPECT_EQ(read_file(dir.file("out2.raw")), read_file(dir.file("out.raw")));
}

} // namespace
