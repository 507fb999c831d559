// Rows of three-byte pixels to and from the planes of a picture, as the
// readers and writers of the formats that store pixels that way need them.
#pragma once

#include <cstddef>
#include <cstdint>

// Splits `width` pixels of three bytes: the first byte of each goes to
// `first`, the second to `second`, the third to `third`. A row stored blue,
// green, red is split with the red and blue planes swapped.
void split_row(const uint8_t *row, int width, uint8_t *first, uint8_t *second, uint8_t *third);

// A row of CMYK samples as a JPEG decoder delivers them (YCCK converted, the
// inverted samples of Adobe files as they are stored) into red, green and
// blue as djpeg writes them: each colour is its sample times black / 255,
// rounded to nearest.
void cmyk_row_to_planes(const uint8_t *cmyk, size_t width, uint8_t *r, uint8_t *g, uint8_t *b);

// As cmyk_row_to_planes, into `width` pixels of red, green, blue.
void cmyk_row_to_rgb(const uint8_t *cmyk, size_t width, uint8_t *rgb);

// Makes `width` pixels of three bytes, one from each plane in that order.
void join_row(uint8_t *row, int width, const uint8_t *first, const uint8_t *second, const uint8_t *third);

// Makes `width` pixels of four bytes, red, green, blue and alpha, one from
// each plane in that order.
void join_rgba_row(uint8_t *row, int width, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                   const uint8_t *alpha);

// Each index's three bytes from the 768-byte palette, in the palette's order.
void join_palette_row(uint8_t *row, int width, const uint8_t *index, const uint8_t *palette);

// Each grey level three times.
void join_grey_row(uint8_t *row, int width, const uint8_t *grey);

// The versions of split_row, join_row and join_grey_row built for this
// processor family, as far as this processor runs them: the plain one first,
// the fastest last, which is the one the functions above use.
struct RowVersion {
    const char *name;
    void (*split)(const uint8_t *, int, uint8_t *, uint8_t *, uint8_t *);
    void (*join)(uint8_t *, int, const uint8_t *, const uint8_t *, const uint8_t *);
    void (*join_grey)(uint8_t *, int, const uint8_t *);
};

// Points `versions` at the first of them and returns how many there are.
int row_versions(const RowVersion **versions);
