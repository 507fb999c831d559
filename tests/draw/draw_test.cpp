/*
 * Checks the pen and drawing mode, the lookup of the nearest grey or palette index, and the
 * drawing of pixels, lines and rectangles. Pen and mode are shared state: the setters change them
 * and later drawing calls read them, so a test that needs particular values sets them before it
 * draws. Single pixels are checked first and then serve as the reference for filled rectangles.
 * DRAW_XOR is also used as a probe, because a pixel drawn twice goes back to its old value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "draw/draw.h"
#include "test_support.h"

namespace {

using Point = std::pair<int, int>;
using Points = std::set<Point>;

// Several tests draw without setting a pen and expect bytes of 255, and the pen test expects
// refused components to stay at 255. The base fixture therefore has to start each test with such a
// pen, and with a mode that writes 255 over 0.
class Drawing : public DrawingStateTest {};

// A fresh plane is zeroed by alloc_image, so any byte that is not 0 later was drawn. ASSERT needs
// a void function, and a failure leaves only this helper, not the calling test.
void zero_image(ScopedImage &img, int w, int h, int type)
{
    ASSERT_TRUE(alloc_image(*img, w, h, type));
    img->valid = YES;
}

// The pixels of plane0 that are not 0.
Points lit(const PlanarImage &img, int ox = 0, int oy = 0)
{
    // Subtracting the origin lets callers name points left of or above 0 although they were drawn
    // inside the picture.
    Points p;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (img.plane0[size_t(y) * img.width + x])
                p.insert({x - ox, y - oy});
    return p;
}

// Draws the line shifted by (8, 8) into a 24 x 24 zero plane with pen 1 in
// DRAW_XOR, and returns the pixels set, shifted back. A point plotted twice
// would cancel and go missing.
Points line_points(int x1, int y1, int x2, int y2)
{
    // With the shift, coordinates from -8 to 15 fit on the plane; a point beyond that would be
    // missing from the result. Pen 1 and DRAW_XOR stay set on return, so a caller that draws
    // afterwards has to choose its own.
    ScopedImage img;
    EXPECT_TRUE(alloc_image(*img, 24, 24, IMG_GRAY));
    set_pen_color(1, 0, 0);
    set_draw_mode(DRAW_XOR);
    draw_line(*img, x1 + 8, y1 + 8, x2 + 8, y2 + 8);
    for (uint8_t b : plane_bytes(*img, 0))
        EXPECT_LE(b, 1);
    return lit(*img, 8, 8);
}

} // namespace

TEST_F(Drawing, PenComponentsAreJudgedOneByOne)
{
    // 300 and -1 are refused and leave red and blue at their starting 255, while green still takes
    // the 10 in the same call.
    set_pen_color(300, 10, -1);
    EXPECT_EQ(pen_red, 255);
    EXPECT_EQ(pen_green, 10);
    EXPECT_EQ(pen_blue, 255);
    // Both ends of the range, 0 and 255, are accepted; 256 is the first value too large, so green
    // keeps the 10 from the call before.
    set_pen_color(0, 256, 255);
    EXPECT_EQ(pen_red, 0);
    EXPECT_EQ(pen_green, 10);
    EXPECT_EQ(pen_blue, 255);
}

TEST_F(Drawing, ModeOutOfRangeIsIgnored)
{
    // A known mode is set first, so that the refused calls have something to leave in place. The
    // accepted call at the end shows that a refusal does not block later changes.
    set_draw_mode(DRAW_OR);
    set_draw_mode(4);
    EXPECT_EQ(draw_mode, DRAW_OR);
    set_draw_mode(-1);
    EXPECT_EQ(draw_mode, DRAW_OR);
    set_draw_mode(DRAW_AND);
    EXPECT_EQ(draw_mode, DRAW_AND);
}

TEST_F(Drawing, NearestColorIndexForGrey)
{
    ScopedImage img;
    zero_image(img, 1, 1, IMG_GRAY);
    // Green weighs most and blue least. The three pure colours give 76 + 150 + 27 = 253 while
    // white gives 255, so a grey cannot be found by adding up the results of single components.
    struct {
        int r, g, b, grey;
    } cases[] = {{255, 255, 255, 255}, {255, 0, 0, 76},    {0, 255, 0, 150},
                 {0, 0, 255, 27},      {128, 128, 128, 128}, {0, 0, 0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(nearest_color_index(*img, c.r, c.g, c.b), c.grey) << c.r << "," << c.g << "," << c.b;
}

TEST_F(Drawing, NearestColorIndexForPalette)
{
    ScopedImage img;
    zero_image(img, 1, 1, IMG_PAL);
    // An all-black palette: entry 0 is never beaten.
    EXPECT_EQ(nearest_color_index(*img, 0, 0, 0), 0);
    EXPECT_EQ(nearest_color_index(*img, 200, 10, 99), 0);

    // Entry i becomes (i, 255 - i, 7), so neighbouring entries differ by one step in red and one
    // in green, and a slightly wrong distance picks another index.
    for (int i = 0; i < 256; ++i) {
        img->palette[3 * i] = uint8_t(i);
        img->palette[3 * i + 1] = uint8_t(255 - i);
        img->palette[3 * i + 2] = 7;
    }
    const uint8_t exact[3] = {40, 50, 60};
    // Entry 9 is written before entry 5, so the expected 5 depends on the order of the search and
    // not on the order of writing.
    for (int e : {9, 5})
        for (int k = 0; k < 3; ++k)
            img->palette[3 * e + k] = exact[k];
    // Entries 5 and 9 both match exactly; the lower one wins.
    EXPECT_EQ(nearest_color_index(*img, 40, 50, 60), 5);
    // Nearest, not exact: entry 41 (41, 214, 7) and entry 42 (42, 213, 7) are
    // both at distance 1 from (41, 213, 7); the first one found stays.
    EXPECT_EQ(nearest_color_index(*img, 41, 213, 7), 41);
    // Entry 100 is (100, 155, 7) and misses by one in blue; entries 99 and 101 miss by one in all
    // three components.
    EXPECT_EQ(nearest_color_index(*img, 100, 155, 8), 100);
}

TEST_F(Drawing, NearestColorIndexForRgbIsMinusOne)
{
    ScopedImage img;
    zero_image(img, 1, 1, IMG_RGB);
    // A true-colour record has no palette to point into. Callers must test for -1 before they use
    // the result as an index or a pen value.
    EXPECT_EQ(nearest_color_index(*img, 10, 20, 30), -1);
}

TEST_F(Drawing, PutPixelOutsideChangesNothing)
{
    ScopedImage img;
    zero_image(img, 4, 3, IMG_RGB);
    // Each point is one step outside a different edge. A check of the plane index alone would not
    // do: (4, 0) would be index 4, the first pixel of row 1, and (-1, 2) would be index 7, the
    // last pixel of that row.
    for (Point p : {Point{4, 0}, Point{0, -1}, Point{-1, 2}, Point{3, 3}})
        put_pixel(*img, p.first, p.second);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(plane_bytes(*img, k), Bytes(12, 0));
    // The last pixel, index 2 * 4 + 3 = 11, must still be drawn; otherwise a function that never
    // draws would pass.
    put_pixel(*img, 3, 2);
    EXPECT_EQ(img->plane0[11], 255);
}

TEST_F(Drawing, PutPixelCombinesUnderEachMode)
{
    ScopedImage img;
    zero_image(img, 2, 1, IMG_RGB);
    img->plane0[1] = 0xF0;
    img->plane1[1] = 0x3C;
    img->plane2[1] = 0x0F;
    set_pen_color(0xAA, 0x55, 0xFF);
    struct {
        int mode;
        uint8_t r, g, b;
    } cases[] = {
        {DRAW_COPY, 0xAA, 0x55, 0xFF},
        {DRAW_XOR, 0xF0 ^ 0xAA, 0x3C ^ 0x55, 0x0F ^ 0xFF},
        {DRAW_AND, 0xF0 & 0xAA, 0x3C & 0x55, 0x0F & 0xFF},
        {DRAW_OR, 0xF0 | 0xAA, 0x3C | 0x55, 0x0F | 0xFF},
    };
    for (const auto &c : cases) {
        // Each mode starts from the same bytes, since the call before has overwritten them. For
        // red, 0xF0 with pen 0xAA gives 0x5A under XOR, 0xA0 under AND and 0xFA under OR. Pixel 0
        // stays 0 as a watch on the neighbour.
        img->plane0[1] = 0xF0;
        img->plane1[1] = 0x3C;
        img->plane2[1] = 0x0F;
        set_draw_mode(c.mode);
        put_pixel(*img, 1, 0);
        EXPECT_EQ(img->plane0[1], c.r) << "mode " << c.mode;
        EXPECT_EQ(img->plane1[1], c.g) << "mode " << c.mode;
        EXPECT_EQ(img->plane2[1], c.b) << "mode " << c.mode;
        EXPECT_EQ(img->plane0[0], 0);
    }
}

TEST_F(Drawing, XorTwiceRestoresThePixel)
{
    ScopedImage img;
    make_pattern(*img, 3, 3, IMG_RGB, 4);
    const Bytes before[3] = {plane_bytes(*img, 0), plane_bytes(*img, 1), plane_bytes(*img, 2)};
    set_pen_color(0x5C, 0x13, 0xE7);
    set_draw_mode(DRAW_XOR);
    put_pixel(*img, 1, 2);
    // Proves that the first call changed something, so the restored planes are not just the result
    // of two calls that did nothing.
    EXPECT_NE(plane_bytes(*img, 0), before[0]);
    put_pixel(*img, 1, 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(plane_bytes(*img, k), before[k]);
}

TEST_F(Drawing, OnePlaneTypesTakePenRedOnly)
{
    for (int type : {IMG_GRAY, IMG_PAL}) {
        ScopedImage img;
        zero_image(img, 3, 2, type);
        // For a palette picture the red component serves as the index and is not matched to a
        // colour; the 1 and 2 must not turn up anywhere.
        set_pen_color(77, 1, 2);
        put_pixel(*img, 2, 1);
        // Both corners are inclusive, so equal corners fill one pixel, here index 0; the pixel
        // drawn before it is index 1 * 3 + 2 = 5.
        draw_rect(*img, 0, 0, 0, 0, YES);
        EXPECT_EQ(plane_bytes(*img, 0), (Bytes{77, 0, 0, 0, 0, 77}));
        EXPECT_EQ(img->plane1, nullptr);
        if (type == IMG_PAL) {
            EXPECT_EQ(Bytes(img->palette, img->palette + 768), Bytes(768, 0));
        }
    }
}

TEST_F(Drawing, LinePixelsFollowTheBresenhamWalk)
{
    // For (0, 0) to (2, 1), e starts at 2 * 1 - 2 = 0, so the first step already goes down to (1,
    // 1); e then drops to -2 and the second step stays level. Walked from the other end, the same
    // tie would give (1, 0), so the exchanged case passes only if the walk's direction does not
    // depend on the order of the ends.
    struct {
        int x1, y1, x2, y2;
        Points expected;
    } cases[] = {
        {0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},  // e = 0 takes the minor step
        {2, 1, 0, 0, {{0, 0}, {1, 1}, {2, 1}}},  // ends exchanged: the same pixels
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {0, 0, -3, 1, {{-3, 1}, {-2, 1}, {-1, 0}, {0, 0}}},  // the walk starts at x = -3
        {0, 0, 1, 2, {{0, 0}, {1, 1}, {1, 2}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {1, 3, 0, 0, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {3, -2, 3, -2, {{3, -2}}},                           // a single point
        {0, 0, 3, -3, {{0, 0}, {1, -1}, {2, -2}, {3, -3}}},  // exact diagonal
        {0, 0, -2, 5, {{0, 0}, {0, 1}, {-1, 2}, {-1, 3}, {-2, 4}, {-2, 5}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(line_points(c.x1, c.y1, c.x2, c.y2), c.expected)
            << "(" << c.x1 << "," << c.y1 << ") to (" << c.x2 << "," << c.y2 << ")";
}

TEST_F(Drawing, LinePointsOutsideAreSkippedOneByOne)
{
    ScopedImage img;
    zero_image(img, 3, 2, IMG_GRAY);
    // Of the eleven points, x = 0 to 2 are inside. The second row must stay 0, since x = 3 to 5
    // would fall there if only the index were checked.
    draw_line(*img, -5, 0, 5, 0);
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{255, 255, 255, 0, 0, 0}));
    // A steep line that enters the picture late and leaves it early.
    ScopedImage tall;
    zero_image(tall, 2, 3, IMG_GRAY);
    // Here e starts at 2 - 10 = -8 and grows by 2, so x moves on the fifth step, at y = 1, and the
    // pixels inside are (0, 0), (1, 1) and (1, 2). Cutting the line to the picture before walking
    // it could move that step.
    draw_line(*tall, 0, -4, 1, 6); // dy = 10, dx = 1
    Points inside;
    // The reference is the same line drawn on a plane large enough to hold all of it, then cut to
    // the 2 x 3 picture point by point.
    for (Point p : line_points(0, -4, 1, 6))
        if (p.first >= 0 && p.first < 2 && p.second >= 0 && p.second < 3)
            inside.insert(p);
    set_pen_color(255, 255, 255);
    set_draw_mode(DRAW_COPY);
    EXPECT_EQ(lit(*tall), inside);
}

TEST_F(Drawing, FilledRectangleIncludesBothCorners)
{
    ScopedImage img;
    zero_image(img, 8, 8, IMG_GRAY);
    draw_rect(*img, 2, 3, 4, 5, YES);
    Points expected;
    for (int y = 3; y <= 5; ++y)
        for (int x = 2; x <= 4; ++x)
            expected.insert({x, y});
    EXPECT_EQ(lit(*img), expected);
}

TEST_F(Drawing, WholeImageFillsEitherWay)
{
    // With shrink 0 the second corner (5, 4) is one past the last pixel and gets cut; with shrink
    // 1 it is the last pixel itself. Both fill all 20 pixels.
    for (int shrink : {0, 1}) {
        ScopedImage img;
        zero_image(img, 5, 4, IMG_RGB);
        set_pen_color(9, 8, 7);
        draw_rect(*img, 0, 0, 5 - shrink, 4 - shrink, YES);
        EXPECT_EQ(plane_bytes(*img, 0), Bytes(20, 9));
        EXPECT_EQ(plane_bytes(*img, 1), Bytes(20, 8));
        EXPECT_EQ(plane_bytes(*img, 2), Bytes(20, 7));
    }
}

TEST_F(Drawing, FilledRectangleCombinesUnderEachMode)
{
    // Row by row the fill must give what a pixel at a time gives.
    for (int mode : {DRAW_XOR, DRAW_AND, DRAW_OR}) {
        ScopedImage img, ref;
        make_pattern(*img, 9, 7, IMG_RGB, 6);
        make_pattern(*ref, 9, 7, IMG_RGB, 6);
        set_pen_color(0x96, 0x3A, 0xC5);
        set_draw_mode(mode);
        // The rectangle overhangs on the left and below, leaving columns 0 to 6 of rows 1 to 6.
        // Row 0 and columns 7 and 8 must keep the pattern.
        draw_rect(*img, -2, 1, 6, 20, YES);
        for (int y = 1; y < 7; ++y)
            for (int x = 0; x <= 6; ++x)
                put_pixel(*ref, x, y);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(plane_bytes(*img, k), plane_bytes(*ref, k)) << "mode " << mode << " plane " << k;
    }
}

TEST_F(Drawing, OutlineCutSidesRunAlongTheEdge)
{
    ScopedImage img;
    zero_image(img, 8, 8, IMG_GRAY);
    // The corner (-5, -5) is moved to (0, 0) before the sides are drawn, so the left and upper
    // sides appear along the edge instead of vanishing.
    draw_rect(*img, -5, -5, 4, 4, 0);
    Points expected;
    for (int i = 0; i <= 4; ++i) {
        expected.insert({i, 0});
        expected.insert({i, 4});
        expected.insert({0, i});
        expected.insert({4, i});
    }
    EXPECT_EQ(lit(*img), expected);
}

TEST_F(Drawing, OutlineDrawsEachCornerTwice)
{
    ScopedImage img;
    zero_image(img, 8, 6, IMG_GRAY);
    // The sides share their corner pixels, so XOR draws each corner twice and clears it again. The
    // 5 x 4 outline has 14 pixels, and the 10 that are not corners remain.
    set_draw_mode(DRAW_XOR);
    draw_rect(*img, 1, 1, 5, 4, 0);
    Points expected;
    for (int x = 2; x <= 4; ++x) {
        expected.insert({x, 1});
        expected.insert({x, 4});
    }
    for (int y = 2; y <= 3; ++y) {
        expected.insert({1, y});
        expected.insert({5, y});
    }
    EXPECT_EQ(lit(*img), expected);
    // lit accepts any byte other than 0; this confirms that the full pen value arrived.
    for (Point p : expected)
        EXPECT_EQ(img->plane0[size_t(p.second) * 8 + p.first], 255);
}

TEST_F(Drawing, RectangleOutsideDrawsNothing)
{
    ScopedImage img;
    zero_image(img, 6, 5, IMG_GRAY);
    // Each rectangle lies wholly beyond one edge and has to be dropped before its corners are
    // moved inside. Otherwise x = -9 to -1 would shrink to 0 to 0 and paint a stripe down column
    // 0.
    for (int filled : {0, YES}) {
        draw_rect(*img, -9, 0, -1, 3, filled);  // x2 < 0
        draw_rect(*img, 0, 5, 3, 9, filled);    // y1 >= height
        draw_rect(*img, 6, 0, 9, 3, filled);    // x1 >= width
        draw_rect(*img, 0, -7, 3, -1, filled);  // y2 < 0
    }
    EXPECT_EQ(plane_bytes(*img, 0), Bytes(30, 0));
}

TEST_F(Drawing, ReversedCornersAreExchanged)
{
    for (int filled : {0, YES}) {
        ScopedImage a, b;
        zero_image(a, 9, 9, IMG_GRAY);
        zero_image(b, 9, 9, IMG_GRAY);
        draw_rect(*a, 6, 7, 2, 1, filled);
        draw_rect(*b, 2, 1, 6, 7, filled);
        EXPECT_EQ(plane_bytes(*a, 0), plane_bytes(*b, 0)) << "filled " << filled;
        // Guards against two equally empty pictures. The rectangle is 5 wide and 7 high: 35 pixels
        // filled, or 2 * 5 + 2 * 7 - 4 = 20 as an outline.
        EXPECT_EQ(lit(*a).size(), filled ? 35u : 20u);
    }
}

TEST_F(Drawing, UnallocatedImageIsNeverDrawn)
{
    // The planes are real memory, so a call that ignored the flag would leave a mark here instead
    // of crashing. They are on the stack, so the record must not go to free_image.
    uint8_t bytes[3][16] = {};
    PlanarImage img{};
    img.type = IMG_RGB;
    img.width = 4;
    img.height = 4;
    img.valid = YES; // only the allocated flag counts
    img.plane0 = bytes[0];
    img.plane1 = bytes[1];
    img.plane2 = bytes[2];
    put_pixel(img, 1, 1);
    draw_line(img, 0, 0, 3, 3);
    draw_rect(img, 0, 0, 4, 4, YES);
    draw_rect(img, 0, 0, 3, 3, 0);
    for (auto &plane : bytes)
        for (uint8_t b : plane)
            EXPECT_EQ(b, 0);
}
