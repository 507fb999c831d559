// Resampling a picture to another size, in fixed point. One resampler does
// every method: RowScaler, which makes one destination row at a time from
// the few source rows of its window. The plane functions and scale_image are
// loops over it, reading the rows straight from whole planes.
#pragma once

#include <cstdint>

#include "core/image.h"

constexpr int RESAMPLE_BILINEAR = 0;
constexpr int RESAMPLE_NEAREST = 1;
constexpr int RESAMPLE_BICUBIC = 2;
// The filtering resize: Catmull-Rom widened by the shrink factor (unwidened
// when enlarging), sampled at pixel centres, with weights in units of 1/2^14.
constexpr int RESAMPLE_SMOOTH = 3;

// The method a picture of this type is resampled by, with or without
// --smooth: RESAMPLE_SMOOTH when smooth (a palette picture then goes through
// its colours), else RESAMPLE_NEAREST for a palette picture, whose indices
// cannot be blended, and RESAMPLE_BICUBIC for any other. RowScaler::setup
// then gives a plane too small for the bicubic window (under 4 columns or
// rows) bilinear.
int resample_method(int type, bool smooth);

// (Re)allocates dst at new_width x new_height with src's type and fills it.
// Palette pictures are resampled as resample_method says: by nearest
// neighbour whatever the method, except by RESAMPLE_SMOOTH, which resamples
// their colours into an IMG_RGB dst. A picture with an alpha plane gets one
// resampled by the same method and weights, and its colours are kept at most
// its alpha (premultiplied).
int scale_image(PlanarImage &dst, const PlanarImage &src, int new_width, int new_height, int method);

// As scale_image by RESAMPLE_SMOOTH, showing no statuses: for a picture
// resampled before the fit, which shows them with show_resample_statuses.
int scale_image_smooth_unshown(PlanarImage &dst, const PlanarImage &src, int new_width, int new_height);

// Each writes all dw x dh destination bytes and only reads the source, or
// writes nothing when a size is not positive (or the row resampler's column
// tables, a few bytes per destination column, cannot be had).
void scale_plane_nearest(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);
void scale_plane_bilinear(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);
void scale_plane_bicubic(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);

// The four Catmull-Rom weights, in units of 1/512, for a fraction t in 1/256.
void bicubic_weights(int t, int weights[4]);

// The smooth resize's taps for destination sample `index` of `dst_size`
// made from `src_size` source samples: `count` weights in units of 1/2^14,
// adding up to exactly 2^14, for the source samples first .. first + count - 1
// (all within 0 .. src_size - 1). `weights` holds smooth_taps_max(...) ints.
// Destination sample i is centred at source position (i + 1/2) s - 1/2, for
// s = src_size / dst_size; source sample k weighs K((k - centre) / max(s, 1))
// for the Catmull-Rom kernel K, the distance taken exactly as a fraction and
// cut to 16 fraction bits, K evaluated in integers; the weights of the
// samples inside the picture are then scaled to add up to one, each rounded
// to nearest, and what the rounding leaves goes to the largest.
void smooth_taps(int src_size, int dst_size, int index, int &first, int &count, int *weights);
// The most taps any destination sample of that resize can have.
int smooth_taps_max(int src_size, int dst_size);

// For the tests, which compare the versions: the most SIMD the smooth
// resize's passes use, 0 (plain C), 1 (SSE2), 2 (SSSE3 for the columns) or 3
// (AVX2 for both, the default), as far as the processor goes. Every version
// makes the same bytes.
int limit_smooth_simd(int level);

// Walks floor(i * size * 256 / count) for i = 0, 1, 2, ... by whole quotient
// and remainder, so that the product is never formed and cannot overflow
// whatever the sizes: the source position of destination sample i, with 8
// fraction bits, for the nearest, bilinear and bicubic methods.
struct PositionWalk {
    uint64_t value = 0;
    uint64_t rest = 0;
    uint64_t whole = 0;
    uint64_t part = 0;
    uint64_t steps = 1;

    PositionWalk() = default;
    PositionWalk(int size, int count)
        : whole(uint64_t(size) * 256 / uint64_t(count)),
          part(uint64_t(size) * 256 % uint64_t(count)),
          steps(uint64_t(count))
    {
    }

    void next()
    {
        value += whole;
        rest += part;
        if (rest >= steps) {
            rest -= steps;
            ++value;
        }
    }

    int base() const { return int(value >> 8); }
    int fraction() const { return int(value & 255); }
};

// The resampler: one destination row at a time from the top, made from the
// source rows of its window, so that a picture arriving row by row needs only
// those few rows to exist. Source position (j * sw / dw, i * sh / dh) with 8
// fraction bits and no half-pixel offset for nearest, bilinear and bicubic
// (bicubic weights in units of 1/512, shrinking picks samples without
// averaging the pixels between them); RESAMPLE_SMOOTH as smooth_taps says.
// A sample that would fall past the last column or row repeats it.
class RowScaler {
public:
    RowScaler() = default;
    ~RowScaler();
    RowScaler(const RowScaler &) = delete;
    RowScaler &operator=(const RowScaler &) = delete;

    // Sets up the column tables for a plane of sw x sh resampled to dw x dh
    // by `method`: a plane too small for the bicubic window (under 4 columns
    // or rows) takes bilinear, and an unknown method is bilinear too. 0 when
    // the sizes are unusable or the tables cannot be had.
    int setup(int sw, int sh, int dw, int dh, int method);

    // The destination row the next make_row makes, and the source rows it
    // reads, each in 0 .. sh - 1: `window()` of them in `rows`.
    int row() const { return row_; }
    int window() const { return taps_; }
    const int *rows() const { return smooth_rows_ ? smooth_rows_ : source_rows_; }
    // The most rows any window has: 4 but for RESAMPLE_SMOOTH shrinking.
    int max_window() const { return max_taps_; }
    // The lowest and highest source row the current destination row reads.
    int first_row() const { return first_; }
    int last_row() const { return last_; }

    // Makes the current destination row of one plane (dw bytes into out)
    // from the source rows rows() names, in that order, in `src`.
    void make_row(const uint8_t *const *src, uint8_t *out) const;
    // Moves on to the next destination row.
    void next_row();
    // Back to destination row 0, for the next plane of the same sizes.
    void rewind();

private:
    void place_row();
    int setup_smooth();
    void release();

    int method_ = RESAMPLE_BILINEAR;
    int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
    int row_ = 0;
    int taps_ = 0;
    int source_rows_[4] = {0, 0, 0, 0};
    int first_ = 0, last_ = 0;
    int weights_[4] = {0, 0, 0, 0};
    // The row walk: floor(i * sh * 256 / dh).
    PositionWalk walk_;
    void *columns_ = nullptr; // per method: bicubic blocks or column tables
    int blocks_ = 0;
    int max_taps_ = 4;
    // RESAMPLE_SMOOTH: the rows and weights of the current window, the column
    // taps (padded to column_taps_ each), and the vertically filtered row.
    int *smooth_rows_ = nullptr;
    int *smooth_weights_ = nullptr;
    int column_taps_ = 0;
    int16_t *column_weights_ = nullptr;
    int32_t *column_first_ = nullptr;
    int16_t *filtered_ = nullptr;
    // RESAMPLE_BILINEAR: the two source rows blended, column by column.
    uint16_t *blended_ = nullptr;
};

// The statuses scale_image shows for a successful resample of a picture of
// this type, for a picture resampled as it loaded.
void show_resample_statuses(int type);
