// A stage that keeps only a rectangle of the picture: the sink behind it
// sees a picture of the rectangle's size, and the rows above and below it are
// not asked for.
#pragma once

#include <cstddef>

#include "core/picture_sink.h"

//
// Alpha that makes the picture opaque only when it is 255 everywhere is
// judged over every row, the ones outside the rectangle too: the sink behind
// keeps the alpha, and `gathered` (the record it fills, if given) loses it at
// the end when the whole picture proved opaque.
class ClippedRows : public PictureSink {
public:
    explicit ClippedRows(PictureSink &inner, PlanarImage *gathered = nullptr) : inner_(inner), gathered_(gathered) {}

    // The rectangle kept, set before begin: w x h pixels from (x, y), within
    // the picture.
    void keep(int x, int y, int w, int h)
    {
        x_ = x;
        y_ = y;
        w_ = w;
        h_ = h;
    }

    int begin(const PictureFormat &format) override
    {
        height_ = format.height;
        width_ = format.width;
        judging_ = format.has_alpha && format.alpha == AlphaRule::OPAQUE_DROPPED;
        opaque_ = true;
        rows_seen_ = 0;
        PictureFormat part = format;
        part.width = w_;
        part.height = h_;
        if (judging_)
            part.alpha = AlphaRule::KEPT;
        return inner_.begin(part);
    }
    void row(int y, const uint8_t *pixels, int layout) override
    {
        if (judging_) {
            ++rows_seen_;
            if (!pixels || !row_layout_has_alpha(layout))
                opaque_ = false;
            for (size_t x = 0; opaque_ && x < size_t(width_); ++x)
                opaque_ = pixels[4 * x + 3] == 255;
        }
        if (y >= y_ && y < y_ + h_)
            inner_.row(y - y_, pixels ? pixels + size_t(x_) * size_t(row_layout_bytes(layout)) : nullptr, layout);
    }
    int wanted_from(int y) override
    {
        if (judging_)
            return y;
        if (y < y_)
            y = y_;
        if (y >= y_ + h_)
            return height_;
        return y_ + inner_.wanted_from(y - y_);
    }
    int end() override
    {
        const int ended = inner_.end();
        // Rows never handed over are transparent.
        if (ended && judging_ && opaque_ && rows_seen_ == height_ && gathered_)
            drop_alpha(*gathered_);
        return ended;
    }

private:
    PictureSink &inner_;
    PlanarImage *gathered_;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    int width_ = 0, height_ = 0;
    bool judging_ = false;
    bool opaque_ = true;
    int rows_seen_ = 0;
};
