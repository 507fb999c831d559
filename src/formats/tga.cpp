// Truevision TGA files.
//
// Reads uncompressed true-colour files (image type 2) of 24 bits per pixel
// into a true-colour picture. The pixels follow the 18-byte header, the image
// ID and, when the file has one, the colour map (of no use to true colour);
// descriptor bit 5 says whether the first stored row is the top row (set) or
// the bottom row (clear, the format's default). A file that ends early still
// loads; the rows it lacks stay black.
//
// Refuses every other image type (colour-mapped, grey, run-length coded) and
// every other depth (16, 32 bits).
//
// Writes every picture as type 2 at 24 bits, rows top first (bit 5 set), no
// image ID and no colour map; grey and palette pictures are expanded to true
// colour. Pictures wider or taller than the 16-bit size fields hold (65535)
// are refused.

#include "formats/tga.h"

#include <cstdint>
#include <cstring>

#include "core/console.h"
#include "formats/byte_order.h"
#include "formats/file_io.h"
#include "formats/rows.h"
#include "formats/safe_save.h"

namespace {

constexpr int TGA_TRUE_COLOUR = 2;
constexpr int TGA_DEPTH = 24;
constexpr int TGA_TOP_FIRST = 0x20;   // descriptor bit 5
constexpr int64_t TGA_HEADER_BYTES = 18;
constexpr int TGA_MAX_SIDE = 65535;

struct TgaHeader {
    int id_length;
    int colour_map_type;
    int image_type;
    int map_first;
    int map_length;
    int map_entry_bits;
    int x_origin;
    int y_origin;
    int width;
    int height;
    int depth;
    int descriptor;
};

// Returns false when the file is shorter than the header.
bool read_header(FILE *f, TgaHeader &h)
{
    h.id_length = getc(f);
    h.colour_map_type = getc(f);
    h.image_type = getc(f);
    uint8_t map[5] = {0, 0, 0, 0, 0};
    if (fread(map, 1, sizeof map, f) != sizeof map)
        return false;
    h.map_first = map[0] | (map[1] << 8);
    h.map_length = map[2] | (map[3] << 8);
    h.map_entry_bits = map[4];
    h.x_origin = read_u16(f, YES);
    h.y_origin = read_u16(f, YES);
    h.width = read_u16(f, YES);
    h.height = read_u16(f, YES);
    h.depth = getc(f);
    h.descriptor = getc(f);
    return h.descriptor != EOF;
}

// Where the pixels begin: after the image ID and any colour map.
int64_t pixel_start(const TgaHeader &h)
{
    int64_t start = TGA_HEADER_BYTES + h.id_length;
    if (h.colour_map_type == 1)
        start += int64_t(h.map_length) * ((h.map_entry_bits + 7) / 8);
    return start;
}

} // namespace

int load_tga(const char *name, PlanarImage &img)
{
    FilePtr file = open_file(name, "rb");
    if (!file)
        return 0;
    FILE *f = file.get();
    TgaHeader h;
    if (!read_header(f, h))
        return 0;
    if (h.image_type != TGA_TRUE_COLOUR || h.depth != TGA_DEPTH)
        return 0;
    if (h.width == 0 || h.height == 0 || int64_t(h.width) * h.height > IMAGE_MAX_PIXELS)
        return 0;
    const bool top_first = (h.descriptor & TGA_TOP_FIRST) != 0;

    if (!alloc_image(img, h.width, h.height, IMG_RGB))
        return 0;
    const size_t width = size_t(h.width);
    const size_t row_bytes = 3 * width;
    ByteBuffer row = alloc_bytes(row_bytes);
    if (!row || fseeko(f, off_t(pixel_start(h)), SEEK_SET) != 0) {
        free_image(img);
        return 0;
    }
    for (int r = 0; r < h.height; ++r) {
        show_progress(int(int64_t(r) * 100 / h.height));
        const size_t got = fread(row.get(), 1, row_bytes, f);
        if (got < row_bytes)
            memset(row.get() + got, 0, row_bytes - got);
        const size_t at = size_t(top_first ? r : h.height - 1 - r) * width;
        // Stored blue, green, red.
        split_row(row.get(), h.width, img.plane2 + at, img.plane1 + at, img.plane0 + at);
        if (got < row_bytes) {
            // The rest of the rows are black. A record reused at the same
            // size keeps its old pixels, so they are cleared here.
            const size_t first = size_t(top_first ? r + 1 : 0) * width;
            const size_t bytes = size_t(h.height - 1 - r) * width;
            memset(img.plane0 + first, 0, bytes);
            memset(img.plane1 + first, 0, bytes);
            memset(img.plane2 + first, 0, bytes);
            break;
        }
    }
    img.valid = YES;
    show_progress(0);
    return YES;
}

int write_tga(FILE *f, const PlanarImage &img)
{
    if (!img.valid || img.width > TGA_MAX_SIDE || img.height > TGA_MAX_SIDE)
        return 0;
    if (img.type != IMG_RGB && img.type != IMG_GRAY && img.type != IMG_PAL)
        return 0;
    const size_t width = size_t(img.width);
    const size_t row_bytes = 3 * width;
    ByteBuffer row = alloc_bytes(row_bytes);
    if (!row)
        return 0;

    putc(0, f); // no image ID
    putc(0, f); // no colour map
    putc(TGA_TRUE_COLOUR, f);
    const uint8_t no_map[5] = {0, 0, 0, 0, 0};
    fwrite(no_map, 1, sizeof no_map, f);
    write_u16(0, f, YES);
    write_u16(0, f, YES);
    write_u16(uint32_t(img.width), f, YES);
    write_u16(uint32_t(img.height), f, YES);
    putc(TGA_DEPTH, f);
    putc(TGA_TOP_FIRST, f);

    // The palette's entries in the file's blue, green, red order.
    uint8_t palette[768];
    if (img.type == IMG_PAL)
        for (int k = 0; k < 256; ++k) {
            palette[3 * k] = img.palette[3 * k + 2];
            palette[3 * k + 1] = img.palette[3 * k + 1];
            palette[3 * k + 2] = img.palette[3 * k];
        }
    for (int r = 0; r < img.height; ++r) {
        show_row_progress(r, img.height);
        const size_t at = size_t(r) * width;
        if (img.type == IMG_RGB)
            join_row(row.get(), img.width, img.plane2 + at, img.plane1 + at, img.plane0 + at);
        else if (img.type == IMG_GRAY)
            join_grey_row(row.get(), img.width, img.plane0 + at);
        else
            join_palette_row(row.get(), img.width, img.plane0 + at, palette);
        fwrite(row.get(), 1, row_bytes, f);
    }
    show_progress(0);
    return ferror(f) ? 0 : YES;
}

int save_tga(const char *name, const PlanarImage &img)
{
    return save_safely(name, write_tga, img);
}
