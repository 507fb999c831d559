// Turning and mirroring a picture as a camera's orientation tag asks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image.h"
#include "core/picture_record.h"
#include "core/picture_sink.h"

// Applies an EXIF/TIFF orientation to every plane of the record (colour
// planes and the alpha plane; a palette stays as it is):
//   1 nothing              2 mirror left-right    3 turn 180 degrees
//   4 mirror top-bottom    5 transpose (mirror about the main diagonal)
//   6 turn 90 degrees clockwise                   7 transverse (mirror about
//   8 turn 90 degrees counter-clockwise             the other diagonal)
// so that the picture stands as a viewer shows it. 5 to 8 swap width and
// height. Any value outside 2 to 8 leaves the record alone. Returns YES, or 0
// with the record as it was when it holds no picture or the memory for a
// turned plane cannot be had.
int orient_image(PlanarImage &img, int orientation);

// A stage in front of a sink that stands the picture as its orientation
// says: a picture stored as shown passes through row by row; any other is
// gathered whole, turned or mirrored with orient_image and then handed on,
// rows from the top (the sink behind sees orientation 1 and the turned
// sides). Turning needs every row at once; mirroring rows only would not,
// but files with such a tag are rare enough to share the one way.
class OrientedRows : public PictureSink {
public:
    explicit OrientedRows(PictureSink &inner) : inner_(inner), gather_(held_) {}
    ~OrientedRows() override { free_image(held_); }
    OrientedRows(const OrientedRows &) = delete;
    OrientedRows &operator=(const OrientedRows &) = delete;

    int reduction(int width, int height, int orientation) override
    {
        return inner_.reduction(width, height, orientation);
    }
    int begin(const PictureFormat &format) override;
    uint8_t *row_space(int y, int layout) override
    {
        return passing_ ? inner_.row_space(y, layout) : gather_.row_space(y, layout);
    }
    void row(int y, const uint8_t *pixels, int layout) override
    {
        if (passing_)
            inner_.row(y, pixels, layout);
        else
            gather_.row(y, pixels, layout);
    }
    int wanted_from(int y) override { return passing_ ? inner_.wanted_from(y) : y; }
    int end() override;

private:
    PictureSink &inner_;
    PlanarImage held_{};
    PictureRecord gather_;
    bool passing_ = true;
    int orientation_ = 1;
    PictureFormat format_;
    std::vector<uint8_t> profile_;
};
