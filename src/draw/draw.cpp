// Placeholder until the drawing primitives are built.
#include "draw/draw.h"

int pen_red = 255;
int pen_green = 255;
int pen_blue = 255;
int draw_mode = DRAW_COPY;

void set_pen_color(int, int, int) {}
void set_draw_mode(int) {}
int nearest_color_index(PlanarImage, int, int, int) { return -1; }
void put_pixel(PlanarImage, int, int) {}
void draw_line(PlanarImage, int, int, int, int) {}
void draw_rect(PlanarImage, int, int, int, int, int) {}
