// Straightforward per-pixel evaluations of the nearest, bilinear and bicubic
// resizes, written from their documented arithmetic, against which the
// table-driven row resampler is checked: by the plane functions, by
// scale_image and fed row by row.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "resample/scale.h"

namespace plane_reference {

using Plane = std::vector<uint8_t>;

// Straightforward per-pixel evaluation of the resampling rules, used to
// check the table-driven resamplers. Every coordinate comes from the 64-bit
// product, every sample is clamped where it is read.
inline int64_t coord(int index, int src_size, int dst_size)
{
    return int64_t(index) * src_size * 256 / dst_size;
}

inline int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

inline Plane ref_nearest(const Plane &s, int sw, int sh, int dw, int dh)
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

inline Plane ref_bilinear(const Plane &s, int sw, int sh, int dw, int dh)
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
inline Poly compose(const Poly &p, double c0, double c1)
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

inline void ref_weights(int t, int w[4])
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

inline Plane ref_bicubic(const Plane &s, int sw, int sh, int dw, int dh)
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

// The reference of a method by its number; RESAMPLE_SMOOTH has its own in
// smooth_test.cpp.
inline Plane ref_method(int method, const Plane &s, int sw, int sh, int dw, int dh)
{
    if (method == RESAMPLE_NEAREST)
        return ref_nearest(s, sw, sh, dw, dh);
    if (method == RESAMPLE_BICUBIC)
        return ref_bicubic(s, sw, sh, dw, dh);
    return ref_bilinear(s, sw, sh, dw, dh);
}

} // namespace plane_reference
