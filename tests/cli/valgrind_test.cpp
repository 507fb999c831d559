// Whole runs under valgrind, one per file format: a conversion and a fit
// with zoom, shadow and background picture must show no invalid access and
// no leak. (tests/cli/bad_files_test.cpp runs the bad-file catalogue under
// valgrind as well.)
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

class Valgrind : public testing::TestWithParam<const char *> {};

TEST_P(Valgrind, FitAndConversionAreClean)
{
    REQUIRE_VALGRIND();
    const std::string ext = GetParam();
    TempDir dir;
    ScopedImage src;
    make_pattern(*src, 90, 70, IMG_RGB, 5);
    write_file(dir.file("src0.raw"),
               raw_file(90, 70, {plane_bytes(*src, 0), plane_bytes(*src, 1), plane_bytes(*src, 2)}));
    ScopedImage back;
    make_pattern(*back, 160, 100, IMG_RGB, 9);
    write_file(dir.file("back0.raw"),
               raw_file(160, 100, {plane_bytes(*back, 0), plane_bytes(*back, 1), plane_bytes(*back, 2)}));

    // Make the inputs in this format with the program itself (frame-sized
    // copies are written unchanged).
    ASSERT_EQ(run_quorvel({"src0.raw", "in." + ext, "/H90", "/V70"}, dir.path()).exit_code, 1);
    ASSERT_EQ(run_quorvel({"back0.raw", "back." + ext, "/H160", "/V100"}, dir.path()).exit_code, 1);

    const std::string cd = "cd " + shell_quote(dir.path()) + " && " + valgrind_quorvel();
    struct Case { std::string args; } cases[] = {
        {" in." + ext + " out1." + ext + " /Z /S5 /Pback." + ext + " /R10 /H160 /V100"},
        {" in." + ext + " out2." + ext + " /F /S-3 /H64 /V80"},
        {" in." + ext + " out3.raw /H90 /V70"},
    };
    for (const Case &c : cases) {
        RunResult r = run_shell(cd + c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args << "\n" << r.err;
    }
    // A damaged file: the load fails cleanly.
    Bytes data = read_file(dir.file("in." + ext));
    data.resize(data.size() / 3);
    write_file(dir.file("cut." + ext), data);
    RunResult r = run_shell(cd + " cut." + ext + " cutout." + ext + " /Z");
    EXPECT_NE(r.exit_code, 99) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, Valgrind,
                         testing::Values("raw", "bmp", "tga", "tif", "pcx", "jpg", "png"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

} // namespace
