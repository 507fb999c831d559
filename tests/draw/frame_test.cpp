// The framed picture put together from its parts: the background colour, a
// background picture, the shadow and the picture, and what a frame leaves
// out or cannot have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "draw/draw.h"
#include "draw/frame.h"
#include "test_support.h"

namespace {

class ComposeFrame : public DrawingStateTest {};

constexpr int FW = 24, FH = 16;

// A palette whose entries are all different: entry i is (i, 255 - i, i / 2).
uint8_t *distinct_palette()
{
    static uint8_t palette[768];
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = uint8_t(i);
        palette[3 * i + 1] = uint8_t(255 - i);
        palette[3 * i + 2] = uint8_t(i / 2);
    }
    return palette;
}

// The layout of a pw x ph picture placed as the fit places it, offsets worked
// out here by hand from the sizes of the cases below.
FrameLayout layout(int type, int pw, int ph, int sx, int sy, int dx, int dy)
{
    FrameLayout l;
    l.width = FW;
    l.height = FH;
    l.type = type;
    l.palette = type == IMG_PAL ? distinct_palette() : nullptr;
    l.pw = pw;
    l.ph = ph;
    l.sx = sx;
    l.sy = sy;
    l.dx = dx;
    l.dy = dy;
    return l;
}

// Each part where it goes, without a shadow: every pixel of the frame is
// checked against the layering worked out pixel by pixel: the picture where
// it lies (over what is under it, by its alpha), else the background picture
// where it lies, else the background colour, or 0 under a covered picture.
TEST_F(ComposeFrame, EveryPartLiesWhereItGoes)
{
    enum Back { NO_BACK, LARGER, SMALLER, GREY };
    struct Case {
        const char *name;
        FrameLayout layout;
        int picture_type;
        bool alpha;   // the picture's left half transparent, its right half half opaque
        bool covered;
        Back back;
        FrameColour colour;
        int left_out;
    } cases[] = {
        {"colour only", layout(IMG_RGB, 10, 6, 0, 0, 7, 5), IMG_RGB, false, false, NO_BACK, {40, 50, 60}, 0},
        {"black colour", layout(IMG_RGB, 10, 6, 0, 0, 7, 5), IMG_RGB, false, false, NO_BACK, {0, 0, 0}, 0},
        // A picture larger than the frame is cut around its centre.
        {"clipped picture", layout(IMG_RGB, 30, 20, 3, 2, 0, 0), IMG_RGB, false, false, NO_BACK, {9, 9, 9}, 0},
        // /F: the truncated width leaves the last column uncovered, black.
        {"covered", layout(IMG_RGB, FW - 1, FH + 4, 0, 2, 0, 0), IMG_RGB, false, true, NO_BACK, {200, 100, 50}, 0},
        {"alpha over colour", layout(IMG_RGB, 10, 6, 0, 0, 7, 5), IMG_RGB, true, false, NO_BACK, {200, 100, 50}, 0},
        {"alpha over background", layout(IMG_RGB, 10, 6, 0, 0, 7, 5), IMG_RGB, true, false, LARGER, {1, 2, 3}, 0},
        {"larger background", layout(IMG_RGB, 10, 6, 0, 0, 7, 5), IMG_RGB, false, false, LARGER, {1, 2, 3}, 0},
        {"smaller background", layout(IMG_RGB, 4, 4, 0, 0, 10, 6), IMG_RGB, false, false, SMALLER, {70, 80, 90}, 0},
        {"grey background, colour frame", layout(IMG_RGB, 10, 6, 0, 0, 7, 5), IMG_RGB, false, false, GREY,
         {70, 80, 90}, LEFT_OUT_BACKGROUND},
        {"grey frame", layout(IMG_GRAY, 10, 6, 0, 0, 7, 5), IMG_GRAY, false, false, GREY, {90, 90, 90}, 0},
        // The colour is entry 7 of the palette, which the frame stores.
        {"palette frame", layout(IMG_PAL, 10, 6, 0, 0, 7, 5), IMG_PAL, false, false, NO_BACK, {7, 248, 3}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameLayout l = c.layout;
        l.covered = c.covered;
        l.background_asked = c.back != NO_BACK;
        ScopedImage picture, back, frame;
        make_pattern(*picture, l.pw, l.ph, c.picture_type, 3);
        if (c.picture_type == IMG_PAL)
            memcpy(picture->palette, distinct_palette(), 768);
        if (c.alpha) {
            ASSERT_TRUE(alloc_alpha(*picture));
            for (int y = 0; y < l.ph; ++y)
                for (int x = 0; x < l.pw; ++x) {
                    const size_t at = size_t(y) * l.pw + x;
                    const uint8_t a = x < l.pw / 2 ? 0 : 128;
                    picture->alpha[at] = a;
                    for (uint8_t *plane : {picture->plane0, picture->plane1, picture->plane2})
                        plane[at] = premultiply(plane[at], a);
                }
        }
        // The larger background is 30 x 20 (shown from (3, 2)), the smaller
        // 8 x 6 (at (8, 5)).
        int bw = 0, bh = 0, bsx = 0, bsy = 0, bdx = 0, bdy = 0;
        if (c.back == LARGER || c.back == GREY) {
            bw = 30, bh = 20, bsx = 3, bsy = 2;
            make_pattern(*back, bw, bh, c.back == GREY ? IMG_GRAY : IMG_RGB, 8);
        } else if (c.back == SMALLER) {
            bw = 8, bh = 6, bdx = 8, bdy = 5;
            make_pattern(*back, bw, bh, IMG_RGB, 8);
        }
        const bool back_shows = c.back != NO_BACK && !(c.left_out & LEFT_OUT_BACKGROUND);

        set_pen_color(11, 22, 33);
        set_draw_mode(DRAW_XOR);
        const FrameResult r = compose_frame(*frame, l, c.colour, c.back != NO_BACK ? &*back : nullptr, &*picture);
        ASSERT_EQ(r.fault, FrameFault::NONE);
        EXPECT_EQ(r.left_out, c.left_out);
        EXPECT_EQ(frame_left_out(l, c.back != NO_BACK ? &*back : nullptr), c.left_out);
        EXPECT_EQ(pen_red, 11);
        EXPECT_EQ(pen_green, 22);
        EXPECT_EQ(pen_blue, 33);
        EXPECT_EQ(draw_mode, DRAW_XOR);
        ASSERT_EQ(frame->width, FW);
        ASSERT_EQ(frame->height, FH);
        ASSERT_EQ(frame->type, l.type);
        if (l.type == IMG_PAL) {
            EXPECT_EQ(memcmp(frame->palette, distinct_palette(), 768), 0);
        }

        const int planes = l.type == IMG_RGB ? 3 : 1;
        const uint8_t *frame_planes[3] = {frame->plane0, frame->plane1, frame->plane2};
        const uint8_t *picture_planes[3] = {picture->plane0, picture->plane1, picture->plane2};
        const uint8_t *back_planes[3] = {back->plane0, back->plane1, back->plane2};
        const int colour[3] = {l.type == IMG_PAL ? 7 : c.colour.red, c.colour.green, c.colour.blue};
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < FH; ++y)
                for (int x = 0; x < FW; ++x) {
                    int under = c.covered ? 0 : colour[p];
                    const int bx = x - bdx + bsx, by = y - bdy + bsy;
                    if (back_shows && bx >= 0 && by >= 0 && bx < bw && by < bh && x >= bdx && y >= bdy)
                        under = back_planes[p][size_t(by) * bw + bx];
                    int want = under;
                    const int px = x - l.dx + l.sx, py = y - l.dy + l.sy;
                    if (px >= 0 && py >= 0 && px < l.pw && py < l.ph && x >= l.dx && y >= l.dy) {
                        const size_t at = size_t(py) * l.pw + px;
                        const int a = c.alpha ? picture->alpha[at] : 255;
                        want = std::min(255, picture_planes[p][at] + (under * (255 - a) + 127) / 255);
                    }
                    ASSERT_EQ(frame_planes[p][size_t(y) * FW + x], want)
                        << "plane " << p << " at (" << x << ", " << y << ")";
                }
    }
}

