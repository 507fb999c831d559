/*
 * Checks the shadow drawing and the blur beneath it in two ways: against short rows worked out by
 * hand, and against a slow reference that applies the same rules without any shortcut. In the
 * reference, ref_shadow builds a hard mask, ref_blur softens it through ref_box_line and
 * ref_smooth, and the mask then weighs the pen against each plane. The code under test works in
 * place, so expected planes and snapshots have to be taken before the call. The remaining tests
 * cover refusals and failed allocations, where the pixels must stay as they were and the pen and
 * draw mode are checked as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "draw/draw.h"
#include "draw/shadow.h"
#include "test_support.h"

// A request the allocator cannot meet must come back as a null pointer here
// too, as it does without the sanitizer, instead of ending the test program.
extern "C" const char *__asan_default_options()
{
    // The AddressSanitizer runtime asks for this string when it starts; in a build without it
    // nothing calls the function. The tests with a 40000 x 40000 picture and with huge n depend on
    // it.
    return "allocator_may_return_null=1";
}

namespace {

using Plane = std::vector<uint8_t>;

// For the tests that set the pen and the draw mode, which are global. The BlurPlane, SmoothPlane
// and BlurImage tests set neither and need no fixture.
class Shadow : public DrawingStateTest {};

// Copies one row of the first plane only, which is the whole picture for grey and the red part for
// RGB. Rows lie width bytes apart, without padding.
Plane row_of(const PlanarImage &img, int y)
{
    return Plane(img.plane0 + size_t(y) * img.width, img.plane0 + size_t(y + 1) * img.width);
}

// Reference blur, written from the rules without the running sum: each
// value of a line is the floor of the mean of the 2r + 1 values centred on
// it, the line's end values repeated beyond its ends. The sum counts how
// many of the window's positions fall on each byte of the line, so a huge
// window costs no more than a small one.
void ref_box_line(std::vector<int> &line, int64_t r)
{
    const int64_t last = int64_t(line.size()) - 1;
    std::vector<int> out(line.size());
    for (int64_t x = 0; x <= last; ++x) {
        // The window may start before the line and end after it. With r = 2 and x = 0 it is -2 to
        // 2, so in a line of five the first byte counts three times and the next two once each.
        const int64_t a = x - r, b = x + r;
        uint64_t sum = 0;
        for (int64_t q = 0; q <= last; ++q) {
            // An end byte also stands for every position beyond its end. In a line of one value
            // the byte is both ends and takes the whole window.
            int64_t lo = q, hi = q; // window positions that read byte q
            if (q == 0)
                lo = INT64_MIN;
            if (q == last)
                hi = INT64_MAX;
            int64_t from = std::max(lo, a), to = std::min(hi, b);
            if (from <= to)
                sum += uint64_t(to - from + 1) * uint64_t(line[size_t(q)]);
        }
        // Integer division gives the floor. For 0 0 90 0 0 with r = 1, the value at x = 1 is 90 /
        // 3 = 30.
        out[size_t(x)] = int(sum / uint64_t(2 * r + 1));
    }
    // Replaced only once every mean is known, since each mean needs the original neighbours.
    line = out;
}

// The 3 x 3 mean, rounded down, for every pixel that has eight neighbours; the border then repeats
// what lies next to it.
void ref_smooth(Plane &p, int w, int h)
{
    if (w < 3 || h < 3)
        return; // too small for the 3 x 3 mean: left as it is
    // The means are read from this copy, because p already holds new values above and to the left
    // of the current pixel.
    const Plane in = p;
    auto at = [&](int y, int x) { return int(in[size_t(y) * w + x]); };
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            int s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    s += at(y + dy, x + dx);
            p[size_t(y) * w + x] = uint8_t(s / 9);
        }
    // The side columns come before the top and bottom rows. The row copies below then carry
    // finished ends along, so each corner gets the value of the nearest inner pixel.
    for (int y = 1; y < h - 1; ++y) {
        p[size_t(y) * w] = p[size_t(y) * w + 1];
        p[size_t(y) * w + w - 1] = p[size_t(y) * w + w - 2];
    }
    std::copy_n(p.begin() + w, w, p.begin());
    std::copy_n(p.begin() + ptrdiff_t(h - 2) * w, w, p.begin() + ptrdiff_t(h - 1) * w);
}

// The parameter n gives a box of 2n - 1 values, that is radius n - 1, followed by the 3 x 3 mean.
// For n = 1 the box would be a single value and change nothing, so only the mean is left.
void ref_blur(Plane &p, int w, int h, int64_t n)
{
    if (n >= 2) {
        for (int y = 0; y < h; ++y) {
            std::vector<int> line(p.begin() + ptrdiff_t(y) * w, p.begin() + ptrdiff_t(y + 1) * w);
            ref_box_line(line, n - 1);
            for (int x = 0; x < w; ++x)
                p[size_t(y) * w + x] = uint8_t(line[size_t(x)]);
        }
        // The columns are averaged from rows already rounded down to bytes. Swapping the two
        // passes could change results by the rounding, so the order is part of the rule.
        for (int x = 0; x < w; ++x) {
            std::vector<int> line;
            for (int y = 0; y < h; ++y)
                line.push_back(p[size_t(y) * w + x]);
            ref_box_line(line, n - 1);
            for (int y = 0; y < h; ++y)
                p[size_t(y) * w + x] = uint8_t(line[size_t(y)]);
        }
    }
    ref_smooth(p, w, h);
}

// The whole shadow from the rules: placement, hard mask, blur, blend.
std::vector<Plane> ref_shadow(const PlanarImage &dst, int x, int y, int w, int h, int n,
                              const int pen[3])
{
    const int W = dst.width, H = dst.height;
    // A negative corner moves to 0 while the width stays as given, so the rectangle is shifted and
    // not cut: x = -3 with w = 4 covers columns 0 to 4.
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    // Both corners belong to the rectangle; the far one stops at the edge.
    const int x1 = int(std::min(int64_t(x) + w, int64_t(W) - 1));
    // The sum is taken in 64 bits, so a large extent cannot overflow before it is cut to the last
    // row.
    const int y1 = int(std::min(int64_t(y) + h, int64_t(H) - 1));
    // The mask is as large as the picture, not the rectangle, which leaves the blur room to spread
    // outwards.
    Plane mask(size_t(W) * H, 0);
    for (int r = y; r <= y1; ++r)
        for (int c = x; c <= x1; ++c)
            mask[size_t(r) * W + c] = 255;
    ref_blur(mask, W, H, n);
    std::vector<Plane> out = planes_of(dst);
    for (size_t k = 0; k < out.size(); ++k)
        for (size_t i = 0; i < mask.size(); ++i) {
            int d = out[k][i];
            // The difference is signed and the division truncates toward zero, so both directions
            // round toward the old value. From 10 toward pen 0 with mask 85: -850 / 255 = -3,
            // giving 7.
            out[k][i] = uint8_t(d + (pen[k] - d) * mask[i] / 255);
        }
    return out;
}

// A scratch block of exactly the size the blur may count on, so that a
// sanitizer sees any access past it.
std::vector<uint8_t> exact_scratch(int w, int h)
{
    // The 6 * w bytes are the three rows of 16-bit values that smooth_plane_3x3 is handed in the
    // tests below; the longer side counts only for tall, narrow planes, such as 1 x 9, which needs
    // 9 and not 6.
    return std::vector<uint8_t>(std::max(size_t(std::max(w, h)), 6 * size_t(w)));
}

} // namespace

TEST_F(Shadow, TwelveByTwelveRows)
{
    const Plane zero(12, 0);
    // With n = 1 a mask value is the number of covered pixels among nine, times 255 / 9. Next to
    // the rectangle's side that is 3 of 9, or 85. In its first row it is 2 of 9, or 56, and one
    // row further out 1 of 9, or 28.
    const Plane inner = {0, 0, 0, 85, 170, 255, 255, 170, 85, 0, 0, 0};
    const Plane near = {0, 0, 0, 56, 113, 170, 170, 113, 56, 0, 0, 0};
    const Plane edge = {0, 0, 0, 28, 56, 85, 85, 56, 28, 0, 0, 0};
    const Plane moved_inner = {255, 255, 255, 255, 170, 85, 0, 0, 0, 0, 0, 0};
    const Plane moved_near = {170, 170, 170, 170, 113, 56, 0, 0, 0, 0, 0, 0};
    const Plane moved_edge = {85, 85, 85, 85, 56, 28, 0, 0, 0, 0, 0, 0};
    struct {
        int x, w;
        Plane rows[12];
    } cases[] = {
        // The hard rectangle covers columns and rows 4 to 7.
        {4, 3, {zero, zero, zero, edge, near, inner, inner, near, edge, zero, zero, zero}},
        // x = -3 moves the rectangle to the left edge: columns 0 to 4.
        {-3, 4,
         {zero, zero, zero, moved_edge, moved_near, moved_inner, moved_inner, moved_near, moved_edge,
          zero, zero, zero}},
    };
    for (const auto &c : cases) {
        ScopedImage img;
        fill_image(*img, 12, 12, IMG_GRAY, 0);
        // Red 255 over a black grey picture makes each pixel equal to its mask value, so the rows
        // can be read as the mask itself.
        set_pen_color(255, 0, 0);
        EXPECT_TRUE(draw_shadow(*img, c.x, 4, c.w, 3, 1));
        for (int y = 0; y < 12; ++y)
            EXPECT_EQ(row_of(*img, y), c.rows[y]) << "x=" << c.x << " row " << y;
    }
}

TEST_F(Shadow, RectangleLargerThanThePictureIsCut)
{
    ScopedImage img;
    fill_image(*img, 12, 12, IMG_GRAY, 0);
    set_pen_color(255, 0, 0);
    // The far corner at 102 stops at 11. Row 0 repeats row 1, which sees a single covered row, and
    // column 0 repeats column 1 likewise; hence the doubled 28 at the start.
    EXPECT_TRUE(draw_shadow(*img, 2, 2, 100, 100, 1));
    // Hard mask on columns and rows 2 to 11.
    const Plane top = {28, 28, 56, 85, 85, 85, 85, 85, 85, 85, 85, 85};
    const Plane second = {56, 56, 113, 170, 170, 170, 170, 170, 170, 170, 170, 170};
    const Plane body = {85, 85, 170, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(row_of(*img, y), y < 2 ? top : y == 2 ? second : body) << "row " << y;
}

TEST_F(Shadow, AgreesWithReference)
{
    // Besides ordinary sizes the cases include negative corners, rectangles reaching past the
    // edges, sides shorter than 3 where the mean is skipped, and windows longer than the picture,
    // such as n = 40 on 9 x 50.
    struct {
        int type, W, H, x, y, w, h, n;
    } cases[] = {
        {IMG_RGB, 40, 30, 5, 4, 20, 15, 2},   {IMG_RGB, 40, 30, -7, 10, 25, 40, 3},
        {IMG_GRAY, 33, 17, 20, -2, 30, 7, 5}, {IMG_RGB, 25, 25, 0, 0, 25, 25, 11},
        {IMG_GRAY, 9, 50, 3, 10, 2, 20, 40},  {IMG_RGB, 64, 48, 10, 10, 30, 20, 1},
        {IMG_GRAY, 3, 3, 1, 1, 1, 1, 2},      {IMG_RGB, 1, 1, 0, 0, 1, 1, 1},
        {IMG_RGB, 1, 1, -4, -4, 3, 3, 6},     {IMG_GRAY, 2, 5, 0, 1, 1, 2, 2},
        {IMG_RGB, 5, 2, 1, 0, 2, 1, 3},       {IMG_GRAY, 1, 7, 0, 2, 1, 1, 2},
        {IMG_RGB, 7, 1, 2, 0, 2, 1, 2},       {IMG_GRAY, 2, 2, 1, 1, 5, 5, 4},
        {IMG_GRAY, 150, 20, 10, 3, 100, 10, 6}, {IMG_RGB, 129, 70, 60, 20, 90, 60, 9},
    };
    int seed = 1;
    for (const auto &c : cases) {
        ScopedImage img;
        ASSERT_TRUE(alloc_image(*img, c.W, c.H, c.type));
        // Set by hand after the allocation, since draw_shadow refuses a picture whose valid is 0.
        img->valid = YES;
        uint8_t *p[3] = {img->plane0, img->plane1, img->plane2};
        for (int k = 0; k < (c.type == IMG_RGB ? 3 : 1); ++k) {
            // Every plane gets its own seed, so planes that were mixed up would not match.
            Plane r = random_plane(c.W, c.H, unsigned(seed++));
            std::copy(r.begin(), r.end(), p[k]);
        }
        const int pen[3] = {200, 17, 96};
        set_pen_color(pen[0], pen[1], pen[2]);
        // Has to come before draw_shadow, which changes the very planes the reference starts from.
        const auto expected = ref_shadow(*img, c.x, c.y, c.w, c.h, c.n, pen);
        EXPECT_TRUE(draw_shadow(*img, c.x, c.y, c.w, c.h, c.n));
        EXPECT_EQ(planes_of(*img), expected)
            << c.W << "x" << c.H << " rect " << c.x << "," << c.y << " " << c.w << "x" << c.h
            << " n=" << c.n;
    }
}

TEST_F(Shadow, DeepInsideIsFullAndFarOutsideUntouched)
{
    for (int n : {2, 5, 8}) {
        ScopedImage img;
        fill_image(*img, 48, 40, IMG_GRAY, 0);
        set_pen_color(255, 0, 0);
        ASSERT_TRUE(draw_shadow(*img, 12, 9, 15, 12, n));
        const int x0 = 12, x1 = 27, y0 = 9, y1 = 21; // the hard rectangle
        for (int y = 1; y < 39; ++y)
            for (int x = 1; x < 47; ++x) {
                const uint8_t v = img->plane0[size_t(y) * 48 + x];
                // The box reaches n - 1 pixels and the mean one more, so the edge is felt up to n
                // pixels away. For n = 2 columns 14 to 25 must be full; for n = 8 the rectangle is
                // too small to have such a core, and only the outside is checked.
                if (x >= x0 + n && x <= x1 - n && y >= y0 + n && y <= y1 - n) {
                    ASSERT_EQ(v, 255) << "n=" << n << " (" << x << "," << y << ")";
                }
                if (x <= x0 - n - 1 || x >= x1 + n + 1 || y <= y0 - n - 1 || y >= y1 + n + 1) {
                    ASSERT_EQ(v, 0) << "n=" << n << " (" << x << "," << y << ")";
                }
            }
    }
}

TEST_F(Shadow, EachPlaneMovesTowardItsOwnPenComponent)
{
    ScopedImage img;
    fill_image(*img, 12, 12, IMG_RGB, 0);
    // The one green pixel that differs from the pen's 0; the rest of that plane cannot change
    // whatever the mask says.
    img->plane1[5 * 12 + 5] = 255;
    std::fill(img->plane2, img->plane2 + 144, 200);
    set_pen_color(255, 0, 100);
    ASSERT_TRUE(draw_shadow(*img, 4, 4, 3, 3, 1));
    // Row 5 of the mask is 0 0 0 85 170 255 255 170 85 0 0 0.
    EXPECT_EQ(row_of(*img, 5), (Plane{0, 0, 0, 85, 170, 255, 255, 170, 85, 0, 0, 0}));
    // Green: pen 0, and mask 255 at (5, 5) takes it fully.
    EXPECT_EQ(img->plane1[5 * 12 + 5], 0);
    // Blue 200 toward 100: 200 - 100 * 170 / 255 = 134 at (4, 5) and (7, 5);
    // 200 - 100 * 85 / 255 = 167 at (3, 5) and (8, 5).
    const Plane blue(img->plane2 + 5 * 12, img->plane2 + 6 * 12);
    EXPECT_EQ(blue, (Plane{200, 200, 200, 167, 134, 100, 100, 134, 167, 200, 200, 200}));
}

TEST_F(Shadow, PenColourOfThePictureChangesNothing)
{
    ScopedImage img;
    fill_image(*img, 20, 15, IMG_RGB, 0);
    std::fill(img->plane0, img->plane0 + 300, 12);
    std::fill(img->plane1, img->plane1 + 300, 34);
    std::fill(img->plane2, img->plane2 + 300, 56);
    const auto before = planes_of(*img);
    // The pen equals every pixel, so the difference the mask multiplies is 0 in each plane.
    set_pen_color(12, 34, 56);
    EXPECT_TRUE(draw_shadow(*img, 3, 3, 10, 8, 4));
    EXPECT_EQ(planes_of(*img), before);
}

TEST_F(Shadow, PenIsRestoredAndModeIsCopyAfterwards)
{
    ScopedImage img;
    fill_image(*img, 16, 16, IMG_RGB, 9);
    set_pen_color(1, 2, 3);
    // Set to something other than DRAW_COPY, so that finding DRAW_COPY afterwards shows the call's
    // own effect.
    set_draw_mode(DRAW_XOR);
    EXPECT_TRUE(draw_shadow(*img, 2, 2, 5, 5, 3));
    EXPECT_EQ(pen_red, 1);
    EXPECT_EQ(pen_green, 2);
    EXPECT_EQ(pen_blue, 3);
    EXPECT_EQ(draw_mode, DRAW_COPY);
}

TEST_F(Shadow, RefusalsChangeNothing)
{
    ScopedImage rgb, pal;
    make_pattern(*rgb, 10, 8, IMG_RGB, 3);
    make_pattern(*pal, 10, 8, IMG_PAL, 4);
    const auto rgb_before = planes_of(*rgb);
    const auto pal_before = planes_of(*pal);
    set_pen_color(7, 8, 9);
    set_draw_mode(DRAW_OR);
    // Corners at or past the right and bottom edges, empty or negative sides, and n below 1. All
    // are tried on one picture, so a single pixel drawn by one of them shows in the comparison at
    // the end.
    struct {
        int x, y, w, h, n;
    } bad[] = {
        {10, 0, 3, 3, 2}, {0, 8, 3, 3, 2}, {0, 0, 0, 3, 2}, {0, 0, 3, -1, 2},
        {0, 0, 3, 3, 0},  {0, 0, 3, 3, -5}, {INT_MAX, 0, 3, 3, 2},
    };
    for (const auto &b : bad)
        EXPECT_FALSE(draw_shadow(*rgb, b.x, b.y, b.w, b.h, b.n)) << b.x << "," << b.y << " " << b.w
                                                                 << "x" << b.h << " n=" << b.n;
    EXPECT_FALSE(draw_shadow(*pal, 1, 1, 3, 3, 2));
    // Comes after the other cases, because from here on the picture would be refused whatever the
    // arguments.
    rgb->valid = 0;
    EXPECT_FALSE(draw_shadow(*rgb, 1, 1, 3, 3, 2));
    EXPECT_EQ(planes_of(*rgb), rgb_before);
    EXPECT_EQ(planes_of(*pal), pal_before);
    EXPECT_EQ(pen_red, 7);
    EXPECT_EQ(pen_green, 8);
    EXPECT_EQ(pen_blue, 9);
    EXPECT_EQ(draw_mode, DRAW_OR);
}

TEST_F(Shadow, TemporariesThatCannotBeAllocatedChangeNothing)
{
    // A record that claims a picture larger than any allocation may be: the
    // mask is refused before anything is drawn, its planes never touched.
    PlanarImage huge{};
    // The record is filled in without allocating, so its plane pointers stay null and there is
    // nothing to release.
    huge.allocated = YES;
    huge.valid = YES;
    huge.type = IMG_GRAY;
    huge.width = 40000;
    huge.height = 40000;
    set_pen_color(11, 22, 33);
    set_draw_mode(DRAW_XOR);
    EXPECT_FALSE(draw_shadow(huge, 5, 5, 100, 100, 3));
    EXPECT_EQ(pen_red, 11);
    EXPECT_EQ(pen_green, 22);
    EXPECT_EQ(pen_blue, 33);
    // The mode is still the caller's here, unlike after a failed blur, which leaves DRAW_COPY.
    EXPECT_EQ(draw_mode, DRAW_XOR);
}

TEST_F(Shadow, BlurThatCannotBeAllocatedFailsCleanly)
{
    // The scratch block grows with n squared: for n = INT_MAX its size does
    // not even fit 64 bits; for n = 2^24 it is some 4 PiB.
    for (int n : {INT_MAX, INT_MAX / 2 + 1, 1 << 24}) {
        ScopedImage img;
        make_pattern(*img, 9, 7, IMG_RGB, 5);
        const auto before = planes_of(*img);
        EXPECT_FALSE(blur_image(*img, n)) << "n=" << n;
        EXPECT_EQ(planes_of(*img), before);

        set_pen_color(40, 50, 60);
        set_draw_mode(DRAW_AND);
        EXPECT_FALSE(draw_shadow(*img, 1, 1, 4, 4, n)) << "n=" << n;
        EXPECT_EQ(planes_of(*img), before);
        EXPECT_EQ(pen_red, 40);
        EXPECT_EQ(pen_green, 50);
        EXPECT_EQ(pen_blue, 60);
        // A failure at the blur still gives the pen back, but the mode ends as DRAW_COPY, just as
        // after a shadow that was drawn.
        EXPECT_EQ(draw_mode, DRAW_COPY);
    }
}

TEST(BlurPlane, WindowLengthFollowsN)
{
    // Three equal rows of 0 0 90 0 0.
    struct {
        // The rows are equal, so averaging down the columns changes nothing and the row alone
        // explains the result. For n = 3 every window of five holds the 90 once: 90 / 5 = 18.
        int n;
        Plane row;
    } cases[] = {
        {1, {30, 30, 30, 30, 30}},  // the 3 x 3 mean alone
        {2, {20, 20, 30, 20, 20}},  // box of 3: 0 30 30 30 0, then the mean
        {3, {18, 18, 18, 18, 18}},  // box of 5: 18 everywhere
    };
    for (const auto &c : cases) {
        Plane p = {0, 0, 90, 0, 0, 0, 0, 90, 0, 0, 0, 0, 90, 0, 0};
        auto scratch = exact_scratch(5, 3);
        blur_plane(p.data(), scratch.data(), 5, 3, c.n);
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(Plane(p.begin() + y * 5, p.begin() + y * 5 + 5), c.row) << "n=" << c.n << " row " << y;
    }
}

// The mean of equal values is exact, so no rounding may creep in, even where n = 1000 makes a
// window of 1999 over a plane a few pixels wide.
TEST(BlurPlane, ConstantPlaneStaysConstant)
{
    for (int n : {1, 2, 3, 7, 30, 1000})
        for (auto [w, h] : {std::pair{13, 9}, {1, 1}, {2, 5}, {5, 2}, {3, 3}}) {
            Plane p(size_t(w) * h, 173);
            auto scratch = exact_scratch(w, h);
            blur_plane(p.data(), scratch.data(), w, h, n);
            EXPECT_EQ(p, Plane(size_t(w) * h, 173)) << "n=" << n << " " << w << "x" << h;
        }
}

namespace {

// blur_plane on a random plane, in the scratch it counts on, against ref_blur.
void expect_blur_agrees(int n, int w, int h, unsigned seed)
{
    // blur_plane overwrites its input, so the reference works on a copy taken first.
    Plane p = random_plane(w, h, seed);
    Plane expected = p;
    ref_blur(expected, w, h, n);
    auto scratch = exact_scratch(w, h);
    blur_plane(p.data(), scratch.data(), w, h, n);
    EXPECT_EQ(p, expected) << "n=" << n << " " << w << "x" << h;
}

} // namespace

TEST(BlurPlane, AgreesWithReference)
{
    unsigned seed = 7;
    // The seed moves on with each case, so no two share a random plane. Sizes with a side under 3
    // test the box passes alone.
    for (int n : {1, 2, 3, 4, 6, 11, 40})
        for (auto [w, h] : {std::pair{17, 11}, {8, 23}, {3, 3}, {4, 3}, {1, 1}, {2, 5}, {5, 2},
                            {1, 9}, {9, 1}, {2, 2}, {64, 3}})
            expect_blur_agrees(n, w, h, seed++);
}

// The windows are 2n - 1 long, so these n give 2^24 - 3, 2^24 - 1, 2^24 + 1 and 2^30 - 1. The
// scratch depends only on the plane's size, which is why blur_plane can take an n for which
// blur_image cannot get its memory.
TEST(BlurPlane, HugeWindows)
{
    // Around 2^24 the window's length passes the range of the fast division.
    for (int n : {(1 << 23) - 1, 1 << 23, (1 << 23) + 1, 1 << 29})
        for (auto [w, h] : {std::pair{5, 2}, {6, 4}})
            expect_blur_agrees(n, w, h, unsigned(n + w));
}

// Only the centre has eight neighbours. Its mean is rounded down to 50 and the other eight pixels
// repeat it.
TEST(SmoothPlane, ThreeByThreeTakesTheMean)
{
    Plane p = {10, 20, 30, 40, 50, 60, 70, 80, 91}; // sum 451, mean 50.1
    std::vector<uint16_t> scratch(9);
    smooth_plane_3x3(p.data(), scratch.data(), 3, 3);
    EXPECT_EQ(p, Plane(9, 50));
}

TEST(SmoothPlane, BorderRepeatsInnerNeighbours)
{
    Plane p = random_plane(6, 5, 21);
    Plane expected = p;
    ref_smooth(expected, 6, 5);
    std::vector<uint16_t> scratch(18);
    smooth_plane_3x3(p.data(), scratch.data(), 6, 5);
    EXPECT_EQ(p, expected);
    // States the border rule directly, apart from the reference: the sides repeat columns 1 and 4,
    // the first and last rows repeat rows 1 and 3.
    for (int y = 0; y < 5; ++y) {
        EXPECT_EQ(p[size_t(y) * 6], p[size_t(y) * 6 + 1]);
        EXPECT_EQ(p[size_t(y) * 6 + 5], p[size_t(y) * 6 + 4]);
    }
    EXPECT_EQ(Plane(p.begin(), p.begin() + 6), Plane(p.begin() + 6, p.begin() + 12));
    EXPECT_EQ(Plane(p.begin() + 24, p.end()), Plane(p.begin() + 18, p.begin() + 24));
}

TEST(SmoothPlane, TooSmallPlanesAreLeftAsTheyAre)
{
    for (auto [w, h] : {std::pair{1, 1}, {2, 5}, {5, 2}, {1, 9}, {9, 1}, {2, 2}}) {
        Plane p = random_plane(w, h, unsigned(w * 10 + h));
        const Plane before = p;
        std::vector<uint16_t> scratch(size_t(3) * w);
        // Both sides must be at least 3 for any pixel to have eight neighbours; otherwise the call
        // has to return without writing to the plane.
        smooth_plane_3x3(p.data(), scratch.data(), w, h);
        EXPECT_EQ(p, before) << w << "x" << h;
    }
}

TEST(BlurImage, RefusalsChangeNothing)
{
    ScopedImage rgb, pal;
    make_pattern(*rgb, 8, 8, IMG_RGB, 1);
    make_pattern(*pal, 8, 8, IMG_PAL, 2);
    const auto rgb_before = planes_of(*rgb);
    const auto pal_before = planes_of(*pal);
    EXPECT_FALSE(blur_image(*rgb, 0));
    EXPECT_FALSE(blur_image(*rgb, -3));
    EXPECT_FALSE(blur_image(*pal, 2));
    // Last, since an invalid picture is refused for any n and would hide the other reasons.
    rgb->valid = 0;
    EXPECT_FALSE(blur_image(*rgb, 2));
    EXPECT_EQ(planes_of(*rgb), rgb_before);
    EXPECT_EQ(planes_of(*pal), pal_before);
}

TEST(BlurImage, SoftensEveryColourPlane)
{
    for (int type : {IMG_RGB, IMG_GRAY})
        for (int n : {1, 4}) {
            ScopedImage img;
            make_pattern(*img, 19, 13, type, 6);
            auto expected = planes_of(*img);
            // The same n means the same blur as for the shadow's mask, here applied to each plane
            // on its own with no pen involved.
            for (auto &p : expected)
                ref_blur(p, 19, 13, n);
            EXPECT_TRUE(blur_image(*img, n));
            EXPECT_EQ(planes_of(*img), expected) << "type " << type << " n=" << n;
        }
}
