// Shared helpers for the tests: temporary folders, files, pictures, and
// running the real executable or the reference tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "core/image.h"

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &data);
bool file_exists(const std::string &path);

// The names in a folder that end in `ending` (any name when it is empty),
// "." and ".." left out, sorted; none when it cannot be read.
std::vector<std::string> folder_entries(const std::string &dir, const std::string &ending = "");

// Whether the path names a symbolic link (not followed).
bool is_link(const std::string &path);

// Whether the folder's file system makes unnamed files (O_TMPFILE).
bool unnamed_files_work_in(const std::string &dir);

// Gives up root for the user and group nobody (65534) for good, in a child
// process; false when that failed.
bool become_nobody();

struct RunResult {
    int exit_code = -1; // -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, if any
    std::string out;
    std::string err;
};

// Runs the built quorvel executable with these arguments (no shell), in the
// given working folder (empty: the current one).
RunResult run_quorvel(const std::vector<std::string> &args, const std::string &cwd = "");

// What a run may use at the most: processor seconds (a run that passes them
// is killed by SIGXCPU) and bytes in any file it writes, its standard output
// included (SIGXFSZ).
struct RunBounds {
    int cpu_seconds = 10;
    uint64_t file_bytes = uint64_t(1) << 30;
};

// What a bounded run used.
struct BoundedRun {
    RunResult run;
    double cpu_seconds = -1; // user and system; -1 when not measured
    int64_t peak_kib = -1;   // peak resident memory; -1 when not measured
};

// run_quorvel held to the bounds, measuring the program alone.
BoundedRun run_quorvel_bounded(const std::vector<std::string> &args, const std::string &cwd,
                               const RunBounds &bounds);

// Success when the run refused its input: exit code 0, no "Done" line, and
// standard error ending with the load error that names `input`.
testing::AssertionResult refused_to_load(const RunResult &r, const std::string &input);

// The start of a shell command that runs the program under valgrind: any
// invalid access, use of an uninitialised value, or leak makes it exit with
// 99. Arguments follow.
std::string valgrind_quorvel();

// Skips the test in the sanitizer build (it cannot run under valgrind) and
// where valgrind is missing (fails in CI).
#ifdef QUORVEL_SANITIZED
#define REQUIRE_VALGRIND() GTEST_SKIP() << "the sanitizer build cannot run under valgrind"
#else
#define REQUIRE_VALGRIND() REQUIRE_TOOL("valgrind")
#endif

// How a child process ended: its exit code, or the signal that ended it.
struct ChildEnd {
    int exit_code = -1; // -1 when it did not exit normally
    int signal = 0;
};

// Runs `body` in a forked child process, which exits with what it returns.
ChildEnd in_child(const std::function<int()> &body);

// Runs a command through /bin/sh.
RunResult run_shell(const std::string &command);

// Quotes a string for /bin/sh.
std::string shell_quote(const std::string &s);

bool have_tool(const std::string &name);
bool in_ci();

// The folder of the public test suites, or "" when it is absent: the
// environment variable QUORVEL_TESTSUITES where set, else the build's
// QUORVEL_TESTSUITES (../shared/testsuites beside the project by default).
std::string testsuites_dir();

// Skips the test when a tool is missing, or fails it when running in CI.
#define REQUIRE_TOOL(tool)                                                              \
    do {                                                                                \
        if (!have_tool(tool)) {                                                         \
            if (in_ci())                                                                \
                FAIL() << "tool " << (tool) << " is missing in CI";                     \
            else                                                                        \
                GTEST_SKIP() << "tool " << (tool) << " is not installed";               \
        }                                                                               \
    } while (0)

#define REQUIRE_TESTSUITES()                                                             \
    do {                                                                                 \
        if (testsuites_dir().empty()) {                                                  \
            if (in_ci())                                                                 \
                FAIL() << "the test suites (QUORVEL_TESTSUITES) are missing in CI";               \
            else                                                                         \
                GTEST_SKIP() << "the test suites (QUORVEL_TESTSUITES) are absent";                \
        }                                                                                \
    } while (0)

// Allocates a valid picture whose pixels are a deterministic pattern that
// differs from pixel to pixel and plane to plane (seed varies it).
void make_pattern(PlanarImage &img, int width, int height, int type, unsigned seed = 1);

// Reads the bytes of one plane.
Bytes plane_bytes(const PlanarImage &img, int plane);

// A RAW file: planes then the little-endian size record.
Bytes raw_file(int width, int height, const std::vector<Bytes> &planes);

// ---------------------------------------------------------------- progress

// The values show_progress was given, read back from what it printed: each
// status is five characters and five backspaces ("Idle " reads as 0, "Busy "
// as 999); output of any other shape fails the test.
std::vector<int> progress_values(const std::string &out);

