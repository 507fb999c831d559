// Shared helpers for the tests: temporary folders, files, pictures, and
// running the real executable or the reference tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/image.h"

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

struct RunResult {
    int exit_code = -1; // -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, if any
    std::string out;
    std::string err;
};

// Runs the built quorvel executable with these arguments (no shell), in the
// given working folder (empty: the current one).
RunResult run_quorvel(const std::vector<std::string> &args, const std::string &cwd = "");

// Runs a command through /bin/sh.
RunResult run_shell(const std::string &command);

// Quotes a string for /bin/sh.
std::string shell_quote(const std::string &s);

bool have_tool(const std::string &name);
bool in_ci();

// The public test suites beside the project, or "" when they are absent.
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
                FAIL() << "../shared/testsuites is missing in CI";                       \
            else                                                                         \
                GTEST_SKIP() << "../shared/testsuites is absent";                        \
        }                                                                                \
    } while (0)

// Owns a PlanarImage for the length of a test.
struct ScopedImage {
    PlanarImage img{};
    ScopedImage() = default;
    ~ScopedImage() { free_image(img); }
    ScopedImage(const ScopedImage &) = delete;
    ScopedImage &operator=(const ScopedImage &) = delete;
    PlanarImage *operator->() { return &img; }
    PlanarImage &operator*() { return img; }
};

// Allocates a valid picture whose pixels are a deterministic pattern that
// differs from pixel to pixel and plane to plane (seed varies it).
void make_pattern(PlanarImage &img, int width, int height, int type, unsigned seed = 1);

// Reads the bytes of one plane.
Bytes plane_bytes(const PlanarImage &img, int plane);

// A RAW file: planes then the little-endian size record.
Bytes raw_file(int width, int height, const std::vector<Bytes> &planes);
