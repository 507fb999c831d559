#include "draw/frame.h"

#include <climits>
#include <cstring>

#include "draw/compose.h"
#include "draw/draw.h"
#include "draw/shadow.h"

namespace {

int clamp_to_int(int64_t v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The pen and mode as they were, put back when the frame is done.
struct KeptPen {
    int red = pen_red, green = pen_green, blue = pen_blue, mode = draw_mode;
    ~KeptPen()
    {
        set_pen_color(red, green, blue);
        set_draw_mode(mode);
    }
};

// The background colour over the whole frame, and the pen left at it for
// the shadow. The frame was just allocated, so it is black already: a black
// background (index or grey level 0) needs no drawing.
void fill_background(PlanarImage &frame, const FrameColour &colour)
{
    bool black;
    if (frame.type == IMG_RGB) {
        set_pen_color(colour.red, colour.green, colour.blue);
        black = colour.red == 0 && colour.green == 0 && colour.blue == 0;
    } else {
        const int v = nearest_color_index(frame, colour.red, colour.green, colour.blue);
        set_pen_color(v, 0, 0);
        black = v == 0;
    }
    set_draw_mode(DRAW_COPY);
    if (!black)
        draw_rect(frame, 0, 0, frame.width, frame.height, YES);
}

void draw_picture_shadow(PlanarImage &frame, const FrameLayout &layout, const PlanarImage &picture)
{
    const int64_t s = layout.shadow;
    const int64_t magnitude = s < 0 ? -s : s;
    const int x = clamp_to_int(layout.dx + s), y = clamp_to_int(layout.dy + s);
    const int n = clamp_to_int(2 * magnitude + 1);
    // A shadow that cannot be drawn (too large to allocate) is simply
    // missing. A transparent picture casts the shadow of its shape.
    if (picture.alpha)
        draw_alpha_shadow(frame, picture, layout.sx, layout.sy, layout.pw, layout.ph, x, y, n);
    else
        draw_shadow(frame, x, y, layout.pw, layout.ph, n);
}

} // namespace

void centre(int picture, int frame, int &source_offset, int &dest_offset)
{
    if (picture >= frame) {
        source_offset = (picture - frame) / 2;
        dest_offset = 0;
    } else {
        source_offset = 0;
        dest_offset = (frame - picture) / 2;
    }
}

FrameFault alloc_frame(PlanarImage &frame, const FrameLayout &layout)
{
    if (!alloc_image(frame, layout.width, layout.height, layout.type))
        return image_size_allowed(layout.width, layout.height) ? FrameFault::NO_MEMORY : FrameFault::TOO_LARGE;
    frame.valid = YES;
    if (frame.type == IMG_PAL && layout.palette)
        memcpy(frame.palette, layout.palette, 768);
    return FrameFault::NONE;
}

int frame_left_out(const FrameLayout &layout, const PlanarImage *background)
{
    int left_out = 0;
    if (background && (!background->valid || background->type != layout.type))
        left_out |= LEFT_OUT_BACKGROUND;
    // The shadow is drawn in the background colour, so only a background
    // picture shows it.
    if (layout.shadow != 0 && layout.type == IMG_PAL)
        left_out |= LEFT_OUT_SHADOW_PALETTE;
    else if (layout.shadow != 0 && !layout.background_asked)
        left_out |= LEFT_OUT_SHADOW_UNSEEN;
    return left_out;
}

FrameResult compose_frame(PlanarImage &frame, const FrameLayout &layout, const FrameColour &background,
                          const PlanarImage *background_picture, const PlanarImage *picture)
{
    FrameResult result;
    result.fault = alloc_frame(frame, layout);
    if (result.fault != FrameFault::NONE)
        return result;
    result.left_out = frame_left_out(layout, background_picture);
    const KeptPen kept;

    // With /F the picture covers the frame, so no background is drawn; the
    // rare edge a truncated product leaves uncovered keeps the frame's zero
    // samples: black in a colour or grey frame, index 0 in a palette frame.
    // A transparent picture shows the background through it, so it is drawn.
    // Under a covered picture the pen keeps its first colour, white, for the
    // shadow on that edge.
    if (layout.covered)
        set_pen_color(255, 255, 255);
    else
        fill_background(frame, background);
    set_draw_mode(DRAW_COPY);

    if (background_picture && !(result.left_out & LEFT_OUT_BACKGROUND)) {
        int bsx, bsy, bdx, bdy;
        centre(background_picture->width, frame.width, bsx, bdx);
        centre(background_picture->height, frame.height, bsy, bdy);
        if (!composite_image_rect(frame, *background_picture, bsx, bsy, frame.width, frame.height, bdx, bdy))
            result.left_out |= LEFT_OUT_BACKGROUND;
    }

    if (!picture) {
        result.fault = FrameFault::NOT_COMPOSED;
        return result;
    }
    if (layout.shadow != 0)
        draw_picture_shadow(frame, layout, *picture);
    if (!composite_image_rect(frame, *picture, layout.sx, layout.sy, layout.pw, layout.ph, layout.dx, layout.dy))
        result.fault = FrameFault::NOT_COMPOSED;
    return result;
}
