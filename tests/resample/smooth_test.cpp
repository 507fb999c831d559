// The smooth resize: its taps against the widened Catmull-Rom kernel worked
// out here from the textbook definition, its rows against a plain two-pass
// evaluation of the same arithmetic, and the row resampler, fed from a ring
// of its widest window, against the whole-picture resize, for a table of
// shrink and enlarge factors. Palette pictures go through their colours,
// transparent ones stay premultiplied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "resample/scale.h"
#include "test_support.h"

namespace {

using Plane = std::vector<uint8_t>;

// The cubic convolution kernel with a = -1/2 (Catmull-Rom):
//   k(x) = (a + 2)|x|^3 - (a + 3)|x|^2 + 1        for |x| <= 1,
//   k(x) = a|x|^3 - 5a|x|^2 + 8a|x| - 4a          for 1 < |x| < 2,
//   0 beyond.
// At x = u / 2^16 every term is a whole multiple of 2^-49 below 2^4, so the
// double sums are exact.
double catmull_rom(double x)
{
    const double a = -0.5;
    x = std::fabs(x);
    if (x <= 1)
        return (a + 2) * x * x * x - (a + 3) * x * x + 1;
    if (x < 2)
        return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    return 0;
}

struct Taps {
    int first = 0;
    std::vector<int> weights;
};

// Destination sample i of m made from n: centre c = (i + 1/2) n / m - 1/2,
// width f = max(n / m, 1). Source sample k is (k - c) / f kernel units away,
// the exact fraction (2 k m - (2 i + 1) n + m) / (2 max(n, m)), cut to 16
// fraction bits. Twice the kernel there in units of 2^-28, cut down, for
// every sample of the picture; the nonzero ones scaled to add up to 2^14,
// rounded to nearest (halves up), the rest given to the largest (the first
// of equals), zero weights at the ends dropped.
Taps ref_taps(int n, int m, int i)
{
    std::vector<int64_t> raw(static_cast<size_t>(n), 0);
    int64_t total = 0;
    const int64_t d = 2 * int64_t(std::max(n, m));
    for (int k = 0; k < n; ++k) {
        const int64_t num = std::llabs(2 * int64_t(k) * m - (2 * int64_t(i) + 1) * n + m);
        const int64_t u = num * 65536 / d;
        const double value = std::floor(2 * catmull_rom(double(u) / 65536) * double(int64_t(1) << 28));
        raw[size_t(k)] = int64_t(value);
        total += raw[size_t(k)];
    }
    std::vector<int> w(static_cast<size_t>(n));
    int sum = 0;
    for (int k = 0; k < n; ++k) {
        w[size_t(k)] = int(std::floor(double(raw[size_t(k)]) * 16384 / double(total) + 0.5));
        sum += w[size_t(k)];
    }
    // The sample nearest the centre carries the largest weight; its first
    // occurrence takes what the rounding left.
    const size_t largest = size_t(std::max_element(w.begin(), w.end()) - w.begin());
    w[largest] += 16384 - sum;
    int lo = 0, hi = n - 1;
    while (lo < hi && w[size_t(lo)] == 0)
        ++lo;
    while (hi > lo && w[size_t(hi)] == 0)
        --hi;
    Taps t;
    t.first = lo;
    t.weights.assign(w.begin() + lo, w.begin() + hi + 1);
    return t;
}

Taps code_taps(int n, int m, int i)
{
    std::vector<int> w(size_t(smooth_taps_max(n, m)) + 1, 0x7777);
    int first = -1, count = -1;
    smooth_taps(n, m, i, first, count, w.data());
    EXPECT_GE(count, 1);
    EXPECT_LE(count, smooth_taps_max(n, m));
    Taps t;
    t.first = first;
    t.weights.assign(w.begin(), w.begin() + count);
    return t;
}

// The two passes as the comment in scale.cpp states them, one pixel at a
// time in 64 bits: each column of the row window to 6 fraction bits, rounded
// (halves up), then the column taps, rounded and clamped.
Plane ref_smooth(const Plane &s, int sw, int sh, int dw, int dh)
{
    Plane d(size_t(dw) * dh);
    std::vector<int64_t> filtered(static_cast<size_t>(sw));
    std::vector<Taps> columns;
    for (int j = 0; j < dw; ++j)
        columns.push_back(ref_taps(sw, dw, j));
    for (int i = 0; i < dh; ++i) {
        const Taps v = ref_taps(sh, dh, i);
        for (int x = 0; x < sw; ++x) {
            int64_t sum = 0;
            for (size_t k = 0; k < v.weights.size(); ++k)
                sum += int64_t(s[size_t(v.first + int(k)) * sw + x]) * v.weights[k];
            filtered[size_t(x)] = int64_t(std::floor((double(sum) + 128) / 256));
        }
        for (int j = 0; j < dw; ++j) {
            const Taps &h = columns[size_t(j)];
            int64_t sum = 0;
            for (size_t k = 0; k < h.weights.size(); ++k)
                sum += filtered[size_t(h.first) + k] * h.weights[k];
            const int64_t r = int64_t(std::floor((double(sum) + (1 << 19)) / double(1 << 20)));
            d[size_t(i) * dw + j] = uint8_t(std::clamp<int64_t>(r, 0, 255));
        }
    }
    return d;
}

// The row resampler fed from a ring of its widest window, as the streamed fit
// feeds it.
Plane row_by_row(const Plane &src, int sw, int sh, int dw, int dh)
{
    RowScaler scaler;
    EXPECT_TRUE(scaler.setup(sw, sh, dw, dh, RESAMPLE_SMOOTH));
    const int ring = std::min(scaler.max_window(), sh);
    Plane slots(size_t(ring) * sw);
    Plane made(size_t(dw) * dh, 0xAB);
    std::vector<const uint8_t *> rows(size_t(scaler.max_window()));
    for (int y = 0; y < sh; ++y) {
        memcpy(&slots[size_t(y % ring) * sw], &src[size_t(y) * sw], size_t(sw));
        while (scaler.row() < dh && scaler.last_row() <= y) {
            EXPECT_GE(scaler.first_row(), y - ring + 1) << "window wider than the ring";
            EXPECT_LE(scaler.window(), scaler.max_window());
            for (int k = 0; k < scaler.window(); ++k)
                rows[size_t(k)] = &slots[size_t(scaler.rows()[k] % ring) * sw];
            scaler.make_row(rows.data(), &made[size_t(scaler.row()) * dw]);
            scaler.next_row();
        }
    }
    EXPECT_EQ(scaler.row(), dh) << "rows left unmade";
    return made;
}

struct Sizes {
    int sw, sh, dw, dh;
};

// Shrink and enlarge factors: 1, just off 1, whole and odd factors, the
// bench's 2000 x 1500 to 704 x 528, a column count past the SIMD widths,
// sides of 1 and 2, extreme strips, and a strong shrink of many taps.
const Sizes SIZES[] = {
    {1, 1, 1, 1},      {1, 1, 5, 3},      {2, 2, 1, 1},     {2, 3, 7, 5},     {7, 5, 7, 5},
    {16, 16, 8, 8},    {16, 16, 32, 32},  {40, 30, 39, 31}, {39, 31, 40, 30}, {100, 75, 33, 25},
    {33, 25, 100, 75}, {37, 1, 5, 1},     {1, 37, 1, 5},    {300, 7, 17, 3},  {5, 300, 2, 19},
    {2000, 1500, 704, 528}, {1155, 866, 704, 528}, {997, 13, 61, 40}, {640, 9, 3, 4},
};

TEST(SmoothTaps, WorkedValues)
{
    // Twice the width, an inside sample: c = 2.75, the kernel at 1.75,
    // 0.75, 0.25, 1.25: -0.0234375, 0.2265625, 0.8671875, -0.0703125.
    Taps up = code_taps(8, 16, 6);
    EXPECT_EQ(up.first, 1);
    EXPECT_EQ(up.weights, (std::vector<int>{-384, 3712, 14208, -1152}));
    // Half the width, widened by 2: c = 6.5, eight samples 0.25 .. 1.75
    // kernel units either side, adding up to 2 before the scaling.
    Taps down = code_taps(16, 8, 3);
    EXPECT_EQ(down.first, 3);
    EXPECT_EQ(down.weights, (std::vector<int>{-192, -576, 1856, 7104, 7104, 1856, -576, -192}));
    // The same size: each sample is its own.
    for (int i = 0; i < 9; ++i) {
        Taps same = code_taps(9, 9, i);
        EXPECT_EQ(same.first, i);
        EXPECT_EQ(same.weights, (std::vector<int>{16384}));
    }
}

TEST(SmoothTaps, AreTheWidenedCatmullRomKernel)
{
    const std::pair<int, int> sizes[] = {{1, 1},   {1, 9},    {2, 1},    {3, 2},     {9, 9},     {10, 3},
                                         {13, 40}, {40, 13},  {100, 99}, {99, 100},  {704, 703}, {2000, 704},
                                         {4000, 704}, {1000, 7}, {5, 4096}, {4096, 5}, {7, 3}};
    for (auto [n, m] : sizes)
        for (int i = 0; i < m; ++i) {
            const Taps expected = ref_taps(n, m, i);
            const Taps got = code_taps(n, m, i);
            ASSERT_EQ(got.first, expected.first) << n << " -> " << m << " sample " << i;
            ASSERT_EQ(got.weights, expected.weights) << n << " -> " << m << " sample " << i;
            int sum = 0;
            for (int w : got.weights)
                sum += w;
            ASSERT_EQ(sum, 16384) << n << " -> " << m << " sample " << i;
        }
}

// Every version of the passes (plain C, SSE2, SSSE3 and AVX2, as far as the
// processor goes) through the row resampler, and the whole-picture
// resize, against the plain evaluation.
TEST(SmoothResize, RowsAreTheTwoPassArithmetic)
{
    unsigned seed = 40;
    for (const Sizes &s : SIZES) {
        SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
        const Plane src = random_plane(s.sw, s.sh, seed++);
        const Plane expected = ref_smooth(src, s.sw, s.sh, s.dw, s.dh);
        for (int level : {0, 1, 2, 3}) {
            ASSERT_EQ(limit_smooth_simd(level), level);
            const bool same = row_by_row(src, s.sw, s.sh, s.dw, s.dh) == expected;
            limit_smooth_simd(3);
            ASSERT_TRUE(same) << "SIMD level " << level;
        }

        ScopedImage whole, scaled;
        ASSERT_TRUE(alloc_image(*whole, s.sw, s.sh, IMG_GRAY));
        memcpy(whole->plane0, src.data(), src.size());
        whole->valid = YES;
        ASSERT_TRUE(scale_image(*scaled, *whole, s.dw, s.dh, RESAMPLE_SMOOTH));
        ASSERT_EQ(scaled->type, IMG_GRAY);
        ASSERT_TRUE(plane_bytes(*scaled, 0) == expected);
    }
}

TEST(SmoothResize, TinySizesAreTheTwoPassArithmetic)
{
    // Every source of 1 to 5 pixels a side into every destination of 1 to 5,
    // 9 and 16: windows cut at both edges of a plane hardly larger than
    // them, by the row resampler and by the whole-picture resize.
    const int sides[] = {1, 2, 3, 4, 5, 9, 16};
    unsigned seed = 900;
    for (int sw = 1; sw <= 5; ++sw)
        for (int sh = 1; sh <= 5; ++sh) {
            const Plane src = random_plane(sw, sh, seed++);
            ScopedImage whole;
            ASSERT_TRUE(alloc_image(*whole, sw, sh, IMG_GRAY));
            memcpy(whole->plane0, src.data(), src.size());
            whole->valid = YES;
            for (int dw : sides)
                for (int dh : sides) {
                    SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
                    const Plane expected = ref_smooth(src, sw, sh, dw, dh);
                    ASSERT_TRUE(row_by_row(src, sw, sh, dw, dh) == expected);
                    ScopedImage scaled;
                    testing::internal::CaptureStdout();
                    const int made = scale_image(*scaled, *whole, dw, dh, RESAMPLE_SMOOTH);
                    testing::internal::GetCapturedStdout();
                    ASSERT_TRUE(made);
                    ASSERT_TRUE(plane_bytes(*scaled, 0) == expected);
                }
        }
}

TEST(SmoothResize, FlatStaysFlatAndStepsStayInRange)
{
    // The weights add up to one exactly, so a flat picture comes out flat
    // whatever the factor; a hard step overshoots and is clamped.
    for (const Sizes &s : SIZES) {
        for (int level : {0, 1, 128, 254, 255}) {
            const Plane flat(size_t(s.sw) * s.sh, uint8_t(level));
            const Plane out = row_by_row(flat, s.sw, s.sh, s.dw, s.dh);
            ASSERT_TRUE(std::all_of(out.begin(), out.end(), [&](uint8_t v) { return v == level; }))
                << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " level " << level;
        }
    }
    const int sw = 24, sh = 4, dw = 48;
    Plane step(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            step[size_t(y) * sw + x] = x >= 12 ? 255 : 0;
    const Plane out = row_by_row(step, sw, sh, dw, sh);
    EXPECT_TRUE(out == ref_smooth(step, sw, sh, dw, sh));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[dw - 1], 255);
}

TEST(SmoothResize, PalettePicturesGoThroughTheirColours)
{
    ScopedImage pal, rgb, a, b;
    make_pattern(*pal, 123, 77, IMG_PAL, 5);
    ASSERT_TRUE(alloc_image(*rgb, 123, 77, IMG_RGB));
    for (size_t i = 0; i < size_t(123) * 77; ++i) {
        const uint8_t *c = pal->palette + 3 * size_t(pal->plane0[i]);
        rgb->plane0[i] = c[0];
        rgb->plane1[i] = c[1];
        rgb->plane2[i] = c[2];
    }
    rgb->valid = YES;
    ASSERT_TRUE(scale_image(*a, *pal, 40, 30, RESAMPLE_SMOOTH));
    ASSERT_TRUE(scale_image(*b, *rgb, 40, 30, RESAMPLE_SMOOTH));
    ASSERT_EQ(a->type, IMG_RGB);
    for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(plane_bytes(*a, p) == plane_bytes(*b, p)) << "plane " << p;
}

TEST(SmoothResize, TransparentPicturesStayPremultiplied)
{
    ScopedImage src, out;
    make_pattern(*src, 90, 60, IMG_RGB, 8);
    ASSERT_TRUE(alloc_alpha(*src));
    const size_t n = size_t(90) * 60;
    for (size_t i = 0; i < n; ++i) {
        // Opaque and clear blocks with hard edges, where the kernel's lobes
        // would lift a colour over its alpha.
        const uint8_t alpha = ((i % 90) / 9 + (i / 90) / 7) % 2 ? 255 : 0;
        src->alpha[i] = alpha;
        for (uint8_t *p : {src->plane0, src->plane1, src->plane2})
            p[i] = premultiply(p[i], alpha);
    }
    for (auto [w, h] : {std::pair{31, 20}, {200, 130}}) {
        ASSERT_TRUE(scale_image(*out, *src, w, h, RESAMPLE_SMOOTH));
        ASSERT_NE(out->alpha, nullptr);
        const Plane alpha(out->alpha, out->alpha + size_t(w) * h);
        ScopedImage alone, scaled_alpha;
        ASSERT_TRUE(alloc_image(*alone, 90, 60, IMG_GRAY));
        memcpy(alone->plane0, src->alpha, n);
        alone->valid = YES;
        ASSERT_TRUE(scale_image(*scaled_alpha, *alone, w, h, RESAMPLE_SMOOTH));
        EXPECT_TRUE(plane_bytes(*scaled_alpha, 0) == alpha) << "alpha is resampled as a plane of its own";
        bool lifted = false;
        for (size_t i = 0; i < size_t(w) * h; ++i)
            for (const uint8_t *p : {out->plane0, out->plane1, out->plane2})
                lifted |= p[i] > out->alpha[i];
        EXPECT_FALSE(lifted) << w << "x" << h;
    }
}

TEST(SmoothResize, RefusesUnusableSizes)
{
    RowScaler scaler;
    EXPECT_FALSE(scaler.setup(0, 5, 5, 5, RESAMPLE_SMOOTH));
    EXPECT_FALSE(scaler.setup(5, 5, 5, 0, RESAMPLE_SMOOTH));
}

} // namespace
