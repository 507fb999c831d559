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
