// Handing a sink the rows of a file that stores them uncompressed, each the
// same number of bytes, top row first or bottom row first; and the statuses
// of rows a reader skips.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/buffer.h"
#include "core/picture_sink.h"

struct FixedRows {
    int64_t start;  // of the first stored row in the file
    int64_t stride; // bytes a stored row, padding included
    int width;
    int height;
    bool top_first; // the first stored row is the top row
};

// What a reader makes of one stored row: it hands picture row y, stored as
// `stored` (`stride` bytes, completed with zero bytes where the file ends),
// to the sink in the layout of its pixels; null `stored`: a row the file
// does not reach, handed over as a row of zero samples.
class StoredRows {
public:
    virtual ~StoredRows() = default;
    virtual void hand(int y, const uint8_t *stored) = 0;
};

// The buffer stream_fixed_rows needs, for about 64 KiB of stored rows at a
// time (larger reads cost more per byte, their copies missing the cache):
// null when it cannot be had.
ByteBuffer alloc_fixed_rows(const FixedRows &l, int64_t &block);

// The stored rows a file of `length` bytes reaches as a reader that reads
// them in the file's order into a blank picture, until the first row the
// file lacks, reaches them: the rows it holds and the first it lacks in part
// (or wholly, when it ends right after a row).
int64_t fixed_rows_reached(const FixedRows &l, int64_t length);

// Hands the rows of a file of `length` bytes to `out`, top row first; a
// bottom-up file is read backwards a block of rows at a time. Only the rows
// the sink wants are read (wanted_from); of the rows the file does not reach
// (fixed_rows_reached) those above the reached ones of a bottom-up file are
// handed over as null, those below the reached ones of a top-down file not
// at all (the sink's end() makes them zero rows). The statuses
// are those of a reader that reads the reached rows in the file's order, a
// status before each. Reads with pread, leaving the stream alone. `buffer`
// holds `block` stored rows.
void stream_fixed_rows(FILE *f, const FixedRows &l, int64_t length, PictureSink &sink, StoredRows &out,
                       uint8_t *buffer, int64_t block);


// `width` pixels of blue, green, red as red, green, blue.
void bgr_to_rgb(const uint8_t *bgr, int width, uint8_t *rgb);

// Hands row y over as a row of zero samples: colour rows in the room the
// sink gives for them (row_space), zeroed, where it gives any, so that a sink
// taking the rows with pixels in its own room gets them all there (the
// streamed fit cannot take rows of the reader's own first and then rows in
// its room); grey and index rows, and colour rows of a sink without room, as
// null.
void hand_zero_row(PictureSink &sink, int y, int width, int layout);
