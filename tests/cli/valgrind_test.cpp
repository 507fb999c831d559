// Whole runs under valgrind, one per file format: a conversion and a fit
// with zoom, shadow and background picture must show no invalid access and
// no leak. The catalogue of bad files runs under it too: valgrind also sees
// uninitialised bytes reaching a decision or a written file, which the
// sanitizer build does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>

#include "test_support.h"

namespace {

const std::string VALGRIND = "valgrind -q --error-exitcode=99 --leak-check=full "
                             "--errors-for-leak-kinds=definite,indirect,possible "
                             "--show-leak-kinds=definite,indirect,possible ";

class Valgrind : public testing::TestWithParam<const char *> {};

TEST_P(Valgrind, FitAndConversionAreClean)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "the sanitizer build cannot run under valgrind";
#endif
    REQUIRE_TOOL("valgrind");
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

    const std::string cd = "cd " + shell_quote(dir.path()) + " && " + VALGRIND + shell_quote(QUORVEL_EXE);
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
                         testing::Values("raw", "bmp", "tga", "tif", "pcx", "jpg"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

} // namespace

namespace {

const std::string BAD = std::string(QUORVEL_SOURCE_DIR) + "/tests/fuzz/bad";

std::vector<std::string> bad_files()
{
    std::vector<std::string> names;
    if (DIR *d = opendir(BAD.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ValgrindBadFile : public testing::TestWithParam<std::string> {};

// The same run as the bad-file test: a fit with zoom, shadow and the file as
// its own background picture, and a save of whatever loaded.
TEST_P(ValgrindBadFile, RunIsClean)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "the sanitizer build cannot run under valgrind";
#endif
    REQUIRE_TOOL("valgrind");
    const std::string name = GetParam();
    TempDir dir;
    write_file(dir.file(name), read_file(BAD + "/" + name));
    const std::string out = "out" + name.substr(name.rfind('.'));
    RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + VALGRIND + shell_quote(QUORVEL_EXE) +
                            " " + shell_quote(name) + " " + out + " /Z /S3 /H64 /V48 /P" + shell_quote(name));
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "exit code " << r.exit_code << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ValgrindBadFile, testing::ValuesIn(bad_files()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string n;
                             for (char c : info.param)
                                 n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

} // namespace
