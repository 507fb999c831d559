// PCX files as other programs write them, field by field, for the tests of
// the reader and of the streaming path.
#pragma once

#include <cstdint>

#include "test_support.h"

struct PcxFile {
    int manufacturer = 10;
    int version = 5;
    int encoding = 1;
    int bits = 8; // bits a pixel in each plane
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int x_dpi = 72, y_dpi = 72;
    Bytes colours = Bytes(48, 0); // the header's 16-colour palette
    int planes = 1;
    int bytes_per_line = 2;
    int palette_info = 1;
    Bytes data;          // the coded lines
    int marker = -1;     // the byte before a palette after the lines (12); -1: no such palette
    Bytes palette;       // that palette as stored, after the marker
};

Bytes pcx_bytes(const PcxFile &f);

// The sides of a picture of width x height at (x, y): xmin, ymin, xmax and
// ymax.
void pcx_place(PcxFile &f, int width, int height, int x = 0, int y = 0);

// Bytes coded as a writer codes them: runs of equal bytes, up to 63, as a
// count byte (192 + n) and the byte; a single byte below 192 as itself.
Bytes pcx_runs(const Bytes &bytes);
