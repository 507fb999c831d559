// The sink that loads a picture into a whole record: what a plain load of a
// file makes, and what a stage that needs every row at once gathers them in.
#pragma once

#include "core/image.h"
#include "core/picture_sink.h"

class PictureRecord : public PictureSink {
public:
    // `img` receives the picture; it holds one (valid) only after a
    // successful end().
    explicit PictureRecord(PlanarImage &img) : img_(img) {}

    // Allocates the record blank (fresh memory is not touched, so a short
    // file claiming a huge picture commits only what it fills).
    int begin(const PictureFormat &format) override;
    // Grey and index rows are decoded straight into the record.
    uint8_t *row_space(int y, int layout) override;
    // Splits the row into the planes: CMYK turned into RGB plainly (a colour
    // stage in front turns it through the file's profile instead), alpha
    // into an alpha plane made with the first row that has one.
    void row(int y, const uint8_t *pixels, int layout) override;
    // Settles the alpha as the format's rule says, over the rows the reader
    // handed over with pixels.
    int end() override;

    // Whether begin was called (the record may then hold buffers).
    bool began() const { return began_; }
    // The format begin was given (its palette and profile no longer valid).
    const PictureFormat &format() const { return format_; }

private:
    PlanarImage &img_;
    PictureFormat format_;
    int first_reached_ = -1;
    int last_reached_ = -1;
    bool failed_ = false;
    bool began_ = false;
};
