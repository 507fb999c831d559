#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/image.h"
#include "test_support.h"

namespace {

// Leaves a few freed blocks of this size full of 0xAA, so that a fresh
// allocation of the same size that is not cleared shows it.
void dirty_heap(size_t bytes)
{
    void *blocks[4];
    for (void *&b : blocks) {
        b = malloc(bytes);
        memset(b, 0xAA, bytes);
    }
    for (void *b : blocks)
        free(b);
}

TEST(AllocImage, NewBuffersAreZeroedAndPaletteBlack)
{
    struct Case { int type; bool rgb; bool pal; } cases[] = {
        {IMG_RGB, true, false}, {IMG_PAL, false, true}, {IMG_GRAY, false, false}};
    for (const Case &c : cases) {
        dirty_heap(35);
        dirty_heap(768);
        ScopedImage img;
        ASSERT_TRUE(alloc_image(*img, 7, 5, c.type));
        EXPECT_TRUE(img->allocated);
        EXPECT_FALSE(img->valid);
        EXPECT_EQ(img->width, 7);
        EXPECT_EQ(img->height, 5);
        ASSERT_NE(img->plane0, nullptr);
        EXPECT_EQ(plane_bytes(*img, 0), Bytes(35, 0));
        EXPECT_EQ(img->plane1 != nullptr, c.rgb);
        EXPECT_EQ(img->plane2 != nullptr, c.rgb);
        if (c.rgb) {
            EXPECT_EQ(plane_bytes(*img, 1), Bytes(35, 0));
            EXPECT_EQ(plane_bytes(*img, 2), Bytes(35, 0));
        }
        ASSERT_EQ(img->palette != nullptr, c.pal);
        if (c.pal) {
            EXPECT_EQ(Bytes(img->palette, img->palette + 768), Bytes(768, 0));
        }
    }
}

TEST(AllocImage, SameRequestKeepsPictureAndPalette)
{
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 4, 3, IMG_PAL));
    uint8_t *plane = img->plane0;
    img->plane0[5] = 77;
    img->palette[10] = 200;
    img->valid = YES;
    ASSERT_TRUE(alloc_image(*img, 4, 3, IMG_PAL));
    EXPECT_EQ(img->plane0, plane);
    EXPECT_EQ(img->plane0[5], 77);
    EXPECT_EQ(img->palette[10], 200);
    EXPECT_TRUE(img->valid);
}

TEST(AllocImage, OtherRequestReplacesBuffers)
{
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 4, 3, IMG_RGB));
    img->valid = YES;
    img->plane0[0] = 9;
    ASSERT_TRUE(alloc_image(*img, 4, 3, IMG_GRAY));
    EXPECT_FALSE(img->valid);
    EXPECT_EQ(img->type, IMG_GRAY);
    EXPECT_EQ(img->plane1, nullptr);
    EXPECT_EQ(img->plane0[0], 0);
    ASSERT_TRUE(alloc_image(*img, 5, 3, IMG_GRAY));
    EXPECT_EQ(img->width, 5);
    EXPECT_FALSE(img->valid);
}

TEST(AllocImage, RefusesEmptyNegativeAndOversizedPictures)
{
    struct Case { int w, h; } cases[] = {
        {0, 10}, {10, 0}, {-1, 10}, {10, -5}, {1 << 15, (1 << 13) + 1},
        {65536, 65536}, {2147483647, 2147483647}, {2147483647, 1}};
    for (const Case &c : cases) {
        PlanarImage img{};
        ASSERT_TRUE(alloc_image(img, 3, 3, IMG_RGB));
        EXPECT_FALSE(alloc_image(img, c.w, c.h, IMG_RGB)) << c.w << " x " << c.h;
        // The old picture is gone and the record is empty.
        EXPECT_FALSE(img.allocated);
        EXPECT_EQ(img.plane0, nullptr);
        free_image(img);
    }
}

