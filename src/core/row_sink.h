// A consumer that a reader hands a picture to row by row, top row first,
// instead of loading it into a whole record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image.h"

// Turns rows of CMYK samples into red, green and blue, for a sink that
// knows how the file's colours are meant (its CMYK profile).
class CmykRows {
public:
    virtual ~CmykRows() = default;
    // `width` pixels of cyan, magenta, yellow and black bytes as a JPEG
    // decoder delivers them (255 for no ink, as Adobe's files store them)
    // into three planes.
    virtual void to_planes(const uint8_t *cmyk, int width, uint8_t *red, uint8_t *green,
                           uint8_t *blue) const = 0;
};

class RowSink {
public:
    virtual ~RowSink() = default;

    // Called once, after the reader has checked the header in full and
    // before the first row: the picture's size (within the size limit) and
    // type, and whether its rows can come in order, top first, as all there
    // is of it (0 when the picture must be turned afterwards, has an alpha
    // plane, or the file keeps its rows in an order the reader cannot
    // follow). An IMG_PAL picture comes with its 768-byte palette (null for
    // the other types). YES takes the rows; 0 declines them, and the reader
    // then loads the picture into whole() exactly as its plain reader would.
    virtual int begin(int width, int height, int type, int rows_in_order, const uint8_t *palette) = 0;

    // Asked before begin by a reader that can decode the picture reduced
    // (JPEG's DCT scaling): the picture's full size as it will stand, turned
    // if the reader turns it. The answer is the divisor wanted, 1 (the full
    // size), 2, 4 or 8; the reader then decodes ceil(side / divisor) of each
    // side and hands that size to begin, or loads it so into whole().
    virtual int reduction(int width, int height)
    {
        (void)width;
        (void)height;
        return 1;
    }

    // The ICC colour profile the file embeds, handed over at most once, before
    // begin, whether the sink then takes the rows or not; the bytes are the
    // reader's and live only during the call. Files without one never call it;
    // a profile the file holds but the reader cannot piece together comes as
    // size 0.
    virtual void embedded_profile(const uint8_t *icc, size_t size)
    {
        (void)icc;
        (void)size;
    }

    // For an IMG_RGB picture whose file stores CMYK samples: what turns them
    // into red, green and blue, asked after begin (whether the sink took the
    // rows or not) and used for every row; null keeps the reader's own plain
    // conversion. The object lives as long as the sink.
    virtual const CmykRows *cmyk_rows() { return nullptr; }

    // Where row y goes: plane 0 and, for IMG_RGB, planes 1 and 2, `width`
    // bytes each. Rows are asked for in order from 0 to height - 1, each
    // once, and each is complete when the next is asked for or the reader
    // calls row_done.
    virtual void row_planes(int y, uint8_t *planes[3]) = 0;
    // For an IMG_RGB picture whose reader decodes pixels of red, green and
    // blue bytes: where row y goes as such (3 * width bytes), in place of
    // row_planes, or null when the sink wants the planes. A sink answers
    // alike for every row of a picture.
    virtual uint8_t *rgb_row(int y)
    {
        (void)y;
        return nullptr;
    }
    // For an IMG_RGB picture stored as three bytes a pixel: whether the sink
    // takes each row from the reader's own buffer through pixel_row, in
    // place of row_planes and row_done; the pixels are red first, or blue
    // first with blue_first. The answer holds for the whole picture.
    virtual bool takes_pixel_rows() { return false; }
    virtual void pixel_row(int y, const uint8_t *pixels, int blue_first)
    {
        (void)y;
        (void)pixels;
        (void)blue_first;
    }
    virtual void row_done(int y) = 0;

    // The record a declined picture is loaded into.
    virtual PlanarImage &whole() = 0;
};

// The sink of a plain load: it declines every picture, so the reader loads
// it whole into the record, as load_image does.
class WholePicture : public RowSink {
public:
    explicit WholePicture(PlanarImage &img) : img_(img) {}
    int begin(int, int, int, int, const uint8_t *) override { return 0; }
    void row_planes(int, uint8_t *planes[3]) override { planes[0] = planes[1] = planes[2] = nullptr; }
    void row_done(int) override {}
    PlanarImage &whole() override { return img_; }

private:
    PlanarImage &img_;
};