// A frame composed into a record alloc_frame prepared is the frame composed
// into an empty one: the run allocates it before its picture is ready.
TEST_F(ComposeFrame, APreparedFrameIsTheOneDrawnOn)
{
    FrameLayout l = layout(IMG_RGB, 10, 6, 0, 0, 7, 5);
    l.shadow = 2;
    l.background_asked = true;
    ScopedImage picture, back, fresh, prepared;
    make_pattern(*picture, 10, 6, IMG_RGB, 1);
    fill_image(*back, FW, FH, IMG_RGB, 230);
    ASSERT_EQ(alloc_frame(*prepared, l), FrameFault::NONE);
    const uint8_t *plane = prepared->plane0;
    ASSERT_EQ(compose_frame(*fresh, l, {10, 20, 30}, &*back, &*picture).fault, FrameFault::NONE);
    ASSERT_EQ(compose_frame(*prepared, l, {10, 20, 30}, &*back, &*picture).fault, FrameFault::NONE);
    EXPECT_EQ(prepared->plane0, plane) << "the prepared planes are kept";
    EXPECT_EQ(planes_of(*prepared), planes_of(*fresh));
}

// The shadow, in the background colour, shows over a background picture
// only; elsewhere it is drawn over its own colour, a frame the same as one
// without it, and said to be left out.
TEST_F(ComposeFrame, ShadowShowsOverABackgroundPictureOnly)
{
    // A 40 x 30 frame, the picture 16 x 8 at (12, 11): the rectangle of an
    // offset of 2 reaches (30, 21); the blur spreads it about 5 pixels.
    const int fw = 40, fh = 30;
    const Colour white{230, 230, 230};
    struct Case {
        const char *name;
        int type;
        bool back;            // a white background picture
        bool asked;           // /P given (false with back: never)
        int shadow;
        bool alpha;           // the picture's left half transparent
        int left_out;
        bool shows;           // false: the frame is the one without a shadow
    } cases[] = {
        {"over a background picture", IMG_RGB, true, true, 2, false, 0, true},
        {"offset up and left", IMG_RGB, true, true, -2, false, 0, true},
        {"of a transparent picture", IMG_RGB, true, true, 2, true, 0, true},
        {"without a background picture", IMG_RGB, false, false, 2, false, LEFT_OUT_SHADOW_UNSEEN, false},
        // The background picture could not be loaded: that was said already.
        {"background asked, not loaded", IMG_RGB, false, true, 2, false, 0, false},
        {"grey frame, no background", IMG_GRAY, false, false, 3, false, LEFT_OUT_SHADOW_UNSEEN, false},
        {"palette frame", IMG_PAL, false, true, 2, false, LEFT_OUT_SHADOW_PALETTE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameLayout l;
        l.width = fw;
        l.height = fh;
        l.type = c.type;
        l.palette = c.type == IMG_PAL ? distinct_palette() : nullptr;
        l.pw = 16;
        l.ph = 8;
        l.dx = 12;
        l.dy = 11;
        l.background_asked = c.asked;
        ScopedImage picture, back, with, without;
        make_pattern(*picture, 16, 8, c.type, 2);
        if (c.alpha) {
            ASSERT_TRUE(alloc_alpha(*picture));
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x) {
                    const size_t at = size_t(y) * 16 + x;
                    const uint8_t a = x < 8 ? 0 : 255;
                    picture->alpha[at] = a;
                    for (uint8_t *plane : {picture->plane0, picture->plane1, picture->plane2})
                        plane[at] = premultiply(plane[at], a);
                }
        }
        fill_image(*back, fw, fh, c.type == IMG_PAL ? IMG_RGB : c.type, white.r);
        const PlanarImage *background = c.back ? &*back : nullptr;
        const FrameColour black{0, 0, 0};
        ASSERT_EQ(compose_frame(*without, l, black, background, &*picture).fault, FrameFault::NONE);
        l.shadow = c.shadow;
        const FrameResult r = compose_frame(*with, l, black, background, &*picture);
        ASSERT_EQ(r.fault, FrameFault::NONE);
        EXPECT_EQ(r.left_out, c.left_out);
        if (!c.shows) {
            EXPECT_EQ(planes_of(*with), planes_of(*without));
            continue;
        }
        // Beyond the shadow's reach and inside the picture: as without it.
        EXPECT_EQ(colour_at(*with, 0, 0), white);
        EXPECT_EQ(colour_at(*with, fw - 1, fh - 1), white);
        EXPECT_EQ(colour_at(*with, 20, 14), colour_at(*without, 20, 14));
        // Below the picture's right half, on the side the offset points to,
        // darker; on the other side, white.
        const int near_y = c.shadow > 0 ? 20 : 10, far_y = c.shadow > 0 ? 4 : 25;
        EXPECT_LT(colour_at(*with, 26, near_y).r, white.r);
        EXPECT_EQ(colour_at(*with, 26, far_y), white);
        // Below the transparent half, only the picture's rectangle casts a
        // shadow, not its shape.
        if (c.alpha)
            EXPECT_EQ(colour_at(*with, 14, 20), white);
        else
            EXPECT_LT(colour_at(*with, 14, near_y).r, white.r);
    }
}

