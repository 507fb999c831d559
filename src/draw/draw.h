// The pen and draw mode, and the primitives that draw with them.
#pragma once

#include "core/image.h"

constexpr int DRAW_COPY = 0;
constexpr int DRAW_XOR = 1;
constexpr int DRAW_AND = 2;
constexpr int DRAW_OR = 3;

// The drawing state: pen starts white, mode DRAW_COPY. Changed only through
// set_pen_color and set_draw_mode. Each thread has its own, so that the
// pictures of a batch framed side by side each draw with their own pen (a
// palette frame's pen is an index of that picture's palette).
// Defined here with their constant first values, so that every user reaches
// the thread's own copy directly, without a call to set it up.
inline thread_local int pen_red = 255;
inline thread_local int pen_green = 255;
inline thread_local int pen_blue = 255;
inline thread_local int draw_mode = DRAW_COPY;

// Each component in 0..255 becomes the pen's; others leave that component.
void set_pen_color(int red, int green, int blue);
// 0..3 becomes the mode; anything else is ignored.
void set_draw_mode(int mode);

// The value an image stores for a colour: nearest palette index (IMG_PAL),
// grey level (IMG_GRAY), -1 for any other type.
int nearest_color_index(PlanarImage img, int red, int green, int blue);

void put_pixel(PlanarImage img, int x, int y);
void draw_line(PlanarImage img, int x1, int y1, int x2, int y2);
// Both corners belong to the rectangle; filled non-zero fills it.
void draw_rect(PlanarImage img, int x1, int y1, int x2, int y2, int filled);
