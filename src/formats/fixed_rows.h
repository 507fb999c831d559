// Handing a row sink the rows of a file that stores them uncompressed, each
// the same number of bytes, top row first or bottom row first.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/buffer.h"
#include "core/row_sink.h"

constexpr int FIXED_INDEX = 1; // a byte a pixel: a palette index or a grey level
constexpr int FIXED_BGR = 2;   // three bytes a pixel, blue, green, red

struct FixedRows {
    int64_t start;  // of the first stored row in the file
    int64_t stride; // bytes a stored row, padding included
    int width;
    int height;
    bool top_first; // the first stored row is the top row
    int pixels;     // FIXED_INDEX or FIXED_BGR
};

// The buffer stream_fixed_rows needs, for about 64 KiB of stored rows at a
// time (larger reads cost more per byte, their copies missing the cache):
// null when it cannot be had.
ByteBuffer alloc_fixed_rows(const FixedRows &l, int64_t &block);

// Hands the rows of a file of `length` bytes to a sink that took them, top
// row first; a bottom-up file is read backwards a block of rows at a time.
// A file that ends early gives what a reader gives that reads the rows in the
// file's order into a blank picture until the first row the file lacks: the
// rows it holds, the first it lacks in part (completed with zero bytes), the
// rest zero, and the status of each row such a reader starts, in the file's
// order. Reads with pread, leaving the stream alone. `buffer` holds `block`
// stored rows.
void stream_fixed_rows(FILE *f, const FixedRows &l, int64_t length, RowSink &sink, uint8_t *buffer,
                       int64_t block);
