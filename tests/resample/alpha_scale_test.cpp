// Resampling a transparent picture: its alpha plane goes through the same
// resampler as its colours, and the colours stay premultiplied.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "resample/scale.h"
#include "test_support.h"

namespace {

using Resampler = void (*)(const uint8_t *, int, int, uint8_t *, int, int);

// A picture with hard alpha edges (where bicubic overshoots) and soft ones,
// colours premultiplied.
void make_transparent(PlanarImage &img, int w, int h)
{
    make_pattern(img, w, h, IMG_RGB, 3);
    ASSERT_TRUE(alloc_alpha(img));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y) * w + x;
            const int a = (x / 3 + y / 2) % 3 == 0 ? 0 : (x + y) % 5 == 0 ? 255 : (x * 37 + y * 11) & 255;
            img.alpha[at] = uint8_t(a);
            for (uint8_t *p : {img.plane0, img.plane1, img.plane2})
                p[at] = uint8_t((p[at] * a + 127) / 255);
        }
}

Bytes resampled(Resampler f, const uint8_t *plane, int sw, int sh, int dw, int dh)
{
    Bytes out(size_t(dw) * dh);
    f(plane, sw, sh, out.data(), dw, dh);
    return out;
}

TEST(AlphaScale, AlphaTakesTheColoursMethodAndColoursStayBelowIt)
{
    ScopedImage src;
    make_transparent(*src, 29, 17);
    struct Case { int method; Resampler f; } cases[] = {
        {RESAMPLE_NEAREST, scale_plane_nearest},
        {RESAMPLE_BILINEAR, scale_plane_bilinear},
        {RESAMPLE_BICUBIC, scale_plane_bicubic},
    };
    for (const Case &c : cases) {
        for (auto size : {std::pair<int, int>{61, 40}, {11, 7}}) {
            SCOPED_TRACE(testing::Message() << "method " << c.method << " to " << size.first << "x" << size.second);
            const int dw = size.first, dh = size.second;
            ScopedImage dst;
            ASSERT_TRUE(scale_image(*dst, *src, dw, dh, c.method));
            ASSERT_NE(dst->alpha, nullptr);
            const Bytes alpha = resampled(c.f, src->alpha, 29, 17, dw, dh);
            EXPECT_EQ(Bytes(dst->alpha, dst->alpha + alpha.size()), alpha);
            bool cut = false;
            for (int p = 0; p < 3; ++p) {
                const Bytes colour = resampled(c.f, p == 0 ? src->plane0 : p == 1 ? src->plane1 : src->plane2,
                                               29, 17, dw, dh);
                const Bytes got = plane_bytes(*dst, p);
                for (size_t i = 0; i < got.size(); ++i) {
                    // Each colour is its own resample, cut to the alpha.
                    ASSERT_EQ(got[i], std::min(colour[i], alpha[i])) << "plane " << p << " at " << i;
                    cut = cut || colour[i] > alpha[i];
                }
            }
            // Only bicubic's negative lobes push a colour above its alpha.
            if (c.method != RESAMPLE_BICUBIC) {
                EXPECT_FALSE(cut);
            } else if (dw > 29) {
                EXPECT_TRUE(cut) << "the picture should make bicubic overshoot";
            }
        }
    }
}

TEST(AlphaScale, OpaquePicturesGetNoAlphaAndAReusedRecordLosesItsOwn)
{
    ScopedImage transparent, opaque, dst;
    make_transparent(*transparent, 12, 9);
    make_pattern(*opaque, 12, 9, IMG_RGB, 3);
    ASSERT_TRUE(scale_image(*dst, *transparent, 20, 15, RESAMPLE_BICUBIC));
    ASSERT_NE(dst->alpha, nullptr);
    // The same record, the same size: the opaque result has no alpha plane.
    ASSERT_TRUE(scale_image(*dst, *opaque, 20, 15, RESAMPLE_BICUBIC));
    EXPECT_EQ(dst->alpha, nullptr);
    ScopedImage fresh;
    ASSERT_TRUE(scale_image(*fresh, *opaque, 20, 15, RESAMPLE_BICUBIC));
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(plane_bytes(*dst, p), plane_bytes(*fresh, p));
}

} // namespace
