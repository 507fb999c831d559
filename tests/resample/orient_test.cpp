#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resample/orient.h"
#include "test_support.h"

namespace {

// Where the pixel at (x, y) of the oriented picture comes from in the source
// of sw x sh pixels, as each orientation is defined for a viewer: the source
// is mirrored or turned so that it stands upright.
void source_of(int orientation, int sw, int sh, int x, int y, int &sx, int &sy)
{
    switch (orientation) {
    case 2: sx = sw - 1 - x; sy = y; break;            // mirror left-right
    case 3: sx = sw - 1 - x; sy = sh - 1 - y; break;   // half turn
    case 4: sx = x; sy = sh - 1 - y; break;            // mirror top-bottom
    case 5: sx = y; sy = x; break;                     // transpose
    case 6: sx = y; sy = sh - 1 - x; break;            // quarter turn clockwise
    case 7: sx = sw - 1 - y; sy = sh - 1 - x; break;   // transverse
    case 8: sx = sw - 1 - y; sy = x; break;            // quarter turn counter-clockwise
    default: sx = x; sy = y; break;
    }
}

Bytes reference_plane(const Bytes &src, int sw, int sh, int orientation, int &dw, int &dh)
{
    const bool swaps = orientation >= 5 && orientation <= 8;
    dw = swaps ? sh : sw;
    dh = swaps ? sw : sh;
    Bytes out(size_t(dw) * size_t(dh));
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            int sx, sy;
            source_of(orientation, sw, sh, x, y, sx, sy);
            out[size_t(y) * dw + x] = src[size_t(sy) * sw + sx];
        }
    return out;
}

Bytes alpha_bytes(const PlanarImage &img)
{
    return img.alpha ? Bytes(img.alpha, img.alpha + size_t(img.width) * size_t(img.height)) : Bytes();
}

// A picture of that type whose every plane (and alpha plane, when asked) is
// random, so that no symmetry of a pattern can hide a wrong source pixel.
void random_picture(PlanarImage &img, int w, int h, int type, bool with_alpha, unsigned seed)
{
    make_pattern(img, w, h, type, seed);
    uint8_t *planes[3] = {img.plane0, img.plane1, img.plane2};
    for (int p = 0; p < 3; ++p)
        if (planes[p]) {
            Bytes r = random_plane(w, h, seed * 7 + p);
            memcpy(planes[p], r.data(), r.size());
        }
    if (with_alpha) {
        ASSERT_TRUE(alloc_alpha(img));
        Bytes r = random_plane(w, h, seed * 7 + 5);
        memcpy(img.alpha, r.data(), r.size());
    }
}

struct Shape {
    int w, h;
};

// Odd shapes: single rows and columns, sides below, at and around the 16-byte
// tile, and sizes with partial tiles on both sides.
const Shape shapes[] = {{1, 1},  {1, 37}, {37, 1},  {2, 3},   {16, 16}, {15, 17},
                        {17, 15}, {32, 48}, {33, 50}, {100, 3}, {3, 100}, {67, 129}};

void expect_every_orientation_matches_the_reference();

TEST(OrientImage, EveryOrientationMatchesThePerPixelReferenceOnEveryPlane)
{
    expect_every_orientation_matches_the_reference();
}

// The same with the SSE2 tiles on a machine whose AVX2 tiles would be used.
TEST(OrientImage, SseTilesMatchThePerPixelReferenceToo)
{
    setenv("QUORVEL_NO_AVX2", "1", 1);
    expect_every_orientation_matches_the_reference();
    unsetenv("QUORVEL_NO_AVX2");
}

