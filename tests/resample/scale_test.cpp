#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "resample/scale.h"
#include "test_support.h"

namespace {

using Plane = std::vector<uint8_t>;
using Resampler = void (*)(const uint8_t *, int, int, uint8_t *, int, int);

// Resamples into a buffer with guard bytes on both sides, so that a write
// outside the destination shows up even without a sanitizer.
Plane run_resampler(Resampler f, const Plane &src, int sw, int sh, int dw, int dh)
{
    const size_t guard = 64;
    Plane out(size_t(dw) * size_t(dh) + 2 * guard, 0xA5);
    f(src.data(), sw, sh, out.data() + guard, dw, dh);
    for (size_t i = 0; i < guard; ++i) {
        EXPECT_EQ(out[i], 0xA5) << "write before the destination";
        EXPECT_EQ(out[out.size() - 1 - i], 0xA5) << "write after the destination";
    }
    return Plane(out.begin() + guard, out.end() - guard);
}

// Straightforward per-pixel evaluation of the resampling rules, used to
// check the table-driven resamplers. Every coordinate comes from the 64-bit
// product, every sample is clamped where it is read.
int64_t coord(int index, int src_size, int dst_size)
{
    return int64_t(index) * src_size * 256 / dst_size;
}

int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

Plane ref_nearest(const Plane &s, int sw, int sh, int dw, int dh)
{
    Plane d(size_t(dw) * dh);
    for (int i = 0; i < dh; ++i)
        for (int j = 0; j < dw; ++j) {
            int y = clampi(int((coord(i, sh, dh) + 128) / 256), 0, sh - 1);
            int x = clampi(int((coord(j, sw, dw) + 128) / 256), 0, sw - 1);
            d[size_t(i) * dw + j] = s[size_t(y) * sw + x];
        }
    return d;
}

Plane ref_bilinear(const Plane &s, int sw, int sh, int dw, int dh)
{
    Plane d(size_t(dw) * dh);
    auto at = [&](int y, int x) -> int {
        return s[size_t(clampi(y, 0, sh - 1)) * sw + clampi(x, 0, sw - 1)];
    };
    for (int i = 0; i < dh; ++i)
        for (int j = 0; j < dw; ++j) {
            int64_t fy = coord(i, sh, dh), fx = coord(j, sw, dw);
            int ry = int(fy / 256), ty = int(fy % 256), rx = int(fx / 256), tx = int(fx % 256);
            int v = ((at(ry, rx) * (256 - tx) + at(ry, rx + 1) * tx) * (256 - ty) +
                     (at(ry + 1, rx) * (256 - tx) + at(ry + 1, rx + 1) * tx) * ty) /
                    65536;
            d[size_t(i) * dw + j] = uint8_t(v);
        }
    return d;
}

// The bicubic weights derived from the cubic convolution kernel with
// a = -1/2 (Catmull-Rom),
//   k(x) = (a + 2)|x|^3 - (a + 3)|x|^2 + 1        for |x| <= 1,
//   k(x) = a|x|^3 - 5a|x|^2 + 8a|x| - 4a          for 1 < |x| < 2,
// at the distances 1 + s, s, 1 - s and 2 - s of the four samples from a
// position s = t / 256 past the base sample. Each weight is expanded into a
// polynomial in s and evaluated in units of 1/512 with the powers of s in
// fixed point, rounded down as the resampler forms them: s^2 as
// (t * t / 256) / 256 and s^3 as (s^2 * t / 256) / 256.
using Poly = std::array<double, 4>; // coefficients of 1, s, s^2, s^3

// p(c0 + c1 s) for the polynomial p of x.
Poly compose(const Poly &p, double c0, double c1)
{
    Poly result{}, power{1, 0, 0, 0}; // (c0 + c1 s)^k
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 4; ++i)
            result[size_t(i)] += p[size_t(k)] * power[size_t(i)];
        Poly next{};
        for (int i = 0; i < 3; ++i) {
            next[size_t(i)] += c0 * power[size_t(i)];
            next[size_t(i) + 1] += c1 * power[size_t(i)];
        }
        power = next;
    }
    return result;
}

void ref_weights(int t, int w[4])
{
    const double a = -0.5;
    const Poly near{1, 0, -(a + 3), a + 2};  // |x| <= 1
    const Poly far{-4 * a, 8 * a, -5 * a, a}; // 1 < |x| < 2
    const Poly weights[4] = {compose(far, 1, 1), compose(near, 0, 1), compose(near, 1, -1), compose(far, 2, -1)};
    const int t2 = t * t / 256, t3 = t2 * t / 256;
    const double powers[4] = {512, 2.0 * t, 2.0 * t2, 2.0 * t3}; // s^k in units of 1/512
    for (int i = 0; i < 4; ++i) {
        double v = 0;
        for (int k = 0; k < 4; ++k)
            v += weights[i][size_t(k)] * powers[k];
        w[i] = int(std::lround(v));
        EXPECT_EQ(double(w[i]), v) << "weight " << i << " at t = " << t << " is not whole";
    }
}

