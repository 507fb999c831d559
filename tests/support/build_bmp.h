// BMP files as other programs write them, field by field, for the tests of
// the reader and of the streaming path: every field has the value a plain
// writer gives it unless a test sets another.
#pragma once

#include <cstdint>
#include <vector>

#include "test_support.h"

struct BmpFile {
    bool file_header = true;     // false: a clipboard bitmap, the information header first
    uint32_t signature = 0x4D42; // "BM"
    int64_t file_size = -1;      // the file header's size field; -1: the file's size
    int64_t offset = -1;         // where the rows start, as stored; -1: where they really start
    uint32_t header_size = 40;   // the information header's size field
    // Bytes of the information header stored; -1: as header_size lays them
    // out (12: the OS/2 1.x header of 16-bit sides; below 40: a cut OS/2 2.x
    // header; else the 40 bytes of fields, the masks, and 0xEE bytes up to
    // header_size, which would show in the picture if taken for the table or
    // the rows).
    int64_t stored_header = -1;
    int32_t width = 1;
    int32_t height = 1; // negative: top row first
    int planes = 1;
    int bits = 24;
    uint32_t compression = 0;
    int64_t image_size = -1; // -1: the size of `rows`
    uint32_t x_per_metre = 2835;
    uint32_t y_per_metre = 2835;
    uint32_t colours_used = 0;
    uint32_t colours_important = 0;
    std::vector<uint32_t> masks; // in the header (52 bytes and more) or after a 40-byte one
    Bytes table;                 // colour table as stored: 4 bytes an entry (3 after a 12-byte header)
    Bytes gap;                   // bytes between the table and the rows
    Bytes rows;                  // stored rows, padding included
};

Bytes bmp_bytes(const BmpFile &f);

// Rows of interleaved samples as a BMP stores them: bottom row first unless
// top_down, three-sample pixels as blue, green, red, one-sample pixels as
// they are, each row padded to a multiple of 4 bytes with `pad`.
Bytes bmp_rows(int width, int height, int channels, const Bytes &samples, bool top_down, uint8_t pad = 0);