TEST(AllocImage, LimitIsExactlyTheNamedConstant)
{
    // A grey picture of exactly the limit is allowed; one more row is not.
    ASSERT_EQ(IMAGE_MAX_PIXELS % 16384, 0);
    int w = 16384;
    int h = int(IMAGE_MAX_PIXELS / w);
    PlanarImage img{};
    EXPECT_TRUE(alloc_image(img, w, h, IMG_GRAY));
    free_image(img);
    EXPECT_FALSE(alloc_image(img, w, h + 1, IMG_GRAY));
    free_image(img);
}

TEST(FreeImage, ReleasesTheBuffersOfAnUnknownType)
{
    // An unknown type gets three planes like IMG_RGB; releasing the record
    // must not leak them (the sanitizer build checks for leaks).
    PlanarImage img{};
    ASSERT_TRUE(alloc_image(img, 4, 4, 1234));
    EXPECT_NE(img.plane2, nullptr);
    EXPECT_EQ(img.palette, nullptr);
    free_image(img);
    EXPECT_FALSE(img.allocated);
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_EQ(img.plane1, nullptr);
    EXPECT_EQ(img.plane2, nullptr);
    EXPECT_EQ(img.type, 1234);
}

TEST(FreeImage, ClearsRecordKeepsTypeAndIsIdempotent)
{
    PlanarImage img{};
    free_image(img); // empty record: nothing happens
    ASSERT_TRUE(alloc_image(img, 6, 2, IMG_PAL));
    img.valid = YES;
    free_image(img);
    EXPECT_FALSE(img.allocated);
    EXPECT_FALSE(img.valid);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.height, 0);
    EXPECT_EQ(img.plane0, nullptr);
    EXPECT_EQ(img.palette, nullptr);
    EXPECT_EQ(img.type, IMG_PAL);
    free_image(img);
    EXPECT_EQ(img.type, IMG_PAL);
}

} // namespace

namespace {

// Large planes take another allocation path than small ones; both must give
// zeroed, fully writable planes, again after a release.
TEST(AllocImage, LargePlanesAreZeroedAndWritableEveryTime)
{
    for (int round = 0; round < 2; ++round) {
        for (auto size : {std::pair<int, int>{3001, 2001}, {2048, 1024}, {1024, 2049}, {100, 100}}) {
            PlanarImage img{};
            ASSERT_TRUE(alloc_image(img, size.first, size.second, IMG_RGB));
            const size_t n = size_t(size.first) * size.second;
            for (uint8_t *p : {img.plane0, img.plane1, img.plane2}) {
                size_t nonzero = 0;
                for (size_t i = 0; i < n; i += 997)
                    nonzero += p[i] != 0;
                EXPECT_EQ(nonzero, 0u);
                EXPECT_EQ(p[n - 1], 0);
                memset(p, 0xA5, n);
                EXPECT_EQ(p[n - 1], 0xA5);
            }
            free_image(img);
        }
    }
}

} // namespace

#include <cstdio>
#include <unistd.h>

namespace {

#ifndef QUORVEL_SANITIZED
// Resident memory of this process in bytes, from /proc/self/statm.
int64_t resident_bytes()
{
    long pages_total = 0, pages_resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    if (fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2)
        pages_resident = -1;
    fclose(f);
    return int64_t(pages_resident) * sysconf(_SC_PAGESIZE);
}
#endif

// A reader that fills only part of a picture relies on the rest being zero,
// whether the record is fresh or was holding another picture of that size.
TEST(AllocBlankImage, ReusedRecordComesBackBlank)
{
    for (int type : {IMG_RGB, IMG_PAL, IMG_GRAY}) {
        ScopedImage img;
        make_pattern(*img, 9, 4, type, 3);
        if (type == IMG_RGB) {
            ASSERT_TRUE(alloc_alpha(*img));
            img->alpha[0] = 9;
        }
        uint8_t *plane = img->plane0;
        ASSERT_TRUE(alloc_blank_image(*img, 9, 4, type));
        EXPECT_EQ(img->plane0, plane) << "the buffers are reused";
        EXPECT_FALSE(img->valid);
        EXPECT_EQ(img->alpha, nullptr);
        for (int p = 0; p < (type == IMG_RGB ? 3 : 1); ++p)
            EXPECT_EQ(plane_bytes(*img, p), Bytes(36, 0)) << type << " plane " << p;
        if (img->palette) {
            EXPECT_EQ(Bytes(img->palette, img->palette + 768), Bytes(768, 0));
        }
    }
}

// A tiny file may claim a picture at the size limit; the blank planes it
// gets must not cost the picture's size before anything is written.
TEST(AllocBlankImage, FreshPlanesAreNotTouched)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "sanitizer builds take every plane from the instrumented heap";
#else
    PlanarImage img{};
    const int64_t before = resident_bytes();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(alloc_blank_image(img, 16384, 16384, IMG_RGB));
    img.plane2[size_t(16384) * 16384 - 1] = 1; // the planes are there
    // The whole picture would be 768 MiB.
    EXPECT_LT(resident_bytes() - before, int64_t(32) << 20);
    free_image(img);
#endif
}

