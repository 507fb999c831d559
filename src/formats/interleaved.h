// A picture that a codec library decoded whole into interleaved rows (grey,
// RGB or RGBA, 8 or 16 bits a sample), handed to a row sink where it takes
// the rows, else into a record. The readers of the formats whose libraries
// decode a whole picture at once (HEIF, WebP, JPEG XL) share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image.h"
#include "core/row_sink.h"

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

// Hands the picture over: to the sink when it is given and takes the rows
// (an opaque picture only: the sink is told of an alpha plane and declines
// it), else into `img` as IMG_GRAY or IMG_RGB, with an alpha plane holding
// the alpha (the colours premultiplied) unless every pixel is opaque. Shows row
// progress.
// YES, or 0 with the record left empty when it cannot be allocated.
int hand_over_pixels(const InterleavedPixels &p, RowSink *sink, PlanarImage &img);

// Hands rows first to end - 1 (end <= height) of an opaque picture to a sink
// that took it (begin said YES), with their progress. scratch: room for a
// row of 8-bit samples, for 16-bit pictures (null for 8-bit ones).
void hand_rows_to_sink(const InterleavedPixels &p, RowSink &sink, int first, int end, uint8_t *scratch);
