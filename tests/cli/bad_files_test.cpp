// The catalogue of crafted bad files (tests/fuzz/bad, made by
// tests/fuzz/make_bad_files.py) through the real executable. Each is either
// refused with the load error, or, where the format's rules say what to make
// of it (a short file, runs that overrun a line), loaded safely. Either way
// the input stays byte-identical, nothing crashes (under valgrind too), and
// the run stays within small bounds of processor time, memory and output
// whatever the file claims: a few bytes must not buy seconds of work,
// hundreds of MiB or a flood of progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>

#include "test_support.h"

namespace {

const std::string BAD = std::string(QUORVEL_SOURCE_DIR) + "/tests/fuzz/bad";

enum class Outcome {
    Refused,   // the load error, no output file
    Loads,     // what the file holds, the rest black: Done and an output file
    FitFails,  // loads, but the picture is too thin to zoom: the fit error
    Either,    // refused or loaded, as long as it stays within the bounds
};

// Every file not named here must be refused.
const std::map<std::string, Outcome> OUTCOMES = {
    {"bmp-offset-past-eof.bmp", Outcome::Loads},      // rows past the end of the file are black
    {"bmp-truncated-rows.bmp", Outcome::Loads},
    {"bmp-header-size-huge.bmp", Outcome::Loads},     // the rows would follow a header past the end
    {"bmp-tiny-file-huge-picture.bmp", Outcome::Loads},
    {"pcx-bpl-zero.pcx", Outcome::Loads},             // empty lines: every pixel 0
    {"pcx-bpl-huge-runs.pcx", Outcome::Loads},
    {"pcx-bpl-below-width.pcx", Outcome::Loads},
    {"pcx-runs-past-end.pcx", Outcome::Loads},
    {"tga-id-length-past-eof.tga", Outcome::Loads},   // the pixels would start past the end: black
    {"tga-colour-map-past-eof.tga", Outcome::Loads},
    {"tga-truncated-rows.tga", Outcome::Loads},
    {"tga-tiny-file-huge-picture.tga", Outcome::Loads},
    {"tiff-strip-offset-past-eof.tif", Outcome::Loads},
    {"tiff-strip-table-past-eof.tif", Outcome::Loads},
    {"tiff-strip-count-huge.tif", Outcome::Loads},    // only the strips the picture needs are read
    {"tiff-rows-per-strip-zero.tif", Outcome::Loads}, // taken as one strip
    {"tiff-tiny-file-huge-picture.tif", Outcome::Loads},
    {"tiff-first-strip-outside-huge-picture.tif", Outcome::FitFails}, // 1 x 2^28
    {"jpeg-truncated.jpg", Outcome::Loads},           // libjpeg fills what is missing and warns
    {"jpeg-progressive-huge-picture-empty-scans.jpg", Outcome::Either},
};

// Refused files for which libjpeg warns before the load error; every other
// refusal (but those of Outcome::Either) shows the banner and the load error
// and nothing else: no library message.
const std::vector<std::string> LIBRARY_WARNS = {
    "jpeg-header-only.jpg",
    "jpeg-progressive-scans-without-end.jpg",
};

// The bounds of every run: a fit of a bad file into a 64 x 48 frame needs
// little of anything. The sanitizers make a run slower and add their own
// memory; the picture claimed by the largest headers is 768 MiB.
#ifdef QUORVEL_SANITIZED
constexpr double MAX_CPU_SECONDS = 2.0;
constexpr int64_t MAX_PEAK_KIB = 384 * 1024;
#else
constexpr double MAX_CPU_SECONDS = 0.5;
constexpr int64_t MAX_PEAK_KIB = 64 * 1024;
#endif
constexpr size_t MAX_OUTPUT_BYTES = 1 << 20;

const RunBounds BOUNDS = {5, 4 << 20}; // past these the run is killed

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

// The banner is four lines; the load error follows it directly.
std::string after_banner(const std::string &err)
{
    size_t pos = 0;
    for (int line = 0; line < 4 && pos != std::string::npos; ++line) {
        pos = err.find('\n', pos);
        if (pos != std::string::npos)
            ++pos;
    }
    return pos == std::string::npos ? err : err.substr(pos);
}

TEST(BadFiles, CatalogueIsThere)
{
    const std::vector<std::string> names = catalogue();
    auto present = [&](const std::string &n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    for (const char *must : {"bmp-height-int-min.bmp", "pcx-xmax-below-xmin.pcx",
                             "tiff-strip-offset-past-eof.tif", "tiff-ifd-offset-past-eof.tif",
                             "tga-id-length-past-eof.tga", "raw-size-record-zero.raw",
                             "bmp-8bit-colours-used-300.bmp", "bmp-width-times-height-overflow.bmp",
                             "jpeg-empty.jpg", "jpeg-text.JIF"})
        EXPECT_TRUE(present(must)) << must;
    for (const auto &entry : OUTCOMES)
        EXPECT_TRUE(present(entry.first)) << entry.first;
    for (const std::string &n : LIBRARY_WARNS)
        EXPECT_TRUE(present(n)) << n;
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
    const BoundedRun b = run_quorvel_bounded({name, out, "/Z", "/S3", "/H64", "/V48", "/P" + name}, dir.path(), BOUNDS);
    const RunResult &r = b.run;

    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal << " (SIGXCPU: too much time, SIGXFSZ: too much output)";
    EXPECT_EQ(read_file(dir.file(name)), original) << "the input changed";
    EXPECT_GE(b.cpu_seconds, 0.0) << "not measured";
    EXPECT_LE(b.cpu_seconds, MAX_CPU_SECONDS) << "processor seconds";
    EXPECT_GE(b.peak_kib, 0) << "not measured";
    EXPECT_LE(b.peak_kib, MAX_PEAK_KIB) << "peak memory in KiB";
    EXPECT_LE(r.out.size(), MAX_OUTPUT_BYTES) << "bytes of standard output";

    const auto known = OUTCOMES.find(name);
    const Outcome expected = known == OUTCOMES.end() ? Outcome::Refused : known->second;
    const bool warns = expected == Outcome::Either ||
                       std::find(LIBRARY_WARNS.begin(), LIBRARY_WARNS.end(), name) != LIBRARY_WARNS.end();
    const Outcome outcome =
        expected != Outcome::Either ? expected : r.exit_code == 1 ? Outcome::Loads : Outcome::Refused;
    switch (outcome) {
    case Outcome::Loads:
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.out.find("Done " + out + "\n"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(file_exists(dir.file(out)));
        break;
    case Outcome::FitFails:
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.err), "Error: failed to do fit\n");
        EXPECT_FALSE(file_exists(dir.file(out)));
        break;
    case Outcome::Refused:
    case Outcome::Either:
        EXPECT_TRUE(refused_to_load(r, name));
        if (!warns) {
            EXPECT_EQ(after_banner(r.err), "Error: unable to load image '" + name + "'\n");
        }
        EXPECT_FALSE(file_exists(dir.file(out)));
        break;
    }
    RunResult ls = run_shell("ls -A " + shell_quote(dir.path()) + " | grep -c quorvel-");
    EXPECT_EQ(ls.out, "0\n") << "a temporary file was left behind";
}

// The same run under valgrind, in the normal build: it also sees
// uninitialised bytes reaching a decision or a written file, which the
// sanitizer build does not.
TEST_P(BadFile, CleanUnderValgrind)
{
    REQUIRE_VALGRIND();
    const std::string name = GetParam();
    TempDir dir;
    write_file(dir.file(name), read_file(BAD + "/" + name));
    const std::string out = "out" + name.substr(name.rfind('.'));
    RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + valgrind_quorvel() + " " + shell_quote(name) +
                            " " + shell_quote(out) + " /Z /S3 /H64 /V48 /P" + shell_quote(name) + " >/dev/null");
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
