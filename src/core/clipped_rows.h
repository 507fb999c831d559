// A stage that keeps only a rectangle of the picture: the sink behind it
// sees a picture of the rectangle's size, and the rows above and below it are
// not asked for.
#pragma once

#include <cstddef>

#include "core/picture_sink.h"

class ClippedRows : public PictureSink {
public:
    explicit ClippedRows(PictureSink &inner) : inner_(inner) {}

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
        PictureFormat part = format;
        part.width = w_;
        part.height = h_;
        return inner_.begin(part);
    }
    void row(int y, const uint8_t *pixels, int layout) override
    {
        if (y >= y_ && y < y_ + h_)
            inner_.row(y - y_, pixels ? pixels + size_t(x_) * size_t(row_layout_bytes(layout)) : nullptr, layout);
    }
    int wanted_from(int y) override
    {
        if (y < y_)
            y = y_;
        if (y >= y_ + h_)
            return height_;
        return y_ + inner_.wanted_from(y - y_);
    }
    int end() override { return inner_.end(); }

private:
    PictureSink &inner_;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    int height_ = 0;
};
