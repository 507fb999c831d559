// The catalogue of crafted bad files (tests/fuzz/bad, made by
// tests/fuzz/make_bad_files.py) through the real executable. Each is either
// refused with the load error, or, where the format's rules say what to make
// of it (a short file, runs that overrun a line), loaded safely. Either way
// the input stays byte-identical and nothing crashes, under valgrind too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <set>

#include "test_support.h"

namespace {

const std::string BAD = std::string(QUORVEL_SOURCE_DIR) + "/tests/fuzz/bad";

// Files that load (what the file holds, the rest black); all others must be
// refused.
const std::set<std::string> LOADS = {
    "bmp-offset-past-eof.bmp",      // rows past the end of the file are black
    "bmp-truncated-rows.bmp",
    "bmp-header-size-huge.bmp",     // the rows would follow a header past the end
    "pcx-bpl-zero.pcx",             // empty lines: every pixel 0
    "pcx-bpl-huge-runs.pcx",
    "pcx-bpl-below-width.pcx",
    "pcx-runs-past-end.pcx",
    "tga-id-length-past-eof.tga",   // the pixels would start past the end: black
    "tga-colour-map-past-eof.tga",
    "tga-truncated-rows.tga",
    "tiff-strip-offset-past-eof.tif",
    "tiff-strip-table-past-eof.tif",
    "tiff-strip-count-huge.tif",    // only the strips the picture needs are read
    "tiff-rows-per-strip-zero.tif", // taken as one strip
    "tiff-g4-rows-from-single-bits.tif", // a white page, one bit a row
    "tiff-colour-map-past-eof.tif", // libtiff reads it as grey
    "jpeg-truncated.jpg",           // libjpeg fills what is missing and warns
};

// Files that load at once, but whose picture the fit cannot bring into the
// small frame (a side shrinks to nothing): the fit's error, no output, and
// little progress text.
const std::set<std::string> FIT_FAILS = {
    "tiff-first-strip-outside-huge.tif", // 1 x 2^28, only the last row in the file
};

std::vector<std::string> catalogue()
{
    std::vector<std::string> names;
    DIR *d = opendir(BAD.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BadFiles, CatalogueIsThere)
{
    std::vector<std::string> names = catalogue();
    EXPECT_GE(names.size(), 50u);
    for (const char *must : {"bmp-height-int-min.bmp", "pcx-xmax-below-xmin.pcx",
                             "tiff-strip-offset-past-eof.tif", "tiff-ifd-offset-past-eof.tif",
                             "tga-id-length-past-eof.tga", "raw-size-record-zero.raw",
                             "bmp-8bit-colours-used-300.bmp", "bmp-width-times-height-overflow.bmp",
                             "jpeg-truncated.jpg"})
        EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
    for (const std::string &n : LOADS)
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

class BadFile : public testing::TestWithParam<std::string> {};

TEST_P(BadFile, RefusedOrLoadedSafely)
{
    const std::string name = GetParam();
    TempDir dir;
    const Bytes original = read_file(BAD + "/" + name);
    write_file(dir.file(name), original);
    const std::string ext = name.substr(name.rfind('.'));
    const std::string out = "out" + ext;
    RunResult r = run_quorvel({name, out, "/Z", "/S3", "/H64", "/V48", "/P" + name}, dir.path());

    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(read_file(dir.file(name)), original) << "the input changed";
    if (FIT_FAILS.count(name)) {
        EXPECT_EQ(r.exit_code, 0);
        const std::string message = "Error: failed to do fit\n";
        ASSERT_GE(r.err.size(), message.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
        EXPECT_LT(r.out.size(), 1000u) << "progress shown row by row";
        EXPECT_FALSE(file_exists(dir.file(out)));
    } else if (LOADS.count(name)) {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.out.find("Done " + out + "\n"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(file_exists(dir.file(out)));
    } else {
        EXPECT_EQ(r.exit_code, 0);
        const std::string message = "Error: unable to load image '" + name + "'\n";
        ASSERT_GE(r.err.size(), message.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
        EXPECT_FALSE(file_exists(dir.file(out)));
    }
    RunResult ls = run_shell("ls -A " + shell_quote(dir.path()) + " | grep -c quorvel-");
    EXPECT_EQ(ls.out, "0\n") << "a temporary file was left behind";
}

// The same run under valgrind, in the normal build: it also sees
// uninitialised bytes reaching a decision or a written file, which the
// sanitizer build does not.
TEST_P(BadFile, CleanUnderValgrind)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "the sanitizer build cannot run under valgrind";
#endif
    REQUIRE_TOOL("valgrind");
    const std::string name = GetParam();
    TempDir dir;
    write_file(dir.file(name), read_file(BAD + "/" + name));
    const std::string out = "out" + name.substr(name.rfind('.'));
    RunResult r = run_shell("cd " + shell_quote(dir.path()) +
                            " && valgrind -q --error-exitcode=99 --leak-check=full"
                            " --errors-for-leak-kinds=definite,indirect,possible " +
                            shell_quote(QUORVEL_EXE) + " " + shell_quote(name) + " " + out +
                            " /Z /S3 /H64 /V48 /P" + shell_quote(name));
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "exit code " << r.exit_code << "\n" << r.err;
}

std::string test_name(const testing::TestParamInfo<std::string> &info)
{
    std::string n;
    for (char c : info.param)
        n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BadFile, testing::ValuesIn(catalogue()), test_name);

} // namespace