Plane ref_bicubic(const Plane &s, int sw, int sh, int dw, int dh)
{
    if (sw < 4 || sh < 4)
        return ref_bilinear(s, sw, sh, dw, dh);
    Plane d(size_t(dw) * dh);
    for (int i = 0; i < dh; ++i)
        for (int j = 0; j < dw; ++j) {
            int64_t fy = coord(i, sh, dh), fx = coord(j, sw, dw);
            int ry = int(fy / 256), ty = int(fy % 256), rx = int(fx / 256), tx = int(fx % 256);
            int v[4], h[4];
            ref_weights(ty, v);
            ref_weights(tx, h);
            int rows[4] = {ry == 0 ? 0 : ry - 1, ry, ry + 1 > sh - 1 ? sh - 1 : ry + 1,
                           ry + 2 > sh - 1 ? sh - 1 : ry + 2};
            int k = rx == 0 ? 0 : (rx < sw - 4 ? rx - 1 : sw - 4);
            int64_t sum = 0;
            for (int m = 0; m < 4; ++m) {
                int64_t c = 0;
                for (int q = 0; q < 4; ++q)
                    c += int64_t(s[size_t(rows[m]) * sw + k + q]) * h[q];
                sum += c * v[m];
            }
            int64_t r = sum >= 0 ? sum / 262144 : -((-sum + 262143) / 262144); // floor
            d[size_t(i) * dw + j] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
        }
    return d;
}


} // namespace

TEST(BicubicWeights, WorkedValues)
{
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
    const Plane expected = {0, 127, 255, 255};
    EXPECT_EQ(run_resampler(scale_plane_bilinear, src, 2, 1, 4, 1), expected);
    EXPECT_EQ(run_resampler(scale_plane_bicubic, src, 2, 1, 4, 1), expected);

    for (auto [sw, sh, dw, dh] : {std::array{3, 9, 7, 5}, {9, 3, 5, 8}, {3, 3, 10, 10}, {2, 6, 5, 4}}) {
        Plane s = random_plane(sw, sh, unsigned(sw + 10 * sh));
        EXPECT_EQ(run_resampler(scale_plane_bicubic, s, sw, sh, dw, dh),
                  ref_bilinear(s, sw, sh, dw, dh))
            << sw << "x" << sh << " -> " << dw << "x" << dh;
    }
}

TEST(ScalePlane, NearestHalfWidthTakesEvenColumns)
{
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
    EXPECT_EQ(run_resampler(scale_plane_nearest, src, 3, 1, 6, 1), (Plane{10, 20, 20, 30, 30, 30}));
    EXPECT_EQ(run_resampler(scale_plane_nearest, src, 1, 3, 1, 6), (Plane{10, 20, 20, 30, 30, 30}));
}

TEST(ScalePlane, BicubicOvershootIsClamped)
{
    // A step from 0 to 255 at column 6, enlarged to twice the width: at
    // tx = 128 the weights are -32 288 288 -32.
    const int sw = 12, sh = 4, dw = 24;
    Plane src(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            src[size_t(y) * sw + x] = x >= 6 ? 255 : 0;
    Plane out = run_resampler(scale_plane_bicubic, src, sw, sh, dw, sh);
    // j = 9: window 3..6 = 0 0 0 255, 255 * -32 / 512 = -16 -> 0.
    EXPECT_EQ(out[9], 0);
    // j = 11: window 4..7 = 0 0 255 255, 255 * 256 / 512 = 127.5 -> 127.
    EXPECT_EQ(out[11], 127);
    // j = 13: window 5..8 = 0 255 255 255, 255 * 544 / 512 = 270.9 -> 255.
    EXPECT_EQ(out[13], 255);
    EXPECT_EQ(out, ref_bicubic(src, sw, sh, dw, sh));
}

TEST(ScalePlane, AgreesWithReferenceOnRandomPlanes)
{
    struct Size {
        int sw, sh, dw, dh;
    } sizes[] = {
        {4, 4, 4, 4},     {4, 4, 17, 9},    {5, 7, 3, 2},     {6, 6, 13, 11},   {7, 5, 7, 5},
        {8, 9, 15, 19},   {9, 4, 5, 7},     {9, 9, 4, 4},     {13, 31, 7, 29},  {31, 13, 64, 6},
        {5, 9, 1, 1},     {4, 5, 2000, 3},  {37, 23, 1, 40},  {101, 77, 33, 51}, {640, 5, 1500, 7},
        {9000, 5, 1200, 6}, {20000, 4, 700, 5}, {7, 600, 5, 1100},
    };
    for (const auto &z : sizes) {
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
    for (Resampler f : {scale_plane_nearest, scale_plane_bilinear, scale_plane_bicubic})
        for (auto [sw, sh, dw, dh] : {std::array{0, 4, 4, 4}, {4, -1, 4, 4}, {4, 4, 0, 4}, {4, 4, 4, -3}}) {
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
    ASSERT_TRUE(scale_image(*dst, *src, 23, 5, RESAMPLE_BICUBIC));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), progress_text({1, 99, 0}));
    EXPECT_EQ(dst->type, IMG_PAL);
    EXPECT_TRUE(dst->valid);
    EXPECT_EQ(Plane(dst->palette, dst->palette + 768), Plane(src->palette, src->palette + 768));
    EXPECT_EQ(plane_bytes(*dst, 0), ref_nearest(plane_bytes(*src, 0), 10, 8, 23, 5));
}

TEST(ScaleImage, FailuresAndTheirProgress)
{
    ScopedImage src, dst;
    make_pattern(*src, 6, 6, IMG_RGB, 2);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(scale_image(*dst, *src, 0, 5, RESAMPLE_BICUBIC));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), progress_text({1, 0}));
    EXPECT_FALSE(dst->allocated);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(scale_image(*dst, *src, 1 << 15, 1 << 14, RESAMPLE_BICUBIC)); // 2^29 pixels
    EXPECT_EQ(testing::internal::GetCapturedStdout(), progress_text({1, 0}));

    src->valid = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(scale_image(*dst, *src, 5, 5, RESAMPLE_BICUBIC));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(dst->allocated);
}
