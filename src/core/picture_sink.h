// The one interface every reader hands its picture to: the format once, then
// the rows, top row first, each exactly once. What the rows go into (a whole
// record, the streamed fit, a colour or orientation stage in front of either)
// is the sink's business; a reader never knows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image.h"

// How the samples of a row lie, a byte each.
enum RowLayout : int {
    ROW_GREY = 1, // one a pixel: a grey level, or a palette index of an IMG_PAL picture
    ROW_RGB = 2,  // red, green, blue
    ROW_BGR = 3,  // blue, green, red
    ROW_RGBA = 4, // red, green, blue, alpha (straight: the colours not multiplied by it)
    ROW_BGRA = 5, // blue, green, red, alpha (straight)
    ROW_CMYK = 6, // cyan, magenta, yellow, black, 255 for no ink (as Adobe's JPEGs store them)
};

// Bytes a pixel of that layout.
constexpr int row_layout_bytes(int layout)
{
    return layout == ROW_GREY ? 1 : layout == ROW_RGBA || layout == ROW_BGRA || layout == ROW_CMYK ? 4 : 3;
}

constexpr bool row_layout_has_alpha(int layout) { return layout == ROW_RGBA || layout == ROW_BGRA; }

// What the alpha samples of a picture's rows make of it.
enum class AlphaRule {
    // Alpha zero everywhere the file reached says nothing (its writer left it
    // unset) and 255 everywhere is an opaque picture: either way the picture
    // is opaque, its colours as stored; otherwise the colours are multiplied
    // by the alpha (settle_alpha in core/image.h). Rows the file did not
    // reach are left out of the judgement.
    SETTLE_LEFT_OUT,
    // As SETTLE_LEFT_OUT, but rows the file did not reach are part of the
    // picture, transparent: a picture with such rows is never opaque.
    SETTLE_TRANSPARENT,
    // The alpha is what it says and the picture keeps it, even where it is
    // 255 everywhere.
    KEPT,
    // As KEPT, but a picture opaque everywhere has no alpha.
    OPAQUE_DROPPED,
};

struct PictureFormat {
    // The rows as the reader hands them over, before the orientation turns
    // them: each `width` pixels, `height` of them (both within the size limit).
    int width = 0;
    int height = 0;
    // What the picture is: IMG_RGB, IMG_PAL or IMG_GRAY.
    int type = IMG_RGB;
    // Whether the rows come with an alpha sample (ROW_RGBA or ROW_BGRA).
    bool has_alpha = false;
    // An IMG_PAL picture's 768-byte palette; it lives until the sink's end().
    const uint8_t *palette = nullptr;
    // The orientation tag (1 to 8, 1 as stored; anything else counts as 1):
    // how the picture is to be turned and mirrored to stand as shown.
    int orientation = 1;
    // For rows with an alpha sample: what it makes of the picture, and
    // whether their colours come multiplied by it already (a picture a
    // library decoded so, or one handed on from a settled record).
    AlphaRule alpha = AlphaRule::SETTLE_LEFT_OUT;
    bool premultiplied = false;
    // The ICC colour profile the file embeds: `has_profile` when it holds one,
    // with `profile_size` bytes at `profile` (size 0 when the reader could not
    // piece it together). The bytes live only during begin().
    bool has_profile = false;
    const uint8_t *profile = nullptr;
    size_t profile_size = 0;
};

class PictureSink {
public:
    virtual ~PictureSink() = default;

    // Asked before begin by a reader that can decode the picture reduced
    // (JPEG's DCT scaling), with the picture's full size as stored and its
    // orientation. The answer is the divisor wanted, 1 (the full size), 2, 4
    // or 8; the reader then hands over ceil(side / divisor) of each side.
    virtual int reduction(int width, int height, int orientation)
    {
        (void)width;
        (void)height;
        (void)orientation;
        return 1;
    }

    // Once, after the reader has checked the header in full and before the
    // first row. 0 when the sink cannot take the picture (it has said why
    // through set_reason): the reader stops and fails.
    virtual int begin(const PictureFormat &format) = 0;

    // Where the reader may decode row y, in the layout it is about to hand
    // over, so that row() needs no copy: `width * row_layout_bytes(layout)`
    // bytes, valid until that row() call. Null: the reader uses its own
    // buffer. A sink answers alike for every row of a picture.
    virtual uint8_t *row_space(int y, int layout)
    {
        (void)y;
        (void)layout;
        return nullptr;
    }

    // Row y of the picture, `width` pixels in `layout` (null pixels: a row of
    // zero samples, as a short file leaves them). Rows come in order, 0 first;
    // a reader may leave rows out (see wanted_from) but never goes back.
    virtual void row(int y, const uint8_t *pixels, int layout) = 0;

    // The first row from y on that the sink still wants: a reader may skip
    // what lies before it without handing it over (seek past it, or decode
    // it and drop it). Rows it skips count as handed over. `height` when no
    // more are wanted.
    virtual int wanted_from(int y) { return y; }

    // Once, after the last row the reader hands over, when it has succeeded:
    // the rows never handed over are rows of zero samples (a short file). YES
    // when the picture is complete as far as the sink goes; 0 when it failed
    // (the reason set).
    virtual int end() = 0;
};

// Hands a loaded record to a sink, rows from the top, as a reader would: its
// colours (with its alpha, premultiplied and kept as it is), palette or grey
// levels, the orientation and profile as given. No statuses are shown. The
// result of begin, or of end.
int hand_over_record(const PlanarImage &img, PictureSink &sink, int orientation = 1,
                     const PictureFormat *profile_from = nullptr);
