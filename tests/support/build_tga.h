// TGA files as other programs write them, field by field, for the tests of
// the reader and of the streaming path.
#pragma once

#include <cstdint>

#include "test_support.h"

struct TgaFile {
    int id_length = -1;       // -1: the length of `id`
    int colour_map_type = -1; // -1: 1 when the file has a map (map_length above 0), else 0
    int image_type = 2;       // 1 colour-mapped, 2 true colour, 3 grey; +8 run-length coded
    int map_first = 0;
    int map_length = 0;
    int map_bits = 0;
    int x_origin = 0;
    int y_origin = 0;
    int width = 1;
    int height = 1;
    int depth = 24;
    int descriptor = 0x20; // 0x20 top row first, 0x10 right to left, low bits alpha bits
    Bytes id;              // the image ID as stored
    Bytes map;             // the colour map as stored
    Bytes pixels;          // the rows as stored, coded or not
};

Bytes tga_bytes(const TgaFile &f);

// Pixels of `pixel_bytes` each as raw packets (no runs) of at most `most`
// pixels.
Bytes tga_raw_packets(const Bytes &pixels, size_t pixel_bytes, size_t most);
