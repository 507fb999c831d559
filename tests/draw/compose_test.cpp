/*
 * Checks how rectangles are cut to a source and a destination picture, and how pixels are then
 * copied or blended through a mask. The first test takes the cutting alone, as plain numbers; the
 * copy and blend tests then expect pixels to land by the same rules. Blend results are compared
 * with a small integer model or with hand-worked values, and one test ties blending to copying
 * through an all-255 mask. Pictures are filled and marked valid before use, because an invalid
 * source is refused, while a destination need only be allocated.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "draw/compose.h"
#include "test_support.h"

namespace {

// Source corner, destination corner and the size they share, in the order in which clip_rects
// takes them. Equality covers all six values, so a cut that fixes the size but forgets to move one
// corner still fails.
struct Rect {
    int sx, sy, dx, dy, w, h;
    bool operator==(const Rect &o) const
    {
        return sx == o.sx && sy == o.sy && dx == o.dx && dy == o.dy && w == o.w && h == o.h;
    }
};

// Lets a failed comparison print the six values, and lets a rectangle be streamed into the failure
// message. It stands in the same namespace as Rect so that gtest finds it by argument-dependent
// lookup.
std::ostream &operator<<(std::ostream &os, const Rect &r)
{
    return os << "sx=" << r.sx << " sy=" << r.sy << " dx=" << r.dx << " dy=" << r.dy
              << " w=" << r.w << " h=" << r.h;
}

// The expected blend, worked out apart from the tested code. Mask 0 gives d and mask 255 gives s
// exactly. With d = 20, s = 10, m = 254 the product is -2540, which divided by 255 gives -9, so
// the result is 11; rounding down would give 10.
int blend_value(int d, int s, int m)
{
    // C++ integer division truncates toward zero, for negative products too.
    return d + (s - d) * m / 255;
}

} // namespace

TEST(ClipRects, CutsToBothPictures)
{
    // Each case holds the source size, the destination size, the rectangle asked for and the one
    // expected. Where both left edges cut, the larger loss decides: sx = -3 and dx = -2 drop three
    // columns, so sx becomes 0, dx becomes 1 and the width 7. Refused cases leave the last
    // rectangle empty.
    struct {
        int sw, sh, dw, dh;
        Rect in;
        bool kept;
        Rect out;
    } cases[] = {
        // Left of the source: columns dropped, landing moves right.
        {20, 20, 20, 20, {-3, 0, 0, 0, 10, 5}, true, {0, 0, 3, 0, 7, 5}},
        // Left of the destination.
        {20, 20, 20, 20, {0, 0, -2, 0, 10, 5}, true, {2, 0, 0, 0, 8, 5}},
        // Past the source's right edge.
        {7, 20, 20, 20, {5, 0, 0, 0, 4, 5}, true, {5, 0, 0, 0, 2, 5}},
        // Past the destination's right edge, and exactly up to it.
        {20, 20, 12, 20, {0, 0, 9, 0, 10, 5}, true, {0, 0, 9, 0, 3, 5}},
        {20, 20, 12, 20, {0, 0, 2, 0, 10, 5}, true, {0, 0, 2, 0, 10, 5}},
        // Both left edges at once.
        {20, 20, 20, 20, {-3, 0, -2, 0, 10, 5}, true, {0, 0, 1, 0, 7, 5}},
        // The same rules vertically.
        {20, 8, 20, 20, {0, -4, 0, 1, 5, 10}, true, {0, 0, 0, 5, 5, 6}},
        {20, 20, 20, 6, {0, 3, 0, -2, 5, 10}, true, {0, 5, 0, 0, 5, 6}},
        // Nothing left.
        {20, 20, 12, 20, {0, 0, 12, 0, 4, 4}, false, {}},
        {20, 20, 20, 20, {-10, 0, 0, 0, 10, 4}, false, {}},
        {20, 20, 20, 20, {0, 0, 0, -4, 5, 4}, false, {}},
        {7, 20, 20, 20, {7, 0, 0, 0, 3, 4}, false, {}},
        // Values whose sums pass the int range are judged, not wrapped.
        {20, 20, 20, 20, {INT_MAX - 1, 0, 0, 0, 5, 4}, false, {}},
        {20, 20, 20, 20, {-5, 0, INT_MAX, 0, 10, 4}, false, {}},
        {20, 20, 20, 20, {0, 0, 0, INT_MAX - 2, 4, INT_MAX}, false, {}},
    };
    for (const auto &c : cases) {
        // clip_rects changes its last six arguments in place, so it works on a copy and the
        // failure message can still show the request.
        Rect r = c.in;
        int result = clip_rects(c.sw, c.sh, c.dw, c.dh, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
        EXPECT_EQ(result != 0, c.kept) << c.in;
        // The numbers are compared only when a rectangle remains; what the six values hold after a
        // refusal is not fixed here.
        if (c.kept && result) {
            EXPECT_EQ(r, c.out) << c.in;
        }
    }
}

TEST(CopyImageRect, CopiesTheClippedRectangle)
{
    ScopedImage src, dst;
    make_pattern(*src, 5, 5, IMG_RGB, 3);
    fill_image(*dst, 20, 20, IMG_RGB, 0);
    // The source has only 5 x 5 of the 10 x 10 pixels asked for, so columns and rows 2 to 6 of the
    // destination change and the rest must stay 0.
    EXPECT_TRUE(copy_image_rect(*dst, *src, 0, 0, 10, 10, 2, 2));
    uint8_t *sp[3] = {src->plane0, src->plane1, src->plane2};
    uint8_t *dp[3] = {dst->plane0, dst->plane1, dst->plane2};
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                bool inside = x >= 2 && x <= 6 && y >= 2 && y <= 6;
                // The two pictures have different row lengths, 5 and 20, so a copy that used one
                // stride for both would fail from the second row on.
                uint8_t expected = inside ? sp[k][(y - 2) * 5 + (x - 2)] : 0;
                ASSERT_EQ(dp[k][y * 20 + x], expected) << "plane " << k << " (" << x << "," << y << ")";
            }
}

TEST(CopyImageRect, SourceOffsetAndCutAtTheDestination)
{
    ScopedImage src, dst;
    make_pattern(*src, 9, 6, IMG_GRAY, 5);
    fill_image(*dst, 4, 3, IMG_GRAY, 7);
    // Source (3, 2) lands at (-1, 1): column 3 is dropped, the rest cut at
    // the destination's right and lower edges.
    EXPECT_TRUE(copy_image_rect(*dst, *src, 3, 2, 8, 8, -1, 1));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // Undoing the shift, destination (x, y) comes from source (x + 4, y + 1): pixel (0, 1)
            // is source (4, 2), at index 2 * 9 + 4 = 22. Row 0 lies above the landing place and
            // keeps its 7.
            uint8_t expected = y >= 1 ? src->plane0[(y + 1) * 9 + (x + 4)] : 7;
            EXPECT_EQ(dst->plane0[y * 4 + x], expected) << x << "," << y;
        }
}

TEST(CopyImageRect, NothingInsideIsDone)
{
    ScopedImage src, dst;
    make_pattern(*src, 5, 5, IMG_GRAY, 1);
    fill_image(*dst, 8, 8, IMG_GRAY, 3);
    // The first call lands just past the destination's right edge, the second starts just past the
    // source's. An empty overlap counts as success, unlike a requested size of 0, which
    // ComposeRefusals expects to fail.
    EXPECT_TRUE(copy_image_rect(*dst, *src, 0, 0, 5, 5, 8, 0));
    EXPECT_TRUE(copy_image_rect(*dst, *src, 5, 0, 5, 5, 0, 0));
    EXPECT_EQ(plane_bytes(*dst, 0), Bytes(64, 3));
}

TEST(CopyImageRect, PaletteIsLeftAlone)
{
    ScopedImage src, dst;
    make_pattern(*src, 4, 4, IMG_PAL, 2);
    make_pattern(*dst, 4, 4, IMG_PAL, 9);
    // Only indices are copied, so afterwards they are looked up in the destination's own palette.
    // A caller who wants the same colours has to match the palettes as well.
    const Bytes palette(dst->palette, dst->palette + 768);
    EXPECT_TRUE(copy_image_rect(*dst, *src, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(plane_bytes(*dst, 0), plane_bytes(*src, 0));
    EXPECT_EQ(Bytes(dst->palette, dst->palette + 768), palette);
}

TEST(ComposeRefusals, NothingChanges)
{
    ScopedImage rgb, gray, pal, pal2, dst;
    make_pattern(*rgb, 6, 6, IMG_RGB, 1);
    make_pattern(*gray, 6, 6, IMG_GRAY, 2);
    make_pattern(*pal, 6, 6, IMG_PAL, 3);
    make_pattern(*pal2, 6, 6, IMG_PAL, 4);
    make_pattern(*dst, 6, 6, IMG_RGB, 5);
    // One byte for each pixel of the 6 x 6 destination. The value is neither 0 nor 255, so a blend
    // that wrongly went ahead would alter pixels.
    const Bytes mask(36, 200);
    const auto before = planes_of(*dst);
    const auto pal_before = planes_of(*pal2);

    EXPECT_FALSE(copy_image_rect(*dst, *rgb, 0, 0, 0, 4, 0, 0));
    EXPECT_FALSE(copy_image_rect(*dst, *rgb, 0, 0, 4, 0, 0, 0));
    EXPECT_FALSE(copy_image_rect(*dst, *gray, 0, 0, 4, 4, 0, 0));
    EXPECT_FALSE(blend_image_rect(*dst, *rgb, mask.data(), 0, 0, 0, 4, 0, 0));
    EXPECT_FALSE(blend_image_rect(*dst, *rgb, mask.data(), 0, 0, 4, -1, 0, 0));
    EXPECT_FALSE(blend_image_rect(*dst, *gray, mask.data(), 0, 0, 4, 4, 0, 0));
    // Both pictures have the same type here, yet blending is refused: a number between two palette
    // indices is not a colour between their two colours.
    EXPECT_FALSE(blend_image_rect(*pal2, *pal, mask.data(), 0, 0, 4, 4, 0, 0));

    // The flag is set back afterwards so that the next two refusals can come only from the
    // destination.
    rgb->valid = 0;
    EXPECT_FALSE(copy_image_rect(*dst, *rgb, 0, 0, 4, 4, 0, 0));
    EXPECT_FALSE(blend_image_rect(*dst, *rgb, mask.data(), 0, 0, 4, 4, 0, 0));
    rgb->valid = YES;

    // Because the buffers are shared, a write through this record would show up in the comparison
    // of dst below. The record must not be passed to free_image, as the planes belong to dst.
    PlanarImage closed = *dst; // the same buffers, but not marked allocated
    closed.allocated = 0;
    EXPECT_FALSE(copy_image_rect(closed, *rgb, 0, 0, 4, 4, 0, 0));
    EXPECT_FALSE(blend_image_rect(closed, *rgb, mask.data(), 0, 0, 4, 4, 0, 0));

    EXPECT_EQ(planes_of(*dst), before);
    EXPECT_EQ(planes_of(*pal2), pal_before);

    // A destination that is allocated but not yet valid is fine.
    dst->valid = 0;
    EXPECT_TRUE(copy_image_rect(*dst, *rgb, 0, 0, 4, 4, 0, 0));
}

TEST(BlendImageRect, WorkedValuesBothWays)
{
    // The change is cut toward zero, so the result stays on the side of D in both directions: 0 to
    // 255 at mask 128 gives 128, and 255 to 0 gives 255 - 128 = 127. At mask 1 a difference of 100
    // gives 100 / 255 = 0 and nothing moves.
    struct {
        int d, s, m, result;
    } cases[] = {
        {20, 10, 254, 11}, {10, 20, 254, 19}, {0, 100, 128, 50},   {100, 0, 128, 50},
        {0, 255, 128, 128}, {255, 0, 128, 127}, {100, 200, 1, 100}, {200, 100, 1, 200},
        {37, 211, 0, 37},   {211, 37, 255, 37},
    };
    for (const auto &c : cases) {
        ScopedImage dst, src;
        fill_image(*dst, 1, 1, IMG_GRAY, uint8_t(c.d));
        fill_image(*src, 1, 1, IMG_GRAY, uint8_t(c.s));
        const uint8_t m = uint8_t(c.m);
        EXPECT_TRUE(blend_image_rect(*dst, *src, &m, 0, 0, 1, 1, 0, 0));
        EXPECT_EQ(dst->plane0[0], c.result) << "D=" << c.d << " S=" << c.s << " M=" << c.m;
    }
}

TEST(BlendImageRect, EveryCombinationOfBytes)
{
    // All 256^3 (D, S, M): destination column x holds D = x, source row y
    // holds S = y, and one mask value per call.
    ScopedImage dst, src;
    ASSERT_TRUE(alloc_image(*dst, 256, 256, IMG_GRAY));
    // alloc_image leaves a new record not valid, so pictures filled by hand have to be marked.
    dst->valid = YES;
    ASSERT_TRUE(alloc_image(*src, 256, 256, IMG_GRAY));
    src->valid = YES;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            src->plane0[y * 256 + x] = uint8_t(y);
    Bytes mask(256 * 256);
    for (int m = 0; m < 256; ++m) {
        // The destination is both input and output, so its columns are written afresh for each
        // mask value.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                dst->plane0[y * 256 + x] = uint8_t(x);
        std::fill(mask.begin(), mask.end(), uint8_t(m));
        ASSERT_TRUE(blend_image_rect(*dst, *src, mask.data(), 0, 0, 256, 256, 0, 0));
        // An ASSERT stops at the first wrong byte; with about 16.7 million comparisons, an EXPECT
        // could flood the output.
        for (int s = 0; s < 256; ++s)
            for (int d = 0; d < 256; ++d)
                ASSERT_EQ(dst->plane0[s * 256 + d], blend_value(d, s, m))
                    << "D=" << d << " S=" << s << " M=" << m;
    }
}

TEST(BlendImageRect, MaskIsReadAtDestinationPositions)
{
    ScopedImage dst, src;
    fill_image(*dst, 6, 4, IMG_GRAY, 0);
    fill_image(*src, 4, 4, IMG_GRAY, 255);
    // The mask has the destination's 6 x 4 layout, and its bytes differ along both axes, so
    // reading it at source positions or from the rectangle's corner gives other numbers. The
    // largest byte is 50 + 150 = 200, so nothing wraps.
    Bytes mask(24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            mask[size_t(y) * 6 + x] = uint8_t(10 * x + 50 * y);
    // sx = -1 drops a column: the rectangle lands on columns 3 and 4.
    EXPECT_TRUE(blend_image_rect(*dst, *src, mask.data(), -1, 0, 3, 2, 2, 1));
    // With D = 0 and S = 255 the result is the mask byte itself.
    const Bytes expected = {0, 0, 0, 0,   0,   0,  //
                            0, 0, 0, 80,  90,  0,  //
                            0, 0, 0, 130, 140, 0,  //
                            0, 0, 0, 0,   0,   0};
    // Pixel (3, 1) shows mask byte 30 + 50 = 80 and pixel (4, 2) shows 40 + 100 = 140. Column 2,
    // where the dropped source column would have landed, stays 0.
    EXPECT_EQ(plane_bytes(*dst, 0), expected);
}

TEST(BlendImageRect, ExtremeMasksMatchNothingAndCopy)
{
    ScopedImage src, blended, copied;
    make_pattern(*src, 7, 5, IMG_RGB, 11);
    make_pattern(*blended, 9, 6, IMG_RGB, 12);
    make_pattern(*copied, 9, 6, IMG_RGB, 12);
    const auto before = planes_of(*blended);

    const Bytes zeros(54, 0), full(54, 255);
    // The cut leaves a 4 x 3 block: sx = -2 moves dx from 3 to 5, where four of the nine columns
    // remain, and dy = -1 moves sy from 1 to 2, where three of the five rows remain.
    EXPECT_TRUE(blend_image_rect(*blended, *src, zeros.data(), -2, 1, 20, 20, 3, -1));
    EXPECT_EQ(planes_of(*blended), before);

    // This relies on the zero mask having changed nothing: both pictures must still hold the same
    // pattern outside the block.
    EXPECT_TRUE(blend_image_rect(*blended, *src, full.data(), -2, 1, 20, 20, 3, -1));
    EXPECT_TRUE(copy_image_rect(*copied, *src, -2, 1, 20, 20, 3, -1));
    EXPECT_EQ(planes_of(*blended), planes_of(*copied));
    // Without this check, a blend and a copy that both did nothing would pass as equal.
    EXPECT_NE(planes_of(*blended), before);
}

TEST(BlendImageRect, EachPlaneThroughTheSameMask)
{
    ScopedImage dst, src;
    ASSERT_TRUE(alloc_image(*dst, 2, 1, IMG_RGB));
    dst->valid = YES;
    ASSERT_TRUE(alloc_image(*src, 2, 1, IMG_RGB));
    src->valid = YES;
    // The values differ from plane to plane, so a blend that paired the wrong planes would miss
    // the expected bytes.
    const uint8_t d[3][2] = {{0, 250}, {100, 100}, {255, 3}};
    const uint8_t s[3][2] = {{200, 10}, {30, 255}, {0, 3}};
    uint8_t *dp[3] = {dst->plane0, dst->plane1, dst->plane2};
    uint8_t *spl[3] = {src->plane0, src->plane1, src->plane2};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 2; ++i) {
            dp[k][i] = d[k][i];
            spl[k][i] = s[k][i];
        }
    const uint8_t mask[2] = {64, 191};
    EXPECT_TRUE(blend_image_rect(*dst, *src, mask, 0, 0, 2, 1, 0, 0));
    // 0 + 200*64/255 = 50; 250 - 240*191/255 = 250 - 179 = 71
    // 100 - 70*64/255 = 100 - 17 = 83; 100 + 155*191/255 = 100 + 116 = 216
    // 255 - 255*64/255 = 191; 3 stays 3
    const uint8_t expected[3][2] = {{50, 71}, {83, 216}, {191, 3}};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(dp[k][i], expected[k][i]) << "plane " << k << " pixel " << i;
}

TEST(BlendImageRect, GreyChangesOnlyTheRectangle)
{
    ScopedImage dst, src;
    fill_image(*dst, 5, 5, IMG_GRAY, 40);
    fill_image(*src, 5, 5, IMG_GRAY, 240);
    const Bytes mask(25, 128);
    EXPECT_TRUE(blend_image_rect(*dst, *src, mask.data(), 0, 0, 2, 3, 1, 1));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 3;
            // Inside the rectangle 200 * 128 / 255 is 25600 / 255 = 100, giving 140; columns 1 and
            // 2 of rows 1 to 3 take it.
            EXPECT_EQ(dst->plane0[y * 5 + x], inside ? 40 + 200 * 128 / 255 : 40) << x << "," << y;
        }
    // A grey record has no second plane, and blending must neither need nor create one.
    EXPECT_EQ(dst->plane1, nullptr);
}