void expect_every_orientation_matches_the_reference()
{
    for (const Shape &s : shapes)
        for (int type : {IMG_RGB, IMG_GRAY, IMG_PAL})
            for (int orientation = 1; orientation <= 8; ++orientation) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " type " + std::to_string(type) +
                             " orientation " + std::to_string(orientation));
                const bool with_alpha = type == IMG_RGB;
                ScopedImage img;
                random_picture(*img, s.w, s.h, type, with_alpha, unsigned(s.w * 31 + s.h));
                std::vector<Bytes> before;
                for (int p = 0; p < 3; ++p)
                    before.push_back(plane_bytes(*img, p));
                const Bytes alpha_before = alpha_bytes(*img);
                const Bytes palette_before =
                    type == IMG_PAL ? Bytes(img->palette, img->palette + 768) : Bytes();

                ASSERT_TRUE(orient_image(*img, orientation));
                int dw = 0, dh = 0;
                for (int p = 0; p < 3; ++p) {
                    if (before[p].empty()) {
                        EXPECT_TRUE(plane_bytes(*img, p).empty());
                        continue;
                    }
                    const Bytes want = reference_plane(before[p], s.w, s.h, orientation, dw, dh);
                    ASSERT_EQ(img->width, dw);
                    ASSERT_EQ(img->height, dh);
                    EXPECT_EQ(plane_bytes(*img, p), want) << "plane " << p;
                }
                if (with_alpha) {
                    EXPECT_EQ(alpha_bytes(*img), reference_plane(alpha_before, s.w, s.h, orientation, dw, dh));
                } else {
                    EXPECT_EQ(img->alpha, nullptr);
                }
                if (type == IMG_PAL) {
                    EXPECT_EQ(Bytes(img->palette, img->palette + 768), palette_before);
                }
                EXPECT_EQ(img->type, type);
                EXPECT_TRUE(img->allocated);
                EXPECT_TRUE(img->valid);
            }
}

// The reference itself, pinned on a 3 x 2 picture by hand:
//   a b c
//   d e f
TEST(OrientImage, ThreeByTwoPictureTurnsAsAViewerShowsIt)
{
    const Bytes src = {'a', 'b', 'c', 'd', 'e', 'f'};
    const struct {
        int orientation;
        int w, h;
        const char *pixels;
    } cases[] = {
        {2, 3, 2, "cbafed"}, {3, 3, 2, "fedcba"}, {4, 3, 2, "defabc"}, {5, 2, 3, "adbecf"},
        {6, 2, 3, "daebfc"}, {7, 2, 3, "fcebda"}, {8, 2, 3, "cfbead"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.orientation);
        ScopedImage img;
        picture_from_samples(*img, 3, 2, 1, src);
        ASSERT_TRUE(orient_image(*img, c.orientation));
        EXPECT_EQ(img->width, c.w);
        EXPECT_EQ(img->height, c.h);
        EXPECT_EQ(plane_bytes(*img, 0), Bytes(c.pixels, c.pixels + 6));
    }
}

TEST(OrientImage, ValuesOutsideTwoToEightLeaveThePictureAlone)
{
    for (int orientation : {-1, 0, 1, 9, 255, 65535}) {
        SCOPED_TRACE(orientation);
        ScopedImage img;
        random_picture(*img, 19, 7, IMG_RGB, true, 3);
        const uint8_t *p0 = img->plane0;
        const Bytes before = plane_bytes(*img, 1), alpha = alpha_bytes(*img);
        EXPECT_TRUE(orient_image(*img, orientation));
        EXPECT_EQ(img->width, 19);
        EXPECT_EQ(img->height, 7);
        EXPECT_EQ(img->plane0, p0);
        EXPECT_EQ(plane_bytes(*img, 1), before);
        EXPECT_EQ(alpha_bytes(*img), alpha);
    }
}

TEST(OrientImage, ARecordWithoutAPictureIsRefused)
{
    PlanarImage img{};
    img.type = IMG_RGB;
    for (int orientation = 2; orientation <= 8; ++orientation)
        EXPECT_FALSE(orient_image(img, orientation)) << orientation;
    EXPECT_FALSE(img.allocated);
}

// Four quarter turns give back the picture, and two diagonal mirrors make the
// half turn: a large plane, allocated as mapped memory, with many full tiles.
TEST(OrientImage, TurnsOfALargePictureComposeBackToIt)
{
    ScopedImage img;
    random_picture(*img, 1531, 1203, IMG_RGB, false, 9);
    const Bytes before = plane_bytes(*img, 2);
    for (int round = 0; round < 4; ++round)
        ASSERT_TRUE(orient_image(*img, 6));
    EXPECT_EQ(img->width, 1531);
    EXPECT_EQ(plane_bytes(*img, 2), before);
    // The transpose then the transverse is the half turn.
    ASSERT_TRUE(orient_image(*img, 5));
    ASSERT_TRUE(orient_image(*img, 7));
    int dw = 0, dh = 0;
    EXPECT_EQ(plane_bytes(*img, 2), reference_plane(before, 1531, 1203, 3, dw, dh));
    EXPECT_EQ(img->width, dw);
    EXPECT_EQ(img->height, dh);
}

} // namespace
