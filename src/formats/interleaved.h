// A picture that a codec library decoded whole into interleaved rows (grey,
// RGB or RGBA, 8 or 16 bits a sample), handed to a sink row by row. The
// readers of the formats whose libraries decode a whole picture at once
// (HEIF, WebP, JPEG XL) share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image.h"
#include "core/picture_sink.h"

struct InterleavedPixels {
    int width = 0;
    int height = 0;
    int channels = 3;        // 1 grey, 3 RGB, 4 RGBA (alpha straight)
    int sample_bytes = 1;    // 1, or 2 for little-endian 16-bit samples
    int shift = 0;           // 16-bit samples: the right shift that leaves their high 8 bits
    const uint8_t *data = nullptr;
    size_t stride = 0;       // bytes from one row to the next
    bool premultiplied = false; // RGBA whose colours are premultiplied already
};

// Whether every alpha sample of the picture (channels 4) is the largest.
bool interleaved_opaque(const InterleavedPixels &p);


// The picture's format, on top of `base` (its profile): IMG_GRAY or
// IMG_RGB, with alpha unless `opaque` (the alpha kept as it is, its colours
// premultiplied as the library gave them).
PictureFormat interleaved_format(const InterleavedPixels &p, bool opaque, const PictureFormat &base);

// Hands rows first to end - 1 (end <= height) to a sink begun with
// interleaved_format, skipping the rows it does not want, in RGB, RGBA or
// grey rows of 8-bit samples; a premultiplied colour no more than its
// alpha. With statuses, the status of each row (skipped ones too).
// scratch: room for a row of four 8-bit samples a pixel.
void hand_interleaved_rows(const InterleavedPixels &p, bool opaque, PictureSink &sink, int first, int end,
                           bool statuses, uint8_t *scratch);

// Hands the whole picture over: the format (with the profile of `base`), its
// rows with their statuses, and the sink's end. An alpha picture opaque
// everywhere comes without its alpha. The result of begin or end; 0 also
// when a row buffer cannot be had.
int hand_over_pixels(const InterleavedPixels &p, PictureSink &sink, const PictureFormat &base);