// Under a covered picture no background is drawn, and the shadow takes the
// pen's first colour, white: it shows on the column a truncated width leaves
// uncovered, as frames were always made.
TEST_F(ComposeFrame, ShadowUnderACoveredPictureIsWhite)
{
    FrameLayout l = layout(IMG_RGB, FW - 1, FH, 0, 0, 0, 0);
    l.covered = true;
    l.shadow = 2;
    ScopedImage picture, frame;
    make_pattern(*picture, FW - 1, FH, IMG_RGB, 4);
    set_pen_color(0, 0, 0); // the pen's state does not reach the frame
    const FrameResult r = compose_frame(*frame, l, {40, 50, 60}, nullptr, &*picture);
    ASSERT_EQ(r.fault, FrameFault::NONE);
    EXPECT_EQ(r.left_out, LEFT_OUT_SHADOW_UNSEEN);
    const Colour edge = colour_at(*frame, FW - 1, FH / 2);
    EXPECT_GT(edge.r, 0);
    EXPECT_EQ(edge.r, edge.g);
    EXPECT_EQ(edge.g, edge.b);
    EXPECT_EQ(pen_red, 0);
}

// What stops a frame comes back, with nothing drawn on a frame that cannot
// be had and the left-out parts still told for one that can.
TEST_F(ComposeFrame, FaultsComeBack)
{
    ScopedImage picture, grey;
    make_pattern(*picture, 10, 6, IMG_RGB, 1);
    make_pattern(*grey, 10, 6, IMG_GRAY, 1);

    FrameLayout huge = layout(IMG_RGB, 10, 6, 0, 0, 0, 0);
    huge.width = 20000;
    huge.height = 14000; // 280 million pixels: above the limit
    huge.shadow = 3;
    ScopedImage frame;
    FrameResult r = compose_frame(*frame, huge, {}, nullptr, &*picture);
    EXPECT_EQ(r.fault, FrameFault::TOO_LARGE);
    EXPECT_EQ(r.left_out, 0);
    EXPECT_FALSE(frame->allocated);
    EXPECT_EQ(alloc_frame(*frame, huge), FrameFault::TOO_LARGE);

    FrameLayout l = layout(IMG_RGB, 10, 6, 0, 0, 7, 5);
    l.shadow = 3;
    r = compose_frame(*frame, l, {}, nullptr, nullptr);
    EXPECT_EQ(r.fault, FrameFault::NOT_COMPOSED) << "no picture";
    EXPECT_EQ(r.left_out, LEFT_OUT_SHADOW_UNSEEN);
    r = compose_frame(*frame, l, {}, nullptr, &*grey);
    EXPECT_EQ(r.fault, FrameFault::NOT_COMPOSED) << "a grey picture in a colour frame";
    l.pw = 0;
    r = compose_frame(*frame, l, {}, nullptr, &*picture);
    EXPECT_EQ(r.fault, FrameFault::NOT_COMPOSED) << "an empty rectangle";
}

} // namespace
