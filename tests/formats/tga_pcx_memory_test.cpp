// A TGA or PCX file of a few bytes claiming the largest picture allowed
// loads without committing the picture's memory: the readers take a blank
// record and touch only the rows the file reaches.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "build_pcx.h"
#include "build_tga.h"
#include "formats/pcx.h"
#include "formats/tga.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The TGA reader's picture, loaded whole.
int load_tga(const char *name, PlanarImage &img) { return read_whole(read_tga, name, img); }
// The PCX reader's picture, loaded whole.
int load_pcx(const char *name, PlanarImage &img) { return read_whole(read_pcx, name, img); }

// The process's resident memory in bytes, from /proc/self/status; 0 when it
// cannot be read.
int64_t resident_bytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            int64_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

Bytes huge_tga()
{
    // 16384 x 16384 run-length coded 32-bit with alpha, bottom row first:
    // three runs of 128 pixels, then the file ends.
    TgaFile f;
    f.image_type = 10;
    f.width = 16384;
    f.height = 16384;
    f.depth = 32;
    f.descriptor = 0x08;
    for (int i = 0; i < 3; ++i)
        f.pixels.insert(f.pixels.end(), {0xFF, 10, 20, 30, 40});
    return tga_bytes(f);
}

Bytes huge_pcx()
{
    // 16384 x 16384 in four 8-bit planes; 800 runs of 63 bytes, which reach
    // the alpha plane of the first line, then the file ends.
    PcxFile f;
    pcx_place(f, 16384, 16384);
    f.planes = 4;
    f.bytes_per_line = 16384;
    for (int i = 0; i < 800; ++i)
        f.data.insert(f.data.end(), {0xFF, 7});
    return pcx_bytes(f);
}

TEST(TinyFileHugePicture, DoesNotCommitThePicturesSize)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "the sanitizer build's allocator touches what it hands out";
#endif
    ASSERT_EQ(int64_t(16384) * 16384, IMAGE_MAX_PIXELS) << "the test wants the largest picture allowed";
    struct Case {
        const char *what;
        const char *name;
        Bytes file;
        int (*load)(const char *, PlanarImage &);
    };
    const Case cases[] = {
        {"TGA", "huge.tga", huge_tga(), load_tga},
        {"PCX", "huge.pcx", huge_pcx(), load_pcx},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file(c.name), c.file);
        ScopedImage img;
        const int64_t before = resident_bytes();
        ASSERT_GT(before, 0) << "/proc/self/status cannot be read";
        ASSERT_TRUE(c.load(dir.file(c.name).c_str(), *img));
        const int64_t grown = resident_bytes() - before;
        ASSERT_EQ(img->width, 16384);
        ASSERT_NE(img->alpha, nullptr);
        // The picture holds 1 GiB (three colour planes and alpha); the
        // file reaches a few thousand pixels of it.
        EXPECT_LT(grown, int64_t(64) << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
        // What the file held is there, the rest is blank.
        const size_t bottom = size_t(16383) * 16384;
        const size_t at = c.what[0] == 'T' ? bottom : 0;
        EXPECT_EQ(img->alpha[at], c.what[0] == 'T' ? 40 : 7);
        EXPECT_EQ(img->alpha[size_t(8192) * 16384], 0);
    }
}

} // namespace
