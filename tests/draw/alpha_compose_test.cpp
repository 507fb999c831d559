// Laying a transparent picture over another, and the shadow a transparent
// picture casts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "draw/compose.h"
#include "draw/draw.h"
#include "draw/shadow.h"
#include "test_support.h"

namespace {

// Every premultiplied value s (at most its alpha a) over every destination
// value d: s + (d (255 - a) + 127) / 255, which alpha 255 makes s and alpha 0
// makes d.
TEST(Composite, EveryValueOverEveryValue)
{
    ScopedImage src;
    ASSERT_TRUE(alloc_image(*src, 256, 256, IMG_RGB));
    ASSERT_TRUE(alloc_alpha(*src));
    src->valid = YES;
    for (int a = 0; a < 256; ++a)
        for (int s = 0; s < 256; ++s) {
            const size_t at = size_t(a) * 256 + size_t(s);
            src->alpha[at] = uint8_t(a);
            src->plane0[at] = uint8_t(std::min(s, a));
            src->plane1[at] = uint8_t(a - std::min(s, a));
            src->plane2[at] = uint8_t(s); // above its alpha where s > a: capped
        }
    for (int d = 0; d < 256; ++d) {
        ScopedImage dst;
        fill_image(*dst, 256, 256, IMG_RGB, uint8_t(d));
        ASSERT_TRUE(composite_image_rect(*dst, *src, 0, 0, 256, 256, 0, 0));
        for (int a = 0; a < 256; ++a)
            for (int s = 0; s < 256; ++s) {
                const size_t at = size_t(a) * 256 + size_t(s);
                const int under = (d * (255 - a) + 127) / 255;
                ASSERT_EQ(dst->plane0[at], std::min(s, a) + under) << s << " over " << d << " at " << a;
                ASSERT_EQ(dst->plane1[at], a - std::min(s, a) + under) << s << " over " << d << " at " << a;
                ASSERT_EQ(dst->plane2[at], std::min(255, s + under)) << s << " over " << d << " at " << a;
                if (a == 255) {
                    ASSERT_EQ(dst->plane0[at], s);
                }
                if (a == 0) {
                    ASSERT_EQ(dst->plane0[at], d);
                }
            }
    }
}

TEST(Composite, ClipsLikeACopyAndCopiesAnOpaqueSource)
{
    ScopedImage src, with_alpha, a, b;
    make_pattern(*src, 9, 7, IMG_RGB, 2);
    make_pattern(*with_alpha, 9, 7, IMG_RGB, 2);
    ASSERT_TRUE(alloc_alpha(*with_alpha));
    memset(with_alpha->alpha, 255, 63);
    // Partly outside on every side: the same pixels as copy_image_rect.
    make_pattern(*a, 6, 5, IMG_RGB, 8);
    make_pattern(*b, 6, 5, IMG_RGB, 8);
    ASSERT_TRUE(copy_image_rect(*a, *src, 1, 2, 8, 6, -2, -1));
    ASSERT_TRUE(composite_image_rect(*b, *with_alpha, 1, 2, 8, 6, -2, -1));
    EXPECT_EQ(planes_of(*b), planes_of(*a));
    ScopedImage c;
    make_pattern(*c, 6, 5, IMG_RGB, 8);
    ASSERT_TRUE(composite_image_rect(*c, *src, 1, 2, 8, 6, -2, -1));
    EXPECT_EQ(planes_of(*c), planes_of(*a));
    // Nothing inside: success, nothing changed; another type: refused.
    ASSERT_TRUE(composite_image_rect(*c, *with_alpha, 0, 0, 3, 3, 6, 0));
    EXPECT_EQ(planes_of(*c), planes_of(*a));
    ScopedImage grey;
    make_pattern(*grey, 6, 5, IMG_GRAY);
    EXPECT_FALSE(composite_image_rect(*grey, *with_alpha, 0, 0, 3, 3, 0, 0));
}

class AlphaShadow : public DrawingStateTest {};

// A picture opaque over a rectangle casts draw_shadow's shadow of that
// rectangle (whose second corner is inclusive); a transparent one none.
TEST_F(AlphaShadow, ShapedByAlpha)
{
    ScopedImage picture;
    make_pattern(*picture, 30, 20, IMG_RGB, 4);
    ASSERT_TRUE(alloc_alpha(*picture));
    for (int y = 4; y < 4 + 9; ++y)
        memset(picture->alpha + y * 30 + 5, 255, 12);
    set_pen_color(20, 40, 60);
    for (int offset : {3, -7}) {
        SCOPED_TRACE(offset);
        ScopedImage shaped, boxed;
        make_pattern(*shaped, 50, 40, IMG_RGB, 6);
        make_pattern(*boxed, 50, 40, IMG_RGB, 6);
        ASSERT_TRUE(draw_alpha_shadow(*shaped, *picture, 0, 0, 30, 20, 10 + offset, 8 + offset, 5));
        ASSERT_TRUE(draw_shadow(*boxed, 15 + offset, 12 + offset, 11, 8, 5));
        EXPECT_EQ(planes_of(*shaped), planes_of(*boxed));
        EXPECT_EQ(pen_red, 20);
        EXPECT_EQ(pen_blue, 60);
    }
    memset(picture->alpha, 0, 600);
    ScopedImage none, before;
    make_pattern(*none, 50, 40, IMG_RGB, 6);
    make_pattern(*before, 50, 40, IMG_RGB, 6);
    ASSERT_TRUE(draw_alpha_shadow(*none, *picture, 0, 0, 30, 20, 13, 11, 5));
    EXPECT_EQ(planes_of(*none), planes_of(*before));
    ScopedImage opaque;
    make_pattern(*opaque, 30, 20, IMG_RGB, 4);
    EXPECT_FALSE(draw_alpha_shadow(*none, *opaque, 0, 0, 30, 20, 13, 11, 5));
    set_pen_color(255, 255, 255);
}

} // namespace