// A reader that writes a byte here and there (RLE moves, missing tiles, the
// first pass of an interlaced file) must pay for the pages it writes, not for
// 2 MiB huge pages around each byte: one byte every 2 MiB of each colour plane
// and of the alpha plane, which with huge pages commits all 1 GiB.
TEST(AllocBlankImage, SparseWritesCommitOnlySmallPages)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "sanitizer builds take every plane from the instrumented heap";
#else
    PlanarImage img{};
    const int64_t before = resident_bytes();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(alloc_blank_image(img, 16384, 16384, IMG_RGB));
    ASSERT_TRUE(alloc_alpha(img));
    const size_t bytes = size_t(16384) * 16384;
    for (uint8_t *plane : {img.plane0, img.plane1, img.plane2, img.alpha})
        for (size_t at = 4096; at < bytes; at += size_t(2) << 20)
            plane[at] = 1;
    // 512 bytes written, at most 4 KiB each.
    EXPECT_LT(resident_bytes() - before, int64_t(16) << 20);
    free_image(img);
#endif
}

TEST(AllocAlpha, OnlyTrueColourRecordsGetOneAndItStartsTransparent)
{
    ScopedImage rgb, pal, empty;
    ASSERT_TRUE(alloc_image(*rgb, 5, 3, IMG_RGB));
    ASSERT_TRUE(alloc_alpha(*rgb));
    EXPECT_EQ(Bytes(rgb->alpha, rgb->alpha + 15), Bytes(15, 0));
    rgb->alpha[4] = 200;
    uint8_t *kept = rgb->alpha;
    ASSERT_TRUE(alloc_alpha(*rgb));
    EXPECT_EQ(rgb->alpha, kept);
    EXPECT_EQ(rgb->alpha[4], 200);
    drop_alpha(*rgb);
    EXPECT_EQ(rgb->alpha, nullptr);

    ASSERT_TRUE(alloc_image(*pal, 5, 3, IMG_PAL));
    EXPECT_FALSE(alloc_alpha(*pal));
    EXPECT_EQ(pal->alpha, nullptr);
    EXPECT_FALSE(alloc_alpha(*empty));

    // Another size frees the alpha plane with the others.
    ASSERT_TRUE(alloc_alpha(*rgb));
    ASSERT_TRUE(alloc_image(*rgb, 6, 3, IMG_RGB));
    EXPECT_EQ(rgb->alpha, nullptr);
}

TEST(ImageSizeAllowed, SidesAndProductAgainstTheLimit)
{
    struct Case { int64_t w, h; bool ok; } cases[] = {
        {1, 1, true}, {0, 5, false}, {5, 0, false}, {-1, 5, false},
        {IMAGE_MAX_PIXELS, 1, true}, {1, IMAGE_MAX_PIXELS, true},
        {IMAGE_MAX_PIXELS + 1, 1, false}, {IMAGE_MAX_PIXELS / 2, 2, true},
        {IMAGE_MAX_PIXELS / 2 + 1, 2, false}, {int64_t(1) << 40, int64_t(1) << 40, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(image_size_allowed(c.w, c.h), c.ok) << c.w << " x " << c.h;
}

} // namespace
