// The framed picture put together: the background colour, a background
// picture, the soft drop shadow and the picture, in that order. Nothing here
// loads, resamples, saves or says anything: what a frame cannot have comes
// back in the result, for the caller to tell.
#pragma once

#include <cstdint>

#include "core/image.h"

// Where everything goes in the frame.
struct FrameLayout {
    int width = 0;  // the frame's size
    int height = 0;
    int type = IMG_RGB;               // the frame's type: IMG_RGB, IMG_GRAY or IMG_PAL
    const uint8_t *palette = nullptr; // IMG_PAL: the picture's 768 bytes, which the frame takes
    // The picture is pw x ph; its part from (sx, sy) goes at (dx, dy).
    int pw = 0;
    int ph = 0;
    int sx = 0;
    int sy = 0;
    int dx = 0;
    int dy = 0;
    // The picture is opaque and zoomed to fill the frame (/F): no background
    // is drawn under it.
    bool covered = false;
    // A background picture was asked for (/P), whether or not it could be
    // loaded: the shadow is meant to show over it.
    bool background_asked = false;
    int shadow = 0; // the shadow's offset, both ways, signed; 0 for none
};

// The background colour, each component 0 to 255.
struct FrameColour {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// What stops the frame from being made.
enum class FrameFault {
    NONE,
    TOO_LARGE,    // the frame has more pixels than a picture may have
    NO_MEMORY,    // its planes cannot be had
    NOT_COMPOSED, // the picture is missing or cannot be laid into the frame
};

// What a frame that is made leaves out, as bits.
constexpr int LEFT_OUT_BACKGROUND = 1;      // the background picture is of another type than the frame
constexpr int LEFT_OUT_SHADOW_UNSEEN = 2;   // a shadow without a background picture to show over
constexpr int LEFT_OUT_SHADOW_PALETTE = 4;  // a palette frame gets no shadow

struct FrameResult {
    FrameFault fault = FrameFault::NONE;
    int left_out = 0; // LEFT_OUT_* bits
};

// Where a side of `picture` pixels goes along a frame side of `frame`: a
// larger picture is cut around its centre (source_offset), a smaller one
// stands in the middle (dest_offset); the other offset is 0.
void centre(int picture, int frame, int &source_offset, int &dest_offset);

// Makes `frame` the layout's blank frame: its size and type, zero samples,
// the palette of a palette frame. A record that already has that size and
// type keeps its buffers, so a frame allocated here before the picture is
// ready (to stop before that work when it cannot be had) is the one
// compose_frame then draws on.
FrameFault alloc_frame(PlanarImage &frame, const FrameLayout &layout);

// What compose_frame leaves out of that layout with that background picture
// (null for none), known before the picture is ready: for a caller whose
// messages come in the order of its own work, the background's before the
// picture is resampled.
int frame_left_out(const FrameLayout &layout, const PlanarImage *background);

// Composes the frame into `frame` (empty, or as alloc_frame left it):
//  - the background colour, except under a covered picture; in a palette or
//    grey frame the palette's nearest entry or the grey level of it;
//  - the background picture (null for none), centred and clipped;
//  - the shadow of the picture's rectangle, or of its shape when it is
//    transparent, offset by `shadow` and softened over 2|shadow| + 1 pixels,
//    in the background colour (white under a covered picture, which shows
//    it only where a truncated side leaves the frame's edge uncovered);
//  - the picture (null when it could not be made: NOT_COMPOSED).
// The drawing state (pen and mode) is as it was afterwards. On TOO_LARGE or
// NO_MEMORY nothing is drawn and nothing counted as left out.
FrameResult compose_frame(PlanarImage &frame, const FrameLayout &layout, const FrameColour &background,
                          const PlanarImage *background_picture, const PlanarImage *picture);