// Captures standard output (testing::internal::CaptureStdout) for the
// statuses of what follows alone: show_progress writes a status only when it
// differs from the last one it wrote, and so starts afresh here.
void capture_progress();

// What show_progress prints for these values, in turn.
std::string progress_text(const std::vector<int> &values);

// These five-character statuses, each followed by its five backspaces.
std::string status_text(std::initializer_list<const char *> statuses);

// ---------------------------------------------------------------- pictures

// Every pixel's colour as red, green, blue, top row first, whatever the type.
Bytes rgb_of(const PlanarImage &img);

// The planes' samples pixel by pixel: three for IMG_RGB, plane0's one for
// the other types.
Bytes interleaved(const PlanarImage &img);

// Allocates a valid IMG_RGB (three channels) or IMG_GRAY (one) picture
// holding these interleaved samples.
void picture_from_samples(PlanarImage &img, int width, int height, int channels, const Bytes &samples);

// Allocates a valid picture with every sample of every plane `value`.
void fill_image(PlanarImage &img, int width, int height, int type, uint8_t value);

// The picture's planes: three for IMG_RGB, plane0 alone for the other types.
std::vector<Bytes> planes_of(const PlanarImage &img);

// One pixel's colour.
struct Colour {
    uint8_t r, g, b;
    bool operator==(const Colour &o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Colour &o) const { return !(*this == o); }
};
std::ostream &operator<<(std::ostream &os, const Colour &c);

// The colour the picture shows at (x, y), whatever its type.
Colour colour_at(const PlanarImage &img, int x, int y);

// The colour of stored pixel (x, row) of the made-up files of the BMP and
// TGA tests.
Colour test_colour(int x, int row);

// Stored rows of test_colour, blue, green, red per pixel, each row padded
// to a multiple of `align` bytes with 0xAB, so that a reader that takes
// padding for pixels is caught.
Bytes test_rows_bgr(int width, int rows, int align = 1);

// Checks that a load is the valid IMG_RGB picture of test_colour, picture
// row y holding stored row top_first ? y : height - 1 - y.
void expect_test_rows(const PlanarImage &img, int width, int height, bool top_first);

// Bytes of a uniformly random plane, the same for the same seed.
Bytes random_plane(int width, int height, unsigned seed);

// ---------------------------------------------------------------- files

// A binary PGM (one channel) or PPM (three) of maxval 255.
Bytes pnm_file(int width, int height, int channels, const Bytes &samples);

// Writes a binary PPM of interleaved red, green, blue samples.
void write_ppm(const std::string &path, int width, int height, const Bytes &rgb);

// A binary PGM (P5) or PPM (P6) of maxval 255 read back, as the reference
// tools write them: comments and any white space between the fields, one
// white-space byte before the samples.
struct PnmImage {
    bool ok = false; // the header was read and the samples fill the picture exactly
    int width = 0, height = 0, channels = 0;
    Bytes samples; // interleaved, `channels` per pixel
    Bytes rgb;     // red, green, blue per pixel (a PGM's grey three times)
};
PnmImage read_pnm(const Bytes &file);

// A reader of one format: load_bmp, load_tga, load_tiff, ...
using Reader = int (*)(const char *name, PlanarImage &img);

// Writes the bytes to a file in a fresh folder and reads it with `reader`.
int load_bytes(Reader reader, const Bytes &file, PlanarImage &img);

// Little-endian fields of the files the tests make and read.
void put_u16(Bytes &b, uint32_t v);
void put_u32(Bytes &b, uint32_t v);
uint32_t get_u32(const Bytes &b, size_t at);

// Whether the file begins as a file of the picture format that the extension
// (lower case, no dot) names: gif, webp, jxl and the netpbm ones (pbm, pgm,
// ppm, pnm, pam); false for any other extension.
bool looks_like_format(const Bytes &file, const std::string &extension);

// ---------------------------------------------------------------- reference tools

// The command with every %IN% and %OUT% replaced by the quoted file names.
std::string fill_command(const std::string &command, const std::string &in, const std::string &out);

// Success when the shell command exits with 0; else a failure that shows the
// command and what it wrote to its standard error.
testing::AssertionResult shell_ok(const std::string &command);

// ---------------------------------------------------------------- drawing

// Every test starts from the drawing state at program start (white pen,
// DRAW_COPY) and leaves it so.
class DrawingStateTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Whether this build reads the format of a file name: a missing -dev package
// leaves HEIF/AVIF, WebP or JPEG XL out.
bool built_with(const std::string &name);

#define REQUIRE_BUILT_WITH(name)                                                            \
    do {                                                                                    \
        if (!built_with(name))                                                              \
            GTEST_SKIP() << "built without the library for " << (name);                   \
    } while (0)
