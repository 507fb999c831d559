/*
 * Holds the plane resamplers, the bicubic weights and scale_image to exact bytes, so a change of
 * rounding by one shows as a failure. Hand-worked cases fix single values, and sweeps over sizes
 * compare with the per-pixel evaluators of plane_reference.h. Plane tests go through
 * run_resampler, which surrounds the destination with guard bytes. The scale_image tests also
 * capture stdout, since the progress statuses are part of what is checked; a capture has to be
 * closed before the next one opens, and the helpers alone and statuses_of open their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plane_reference.h"
#include "resample/scale.h"
#include "test_support.h"

namespace {

using namespace plane_reference;
using Resampler = void (*)(const uint8_t *, int, int, uint8_t *, int, int);

// Resamples into a buffer with guard bytes on both sides, so that a write
// outside the destination shows up even without a sanitizer.
Plane run_resampler(Resampler f, const Plane &src, int sw, int sh, int dw, int dh)
{
    const size_t guard = 64;
    Plane out(size_t(dw) * size_t(dh) + 2 * guard, 0xA5);
    // The resampler gets a pointer past the first guard, so it sees an ordinary dw x dh
    // destination.
    f(src.data(), sw, sh, out.data() + guard, dw, dh);
    // One index walks both guards, the front one upwards and the back one downwards from the last
    // byte.
    for (size_t i = 0; i < guard; ++i) {
        EXPECT_EQ(out[i], 0xA5) << "write before the destination";
        EXPECT_EQ(out[out.size() - 1 - i], 0xA5) << "write after the destination";
    }
    // The guards are stripped so that callers can compare the result directly with a plain plane.
    return Plane(out.begin() + guard, out.end() - guard);
}

} // namespace

TEST(BicubicWeights, WorkedValues)
{
    // The weights are in units of 1/512 and t in 1/256. With t2 = t * t / 256 and t3 = t2 * t /
    // 256, both cut down, the rows are -t + 2 t2 - t3, 512 - 5 t2 + 3 t3, t + 4 t2 - 3 t3 and t3 -
    // t2. For t = 64 that is -64 + 32 - 4 = -36, 512 - 80 + 12 = 444, 64 + 64 - 12 = 116 and 4 -
    // 16 = -12.
    struct Case {
        int t;
        int w[4];
    } cases[] = {
        {0, {0, 512, 0, 0}},
        {128, {-32, 288, 288, -32}},
        {64, {-36, 444, 116, -12}},  // t2 = 16, t3 = 4
        {255, {0, 1, 512, -1}},      // t2 = 254, t3 = 253
    };
    for (const auto &c : cases) {
        int w[4];
        bicubic_weights(c.t, w);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(w[i], c.w[i]) << "t=" << c.t << " weight " << i;
    }
}

TEST(BicubicWeights, AreTheCatmullRomKernel)
{
    // An eight-bit fraction has just these 256 values, so the comparison is exhaustive.
    for (int t = 0; t < 256; ++t) {
        int w[4], expected[4];
        bicubic_weights(t, w);
        ref_weights(t, expected);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(w[i], expected[i]) << "t=" << t << " weight " << i;
    }
}

TEST(BicubicWeights, AddUpTo512AndOuterNeverPositive)
{
    // A sum of exactly 512 keeps a flat area flat after the division by 512. The signs need
    // checking at each t because t2 and t3 are cut down before they are combined: at t = 255 the
    // first weight is -255 + 508 - 253 = 0, right at the limit.
    for (int t = 0; t < 256; ++t) {
        int w[4];
        bicubic_weights(t, w);
        EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 512) << "t=" << t;
        EXPECT_LE(w[0], 0) << "t=" << t;
        EXPECT_LE(w[3], 0) << "t=" << t;
    }
}

TEST(ScalePlane, SameSizeNearestAndBilinearAreExact)
{
    // At equal sizes the step is one whole source pixel, so the fraction is 0 everywhere: nearest
    // picks the pixel itself and bilinear gives its right and lower neighbours no weight.
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {9, 7}, {16, 5}}) {
        Plane src = random_plane(w, h, unsigned(w * 31 + h));
        EXPECT_EQ(run_resampler(scale_plane_nearest, src, w, h, w, h), src) << w << "x" << h;
        EXPECT_EQ(run_resampler(scale_plane_bilinear, src, w, h, w, h), src) << w << "x" << h;
    }
}

TEST(ScalePlane, SameSizeBicubicMovesEdgeColumnsInwards)
{
    for (auto [sw, sh] : {std::pair{4, 4}, {5, 4}, {9, 6}, {12, 5}}) {
        Plane src = random_plane(sw, sh, unsigned(sw * 7 + sh));
        Plane out = run_resampler(scale_plane_bicubic, src, sw, sh, sw, sh);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                // Column 0 takes column 1, the last four take column sw - 3,
                // everything between is exact; rows are all exact.
                int from = x == 0 ? 1 : x >= sw - 4 ? sw - 3 : x;
                // At width 9 columns 1 to 4 and 6 are their own, while 5, 7 and 8 take column 6.
                // At width 4 the rule leaves no exact column but 1: all four take it.
                ASSERT_EQ(out[size_t(y) * sw + x], src[size_t(y) * sw + from])
                    << sw << "x" << sh << " at (" << x << "," << y << ")";
            }
    }
}

TEST(ScalePlane, BelowFourPixelsBicubicIsBilinear)
{
    // Row 0 255 enlarged to 4 x 1: fx = 128 j; the right neighbour of the
    // last column repeats it.
    const Plane src = {0, 255};
    // j = 1 lies halfway, 127.5 cut down to 127; j = 2 falls on the second pixel; j = 3 is halfway
    // between that pixel and its own repeat, so it stays 255.
    const Plane expected = {0, 127, 255, 255};
    EXPECT_EQ(run_resampler(scale_plane_bilinear, src, 2, 1, 4, 1), expected);
    EXPECT_EQ(run_resampler(scale_plane_bicubic, src, 2, 1, 4, 1), expected);

    // One short source side is enough for the fall back: the first two sizes have only three
    // columns or only three rows, the others are short in width or in both. The destination size
    // plays no part.
    for (auto [sw, sh, dw, dh] : {std::array{3, 9, 7, 5}, {9, 3, 5, 8}, {3, 3, 10, 10}, {2, 6, 5, 4}}) {
        Plane s = random_plane(sw, sh, unsigned(sw + 10 * sh));
        EXPECT_EQ(run_resampler(scale_plane_bicubic, s, sw, sh, dw, dh),
                  ref_bilinear(s, sw, sh, dw, dh))
            << sw << "x" << sh << " -> " << dw << "x" << dh;
    }
}

TEST(ScalePlane, NearestHalfWidthTakesEvenColumns)
{
    // The step is 512 / 256, so column j reads (512 j + 128) / 256 = 2 j: the added half is cut
    // off again. The height stays at 3 to keep the rows out of the question.
    Plane src = random_plane(8, 3, 5);
    Plane out = run_resampler(scale_plane_nearest, src, 8, 3, 4, 3);
    for (int y = 0; y < 3; ++y)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(out[size_t(y) * 4 + j], src[size_t(y) * 8 + 2 * j]) << j << "," << y;
}

TEST(ScalePlane, NearestEnlargedRepeatsLastColumnAndRow)
{
    // 3 -> 6: (128 j + 128) / 256 = 0 1 1 2 2 3, and 3 is past the plane.
    const Plane src = {10, 20, 30};
    // The same three bytes are read once as a row and once as a column, so both axes must round
    // and stop at the edge alike.
    EXPECT_EQ(run_resampler(scale_plane_nearest, src, 3, 1, 6, 1), (Plane{10, 20, 20, 30, 30, 30}));
    EXPECT_EQ(run_resampler(scale_plane_nearest, src, 1, 3, 1, 6), (Plane{10, 20, 20, 30, 30, 30}));
}

TEST(ScalePlane, BicubicOvershootIsClamped)
{
    // A step from 0 to 255 at column 6, enlarged to twice the width: at
    // tx = 128 the weights are -32 288 288 -32.
    const int sw = 12, sh = 4, dw = 24;
    // Four rows are the fewest that keep bicubic from falling back to bilinear, and an unchanged
    // height leaves the rows exact, so only the horizontal weights act on the values below.
    Plane src(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            src[size_t(y) * sw + x] = x >= 6 ? 255 : 0;
    // The step is 128, so odd j land on a fraction of 128: j = 9 gives 1152 = 4 * 256 + 128, which
    // is column 4 with the window starting one column before it.
    Plane out = run_resampler(scale_plane_bicubic, src, sw, sh, dw, sh);
    // j = 9: window 3..6 = 0 0 0 255, 255 * -32 / 512 = -16 -> 0.
    EXPECT_EQ(out[9], 0);
    // j = 11: window 4..7 = 0 0 255 255, 255 * 256 / 512 = 127.5 -> 127.
    EXPECT_EQ(out[11], 127);
    // j = 13: window 5..8 = 0 255 255 255, 255 * 544 / 512 = 270.9 -> 255.
    EXPECT_EQ(out[13], 255);
    // The three values above are worked by hand; this covers the rest of the plane, the columns at
    // both edges included.
    EXPECT_EQ(out, ref_bicubic(src, sw, sh, dw, sh));
}

TEST(ScalePlane, AgreesWithReferenceOnRandomPlanes)
{
    // Each source has at least four columns and four rows, so bicubic is compared as itself and
    // not as its bilinear fall back. The sizes mix shrinking on one axis with enlarging on the
    // other, and include very wide and very tall strips.
    struct Size {
        int sw, sh, dw, dh;
    } sizes[] = {
        {4, 4, 4, 4},     {4, 4, 17, 9},    {5, 7, 3, 2},     {6, 6, 13, 11},   {7, 5, 7, 5},
        {8, 9, 15, 19},   {9, 4, 5, 7},     {9, 9, 4, 4},     {13, 31, 7, 29},  {31, 13, 64, 6},
        {5, 9, 1, 1},     {4, 5, 2000, 3},  {37, 23, 1, 40},  {101, 77, 33, 51}, {640, 5, 1500, 7},
        {9000, 5, 1200, 6}, {20000, 4, 700, 5}, {7, 600, 5, 1100},
    };
    for (const auto &z : sizes) {
        // The seed comes from the sizes, so a failing size gives the same plane again when it is
        // run alone or the table is reordered.
        Plane src = random_plane(z.sw, z.sh, unsigned(z.sw * 131 + z.sh * 7 + z.dw));
        std::string what = std::to_string(z.sw) + "x" + std::to_string(z.sh) + " -> " +
                           std::to_string(z.dw) + "x" + std::to_string(z.dh);
        EXPECT_EQ(run_resampler(scale_plane_nearest, src, z.sw, z.sh, z.dw, z.dh),
                  ref_nearest(src, z.sw, z.sh, z.dw, z.dh))
            << "nearest " << what;
        EXPECT_EQ(run_resampler(scale_plane_bilinear, src, z.sw, z.sh, z.dw, z.dh),
                  ref_bilinear(src, z.sw, z.sh, z.dw, z.dh))
            << "bilinear " << what;
        EXPECT_EQ(run_resampler(scale_plane_bicubic, src, z.sw, z.sh, z.dw, z.dh),
                  ref_bicubic(src, z.sw, z.sh, z.dw, z.dh))
            << "bicubic " << what;
    }
}

TEST(ScalePlane, SharpEdgesAgreeWithReference)
{
    // Only 0 and 255: the largest overshoot, both clamps hit often.
    std::mt19937 gen(99);
    for (auto [sw, sh, dw, dh] : {std::array{9, 8, 23, 21}, {16, 16, 7, 9}, {5, 4, 18, 15}}) {
        Plane src(size_t(sw) * sh);
        // The generator runs on across the sizes, so each plane depends on those before it;
        // reordering the table changes the data. Taking a bit straight from std::mt19937 gives the
        // same planes with every standard library, which a distribution would not guarantee.
        for (auto &b : src)
            b = (gen() & 1) ? 255 : 0;
        EXPECT_EQ(run_resampler(scale_plane_bicubic, src, sw, sh, dw, dh),
                  ref_bicubic(src, sw, sh, dw, dh))
            << sw << "x" << sh << " -> " << dw << "x" << dh;
    }
}

TEST(ScalePlane, NonPositiveSizesWriteNothing)
{
    Plane src = random_plane(4, 4, 1);
    // Each of the four sides is made unusable in turn, some by zero and some by a negative value,
    // while the others stay valid.
    for (Resampler f : {scale_plane_nearest, scale_plane_bilinear, scale_plane_bicubic})
        for (auto [sw, sh, dw, dh] : {std::array{0, 4, 4, 4}, {4, -1, 4, 4}, {4, 4, 0, 4}, {4, 4, 4, -3}}) {
            // The buffer has room for a full 4 x 4 result, and its fill must come back untouched.
            Plane out(16, 0x5A);
            f(src.data(), sw, sh, out.data(), dw, dh);
            EXPECT_EQ(out, Plane(16, 0x5A));
        }
}

TEST(ScaleImage, RgbResamplesEveryPlaneWithProgress)
{
    ScopedImage src, dst;
    make_pattern(*src, 9, 7, IMG_RGB, 3);
    testing::internal::CaptureStdout();
    // The result is kept in r and asserted only after the capture is closed: a failing ASSERT
    // leaves the test at once, and a capture still open would break the next test that starts one.
    int r = scale_image(*dst, *src, 15, 4, RESAMPLE_BICUBIC);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r);
    EXPECT_EQ(out, progress_text({1, 33, 66, 99}));
    EXPECT_TRUE(dst->valid);
    EXPECT_EQ(dst->type, IMG_RGB);
    EXPECT_EQ(dst->width, 15);
    EXPECT_EQ(dst->height, 4);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(plane_bytes(*dst, p), ref_bicubic(plane_bytes(*src, p), 9, 7, 15, 4)) << "plane " << p;
}

TEST(ScaleImage, MethodChoosesTheResampler)
{
    // One grey source serves all three methods, narrowed from 11 to 7 columns and raised from 6 to
    // 13 rows, so each method both shrinks and enlarges.
    ScopedImage src;
    make_pattern(*src, 11, 6, IMG_GRAY, 8);
    Plane s = plane_bytes(*src, 0);
    struct {
        int method;
        Plane expected;
    } cases[] = {
        {RESAMPLE_NEAREST, ref_nearest(s, 11, 6, 7, 13)},
        {RESAMPLE_BILINEAR, ref_bilinear(s, 11, 6, 7, 13)},
        {RESAMPLE_BICUBIC, ref_bicubic(s, 11, 6, 7, 13)},
    };
    for (const auto &c : cases) {
        ScopedImage dst;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(scale_image(*dst, *src, 7, 13, c.method));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), progress_text({1, 95}));
        EXPECT_EQ(plane_bytes(*dst, 0), c.expected) << "method " << c.method;
    }
}

TEST(ScaleImage, PaletteIsKeptAndIndicesArePicked)
{
    ScopedImage src, dst;
    make_pattern(*src, 10, 8, IMG_PAL, 4);
    testing::internal::CaptureStdout();
    // Bicubic is asked for but must not be used: indices are names of colours, not amounts, and a
    // blend of entries 2 and 4 would give entry 3, which may be any colour.
    ASSERT_TRUE(scale_image(*dst, *src, 23, 5, RESAMPLE_BICUBIC));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), progress_text({1, 99, 0}));
    EXPECT_EQ(dst->type, IMG_PAL);
    EXPECT_TRUE(dst->valid);
    // The palette is 256 entries of three bytes, compared whole and not just for the indices in
    // use.
    EXPECT_EQ(Plane(dst->palette, dst->palette + 768), Plane(src->palette, src->palette + 768));
    EXPECT_EQ(plane_bytes(*dst, 0), ref_nearest(plane_bytes(*src, 0), 10, 8, 23, 5));
}

TEST(ScaleImage, FailuresAndTheirProgress)
{
    ScopedImage src, dst;
    make_pattern(*src, 6, 6, IMG_RGB, 2);

    testing::internal::CaptureStdout();
    // An unusable size is found after the first status, so 1 has already been shown and 0 follows
    // it.
    EXPECT_FALSE(scale_image(*dst, *src, 0, 5, RESAMPLE_BICUBIC));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), progress_text({1, 0}));
    EXPECT_FALSE(dst->allocated);

    // Both sides are positive here, so the request is turned down for being too large, with the
    // same statuses as a zero side.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(scale_image(*dst, *src, 1 << 15, 1 << 14, RESAMPLE_BICUBIC)); // 2^29 pixels
    EXPECT_EQ(testing::internal::GetCapturedStdout(), progress_text({1, 0}));

    // A source not marked valid is refused before the first status, hence the empty output.
    src->valid = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(scale_image(*dst, *src, 5, 5, RESAMPLE_BICUBIC));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(dst->allocated);
}

TEST(ScalePlane, TinySizesAgreeWithReference)
{
    // Every source of 1 to 5 pixels a side into every destination of 1 to 5,
    // 9 and 16 pixels a side: the window clamped at both edges of a plane
    // hardly larger than it, shrinking and enlarging, and bicubic's fall
    // back to bilinear under four columns or rows.
    const struct {
        // Each function is paired with its method number so that ref_method evaluates the same
        // method.
        int method;
        Resampler f;
    } methods[] = {
        {RESAMPLE_NEAREST, scale_plane_nearest},
        {RESAMPLE_BILINEAR, scale_plane_bilinear},
        {RESAMPLE_BICUBIC, scale_plane_bicubic},
    };
    const int sides[] = {1, 2, 3, 4, 5, 9, 16};
    unsigned seed = 1;
    for (int sw = 1; sw <= 5; ++sw)
        for (int sh = 1; sh <= 5; ++sh) {
            // One source is made for each source size and shared by all destinations and methods:
            // 25 sources, 49 destinations and 3 methods make 3675 comparisons.
            const Plane src = random_plane(sw, sh, seed++);
            for (int dw : sides)
                for (int dh : sides)
                    for (const auto &m : methods)
                        ASSERT_EQ(run_resampler(m.f, src, sw, sh, dw, dh), ref_method(m.method, src, sw, sh, dw, dh))
                            << "method " << m.method << " " << sw << "x" << sh << " -> " << dw << "x" << dh;
        }
}

TEST(ResampleMethod, PaletteTakesNearestUnlessSmooth)
{
    // The smooth flag wins over the picture type; only without it does the type decide.
    const struct {
        int type;
        bool smooth;
        int method;
    } cases[] = {
        {IMG_PAL, false, RESAMPLE_NEAREST}, {IMG_PAL, true, RESAMPLE_SMOOTH},   {IMG_RGB, false, RESAMPLE_BICUBIC},
        {IMG_RGB, true, RESAMPLE_SMOOTH},   {IMG_GRAY, false, RESAMPLE_BICUBIC}, {IMG_GRAY, true, RESAMPLE_SMOOTH},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resample_method(c.type, c.smooth), c.method) << "type " << c.type << " smooth " << c.smooth;
}

namespace {

// One plane resampled alone: by the reference for the four-tap methods, by
// scale_image of a grey picture for the smooth resize (whose own reference
// is in smooth_test.cpp).
Plane alone(int method, const Plane &plane, int sw, int sh, int dw, int dh)
{
    if (method != RESAMPLE_SMOOTH)
        return ref_method(method, plane, sw, sh, dw, dh);
    ScopedImage grey, out;
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a Plane.
    EXPECT_TRUE(alloc_image(*grey, sw, sh, IMG_GRAY));
    std::copy(plane.begin(), plane.end(), grey->plane0);
    // Without this mark scale_image would refuse the picture.
    grey->valid = YES;
    // The statuses are captured only to be thrown away. Callers must have closed their own capture
    // before they call, as gtest allows just one at a time.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(scale_image(*out, *grey, dw, dh, RESAMPLE_SMOOTH));
    testing::internal::GetCapturedStdout();
    return plane_bytes(*out, 0);
}

std::string statuses_of(int type)
{
    testing::internal::CaptureStdout();
    show_resample_statuses(type);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(ScaleImage, EveryTypeAndMethodThroughOneResampler)
{
    // One resampler serves all the planes of a picture, rewound for each:
    // every plane must still be its own plane resampled alone by the method
    // the picture takes (a palette picture's indices by nearest, its colours
    // by the smooth resize), a transparent picture's colours cut to its
    // resampled alpha, and the statuses those of the result's type.
    const struct {
        int type;
        bool alpha;
    } pictures[] = {{IMG_GRAY, false}, {IMG_RGB, false}, {IMG_RGB, true}, {IMG_PAL, false}};
    // The sizes include sources under four pixels a side, where bicubic falls back to bilinear,
    // and an unchanged size, where it still moves edge columns.
    const struct {
        int sw, sh, dw, dh;
    } sizes[] = {{9, 7, 15, 4}, {3, 2, 7, 5}, {13, 11, 4, 3}, {1, 1, 3, 2}, {6, 5, 6, 5}};
    unsigned seed = 7;
    for (int method : {RESAMPLE_NEAREST, RESAMPLE_BILINEAR, RESAMPLE_BICUBIC, RESAMPLE_SMOOTH})
        for (const auto &picture : pictures)
            for (const auto &z : sizes) {
                SCOPED_TRACE(testing::Message() << "method " << method << " type " << picture.type << " alpha "
                                                << picture.alpha << " " << z.sw << "x" << z.sh << " -> " << z.dw
                                                << "x" << z.dh);
                ScopedImage src, dst;
                make_pattern(*src, z.sw, z.sh, picture.type, seed++);
                if (picture.alpha) {
                    // The alpha is random and the colours are left as they were, so they can
                    // exceed it and the cut to the alpha has work to do.
                    ASSERT_TRUE(alloc_alpha(*src));
                    const Plane a = random_plane(z.sw, z.sh, seed++);
                    std::copy(a.begin(), a.end(), src->alpha);
                }
                testing::internal::CaptureStdout();
                const int made = scale_image(*dst, *src, z.dw, z.dh, method);
                // The capture is closed here, before the calls of statuses_of and alone further
                // down open theirs.
                const std::string shown = testing::internal::GetCapturedStdout();
                ASSERT_TRUE(made);
                // Only a palette picture under the smooth resize changes type: blended colours
                // need not be in the palette, so the result is RGB.
                const bool colours = picture.type == IMG_PAL && method == RESAMPLE_SMOOTH;
                const int type = colours ? IMG_RGB : picture.type;
                ASSERT_EQ(dst->type, type);
                ASSERT_EQ(dst->width, z.dw);
                ASSERT_EQ(dst->height, z.dh);
                // The output must match both what show_resample_statuses prints and the fixed list
                // below, so a change made to both printers alike still fails. A transparent
                // picture shows the same statuses as an opaque one.
                EXPECT_EQ(shown, statuses_of(type));
                EXPECT_EQ(shown, progress_text(type == IMG_RGB   ? std::vector<int>{1, 33, 66, 99}
                                               : type == IMG_PAL ? std::vector<int>{1, 99, 0}
                                                                 : std::vector<int>{1, 95}));
                // Smooth is tested first because it holds for palette pictures too; otherwise
                // their indices go by nearest whatever method was asked for.
                const int by = method == RESAMPLE_SMOOTH    ? RESAMPLE_SMOOTH
                               : picture.type == IMG_PAL ? RESAMPLE_NEAREST
                                                         : method;
                Plane alpha;
                if (picture.alpha) {
                    ASSERT_NE(dst->alpha, nullptr);
                    alpha = alone(by, Plane(src->alpha, src->alpha + size_t(z.sw) * z.sh), z.sw, z.sh, z.dw, z.dh);
                    EXPECT_EQ(Plane(dst->alpha, dst->alpha + alpha.size()), alpha);
                } else {
                    EXPECT_EQ(dst->alpha, nullptr);
                }
                for (int p = 0; p < (type == IMG_RGB ? 3 : 1); ++p) {
                    // For a palette turned into colours all three expected planes start from the
                    // one index plane, and each index is replaced by its component p: index 5 in
                    // plane 2 reads palette byte 3 * 5 + 2 = 17.
                    Plane plane = plane_bytes(*src, colours ? 0 : p);
                    if (colours)
                        for (uint8_t &v : plane)
                            v = src->palette[3 * size_t(v) + size_t(p)];
                    Plane expected = alone(by, plane, z.sw, z.sh, z.dw, z.dh);
                    // The colours are premultiplied and may not exceed their alpha: 200 under an
                    // alpha of 120 becomes 120. For an opaque picture alpha is empty and the loop
                    // does nothing.
                    for (size_t i = 0; i < alpha.size(); ++i)
                        expected[i] = std::min(expected[i], alpha[i]);
                    EXPECT_EQ(plane_bytes(*dst, p), expected) << "plane " << p;
                }
                // A palette is expected only where the result still holds indices.
                if (type == IMG_PAL) {
                    EXPECT_EQ(Plane(dst->palette, dst->palette + 768), Plane(src->palette, src->palette + 768));
                }
            }
}

TEST(ScaleImage, SmoothFailuresShowNoStatus)
{
    // The smooth resize has its tables before the first status: sizes it
    // cannot resample to show nothing, where the other methods show 1 and 0.
    ScopedImage src, dst;
    make_pattern(*src, 6, 6, IMG_RGB, 2);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(scale_image(*dst, *src, 0, 5, RESAMPLE_SMOOTH));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(dst->allocated);
    testing::internal::CaptureStdout();
    // The same failure by another method, for contrast: here the first status is shown before the
    // size is refused.
    EXPECT_FALSE(scale_image(*dst, *src, 5, -2, RESAMPLE_NEAREST));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), progress_text({1, 0}));
    // Unshown, a good resize shows nothing either.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(scale_image_smooth_unshown(*dst, *src, 4, 3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The width shows that the silent call did make a picture.
    EXPECT_EQ(dst->width, 4);
}
