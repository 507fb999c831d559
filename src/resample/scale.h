// Resampling a picture to another size, one plane at a time, in fixed point.
#pragma once

#include <cstdint>

#include "core/image.h"

constexpr int RESAMPLE_BILINEAR = 0;
constexpr int RESAMPLE_NEAREST = 1;
constexpr int RESAMPLE_BICUBIC = 2;

// (Re)allocates dst at new_width x new_height with src's type and fills it.
// Palette pictures are always resampled by nearest neighbour. A picture with
// an alpha plane gets one resampled by the same method and weights, and its
// colours are kept at most its alpha (premultiplied).
int scale_image(PlanarImage &dst, const PlanarImage &src, int new_width, int new_height, int method);

// Each writes all dw x dh destination bytes and only reads the source.
void scale_plane_nearest(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);
void scale_plane_bilinear(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);
void scale_plane_bicubic(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);

// The four Catmull-Rom weights, in units of 1/512, for a fraction t in 1/256.
void bicubic_weights(int t, int weights[4]);

// Resampling a picture that arrives row by row, one destination row at a time
// from the top, with the arithmetic of the plane resamplers above: the rows
// it makes are the bytes scale_plane_* would make, while only the few source
// rows of the current window need to exist.
class RowScaler {
public:
    RowScaler() = default;
    ~RowScaler();
    RowScaler(const RowScaler &) = delete;
    RowScaler &operator=(const RowScaler &) = delete;

    // Sets up the column tables for a plane of sw x sh resampled to dw x dh
    // by `method` (a plane too small for the bicubic window takes bilinear,
    // as scale_plane_bicubic does). 0 when the sizes are unusable or the
    // tables cannot be had.
    int setup(int sw, int sh, int dw, int dh, int method);

    // The destination row the next make_row makes, and the source rows it
    // reads, each in 0 .. sh - 1: `window()` of them in `rows`.
    int row() const { return row_; }
    int window() const { return taps_; }
    const int *rows() const { return source_rows_; }
    // The lowest and highest source row the current destination row reads.
    int first_row() const { return first_; }
    int last_row() const { return last_; }

    // Makes the current destination row of one plane (dw bytes into out)
    // from the source rows rows() names, in that order, in `src`.
    void make_row(const uint8_t *const src[4], uint8_t *out) const;
    // Moves on to the next destination row.
    void next_row();

private:
    void place_row();

    int method_ = RESAMPLE_BILINEAR;
    int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
    int row_ = 0;
    int taps_ = 0;
    int source_rows_[4] = {0, 0, 0, 0};
    int first_ = 0, last_ = 0;
    int weights_[4] = {0, 0, 0, 0};
    // The row walk: floor(i * sh * 256 / dh) as whole quotient and remainder.
    uint64_t value_ = 0, rest_ = 0, whole_ = 0, part_ = 0;
    void *columns_ = nullptr; // per method: bicubic blocks or column tables
    int blocks_ = 0;
};

// The statuses scale_image shows for a successful resample of a picture of
// this type, for a picture resampled as it loaded.
void show_resample_statuses(int type);
