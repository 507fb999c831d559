// What a hostile progressive JPEG may cost: tiny files that claim a huge
// picture and repeat empty scans are refused before they cost much more than
// the picture they claim, measured as the peak memory of a child process that
// loads them; a file of as many scans as its size allows still loads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/formats.h"
#include "formats/jpeg.h"
#include "test_support.h"

namespace {

const std::string BAD = std::string(QUORVEL_SOURCE_DIR) + "/tests/fuzz/bad/";

struct ChildLoad {
    bool exited = false;
    bool loaded = false;
    int width = 0, height = 0;
    long peak_kib = 0; // the child's own peak resident memory
};

// Loads the file in a child process, whose output goes nowhere.
ChildLoad load_in_child(const std::string &path)
{
    ChildLoad r;
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        PlanarImage img{};
        int sides[2] = {0, 0};
        const int ok = load_image(path.c_str(), img, 0, 0);
        if (ok) {
            sides[0] = img.width;
            sides[1] = img.height;
        }
        if (write(pipefd[1], sides, sizeof sides) != ssize_t(sizeof sides))
            _exit(3);
        _exit(ok ? 1 : 0);
    }
    close(pipefd[1]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        close(pipefd[0]);
        return r;
    }
    int sides[2] = {0, 0};
    const bool got = read(pipefd[0], sides, sizeof sides) == ssize_t(sizeof sides);
    close(pipefd[0]);
    r.exited = got && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    r.loaded = r.exited && WEXITSTATUS(status) == 1;
    r.width = sides[0];
    r.height = sides[1];
    r.peak_kib = usage.ru_maxrss;
    return r;
}

// The file with its scans after the first `keep` cut off (the end-of-image
// marker kept); the scans of these files carry no data, so every scan is its
// header alone.
Bytes keep_scans(const Bytes &jpeg, int keep)
{
    int seen = 0;
    for (size_t at = 0; at + 1 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA && ++seen == keep + 1) {
            Bytes cut(jpeg.begin(), jpeg.begin() + long(at));
            cut.push_back(0xFF);
            cut.push_back(0xD9);
            return cut;
        }
    return jpeg;
}

#if defined(QUORVEL_SANITIZED)
constexpr long SLACK_KIB = 256 * 1024; // the sanitizers' shadow memory
#else
constexpr long SLACK_KIB = 0;
#endif

// 16384 x 16384 colour, 500 empty scans, 5 KB: the coefficients alone would
// take 1.5 GiB, beyond what the decoder may use, so the file is refused
// before the first scan is read.
TEST(JpegLimits, HugeProgressivePictureIsRefusedBeforeItsCoefficientsAreAllocated)
{
    const ChildLoad r = load_in_child(BAD + "jpeg-progressive-huge-empty-scans.jpg");
    ASSERT_TRUE(r.exited);
    EXPECT_FALSE(r.loaded);
    EXPECT_LT(r.peak_kib, 64 * 1024 + SLACK_KIB);
}

// 2048 x 2048 grey, 500 empty scans: the coefficients fit easily, but 500
// passes over them cost more than a picture of that size may; with 64 scans,
// as many as it may have, the same file loads (black: its scans hold
// nothing), and with 65 it is refused.
TEST(JpegLimits, ScanLimitFallsWithThePictureSize)
{
    const ChildLoad refused = load_in_child(BAD + "jpeg-progressive-grey-empty-scans.jpg");
    ASSERT_TRUE(refused.exited);
    EXPECT_FALSE(refused.loaded);

    TempDir dir;
    const Bytes bomb = read_file(BAD + "jpeg-progressive-grey-empty-scans.jpg");
    for (int scans : {64, 65}) {
        SCOPED_TRACE(scans);
        const std::string path = dir.file("scans.jpg");
        write_file(path, keep_scans(bomb, scans));
        const ChildLoad r = load_in_child(path);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.loaded, scans == 64);
        if (r.loaded) {
            EXPECT_EQ(r.width, 2048);
            EXPECT_EQ(r.height, 2048);
        }
    }
}

} // namespace
