// Windows bitmap (BMP) files.
//
// Reads uncompressed files of 24 bits per pixel (into a true-colour picture)
// and of 8 bits per pixel with a colour table of up to 256 entries (into a
// palette picture), with an information header of 40 bytes or more: the
// Windows 3.x header and the V4, V5 and OS/2 2.x headers, which begin with the
// same 40 bytes. Rows may be stored bottom-up or, with a negative height, top
// first. The pixel rows start at the file header's offset when that lies past
// the headers and the colour table, otherwise right after them. A file that
// ends early still loads; the rows it lacks stay black (index 0).
//
// Refuses other depths (1, 4, 16, 32 bits), every compression (RLE, bit
// fields, embedded JPEG or PNG), the 12-byte OS/2 1.x header, planes other
// than 1, an 8-bit table of more than 256 colours, and sizes above the
// picture limit.
//
// Writes true colour as 24-bit files and palette and grey pictures as 8-bit
// files (grey with a grey-ramp colour table), always with the 40-byte header
// and the rows bottom-up.

#include "formats/bmp.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "core/console.h"
#include "formats/byte_order.h"
#include "formats/file_io.h"
#include "formats/rows.h"

namespace {

constexpr int BMP_SIGNATURE = 19778; // "BM"
constexpr int64_t FILE_HEADER_BYTES = 14;
constexpr int64_t INFO_HEADER_BYTES = 40;
constexpr int64_t TABLE_BYTES = 1024; // 256 entries of blue, green, red, 0
constexpr uint32_t RESOLUTION = 2835; // pixels per metre, 72 dpi

struct BmpHeader {
    int signature;
    uint32_t file_size;
    int reserved1;
    int reserved2;
    uint32_t offset;
    uint32_t header_size;
    int32_t width;
    int32_t height;
    int planes;
    int bits;
    uint32_t compression;
    uint32_t image_size;
    int32_t x_resolution;
    int32_t y_resolution;
    uint32_t colours_used;
    uint32_t important_colours;
};

// Where a checked file keeps its picture.
struct BmpLayout {
    int bits;            // 8 or 24
    int width;
    int height;
    bool top_down;
    uint32_t entries;    // colour-table entries (8 bits)
    int64_t table_start; // colour table (8 bits)
    int64_t pixel_start;
    size_t stride;       // bytes per stored row, a multiple of 4
};

void read_header(FILE *f, BmpHeader &h)
{
    h.signature = read_u16(f, YES);
    h.file_size = uint32_t(read_u32(f, YES));
    h.reserved1 = read_u16(f, YES);
    h.reserved2 = read_u16(f, YES);
    h.offset = uint32_t(read_u32(f, YES));
    h.header_size = uint32_t(read_u32(f, YES));
    h.width = read_u32(f, YES);
    h.height = read_u32(f, YES);
    h.planes = read_u16(f, YES);
    h.bits = read_u16(f, YES);
    h.compression = uint32_t(read_u32(f, YES));
    h.image_size = uint32_t(read_u32(f, YES));
    h.x_resolution = read_u32(f, YES);
    h.y_resolution = read_u32(f, YES);
    h.colours_used = uint32_t(read_u32(f, YES));
    h.important_colours = uint32_t(read_u32(f, YES));
}

int64_t stride_for(int64_t width, int bits)
{
    return (width * (bits / 8) + 3) / 4 * 4;
}

// Checks every field the reader relies on, before anything is allocated.
int check_header(const BmpHeader &h, BmpLayout &l)
{
    if (h.signature != BMP_SIGNATURE || h.planes != 1 || h.compression != 0)
        return 0;
    if (h.bits != 24 && h.bits != 8)
        return 0;
    // A 12-byte OS/2 1.x header has 16-bit sizes where these fields stand.
    if (h.header_size < INFO_HEADER_BYTES)
        return 0;
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        return 0;
    const int64_t height = h.height < 0 ? -int64_t(h.height) : int64_t(h.height);
    if (int64_t(h.width) * height > IMAGE_MAX_PIXELS)
        return 0;
    if (h.bits == 8 && h.colours_used > 256)
        return 0;

    l.bits = h.bits;
    l.width = h.width;
    l.height = int(height);
    l.top_down = h.height < 0;
    l.stride = size_t(stride_for(h.width, h.bits));
    l.table_start = FILE_HEADER_BYTES + int64_t(h.header_size);
    l.entries = h.bits == 8 ? (h.colours_used == 0 ? 256 : h.colours_used) : 0;
    // Writers may leave a gap (or a colour table a 24-bit file does not need)
    // before the rows; an offset pointing back into the headers is taken as
    // "right after them".
    const int64_t headers_end = l.table_start + 4 * int64_t(l.entries);
    l.pixel_start = int64_t(h.offset) >= headers_end ? int64_t(h.offset) : headers_end;
    return YES;
}

// Reads one stored row into the buffer; a row the file holds only in part
// gets zero bytes for the rest. Returns whether the whole row was there.
bool read_row(FILE *f, uint8_t *row, size_t stride)
{
    size_t got = fread(row, 1, stride, f);
    if (got == stride)
        return true;
    memset(row + got, 0, stride - got);
    return false;
}

// Sets `rows` picture rows from `first` on to 0 in every plane.
void clear_rows(const PlanarImage &img, int first, int rows)
{
    const size_t at = size_t(first) * size_t(img.width);
    const size_t bytes = size_t(rows) * size_t(img.width);
    memset(img.plane0 + at, 0, bytes);
    if (img.type == IMG_RGB) {
        memset(img.plane1 + at, 0, bytes);
        memset(img.plane2 + at, 0, bytes);
    }
}

// Reads a checked 24-bit file into a true-colour picture, or an 8-bit one
// into a palette picture.
int load_pixels(FILE *f, const BmpLayout &l, PlanarImage &img)
{
    const int bits = l.bits;
    if (!alloc_image(img, l.width, l.height, bits == 24 ? IMG_RGB : IMG_PAL))
        return 0;
    // One buffer serves for the colour table and then for each row.
    ByteBuffer buffer = alloc_bytes(bits == 8 && l.stride < size_t(TABLE_BYTES) ? size_t(TABLE_BYTES) : l.stride);
    if (!buffer || (bits == 8 && fseeko(f, off_t(l.table_start), SEEK_SET) != 0)) {
        free_image(img);
        return 0;
    }
    if (bits == 8) {
        // Entries the file does not hold are black. A record reused at the
        // same size keeps its old palette and pixels, so both are cleared
        // here rather than left to the allocation.
        memset(img.palette, 0, 768);
        const size_t entries = fread(buffer.get(), 1, 4 * size_t(l.entries), f) / 4;
        for (size_t j = 0; j < entries; ++j) {
            img.palette[3 * j] = buffer[4 * j + 2];
            img.palette[3 * j + 1] = buffer[4 * j + 1];
            img.palette[3 * j + 2] = buffer[4 * j];
        }
    }
    if (fseeko(f, off_t(l.pixel_start), SEEK_SET) != 0) {
        free_image(img);
        return 0;
    }
    const size_t width = size_t(l.width);
    for (int r = 0; r < l.height; ++r) {
        show_progress(int(int64_t(r) * 100 / l.height));
        const bool whole = read_row(f, buffer.get(), l.stride);
        const size_t at = size_t(l.top_down ? r : l.height - 1 - r) * width;
        if (bits == 8)
            memcpy(img.plane0 + at, buffer.get(), width);
        else // stored blue, green, red
            split_row(buffer.get(), l.width, img.plane2 + at, img.plane1 + at, img.plane0 + at);
        if (!whole) { // the rest of the rows are black
            clear_rows(img, l.top_down ? r + 1 : 0, l.height - 1 - r);
            break;
        }
    }
    img.valid = YES;
    show_progress(0);
    return YES;
}

// Hands the rows of a checked 8- or 24-bit file to a sink that took them,
// top row first. A bottom-up file is read backwards a block of rows at a
// time, its rows having a fixed size. A file that ends early gives what
// load_pixels gives: the rows it holds, the first it lacks in part, the rest
// black, and the statuses load_pixels shows while it reads the rows in the
// file's order up to the first it lacks.
// `buffer` holds `block` stored rows.
int stream_pixels(FILE *f, const BmpLayout &l, int64_t length, RowSink &sink, const ByteBuffer &buffer,
                  int64_t block)
{
    const int64_t stride = int64_t(l.stride);
    const int64_t held = length > l.pixel_start ? length - l.pixel_start : 0;
    const int64_t whole_rows = held / stride;
    const int statuses = int(std::min<int64_t>(l.height, whole_rows + 1));
    const bool direct = l.bits == 24 && sink.takes_pixel_rows();
    int64_t block_first = -1; // the first stored row in the buffer
    for (int r = 0; r < l.height; ++r) {
        if (r < statuses)
            show_progress(int(int64_t(r) * 100 / l.height));
        const int64_t stored = l.top_down ? r : l.height - 1 - r;
        if (block_first < 0 || stored < block_first || stored >= block_first + block) {
            block_first = l.top_down ? stored : std::max<int64_t>(0, stored - block + 1);
            const int64_t rows = std::min<int64_t>(block, l.height - block_first);
            const int64_t at = block_first * stride;
            const int64_t bytes = std::max<int64_t>(0, std::min<int64_t>(rows * stride, held - at));
            // Straight from the file, not through the stream's buffer, which
            // would copy every byte twice; nothing reads the stream after.
            size_t got = 0;
            while (got < size_t(bytes)) {
                const ssize_t n = pread(fileno(f), buffer.get() + got, size_t(bytes) - got,
                                        off_t(l.pixel_start + at) + off_t(got));
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            memset(buffer.get() + got, 0, size_t(rows * stride) - got);
        }
        const uint8_t *row = buffer.get() + (stored - block_first) * stride;
        if (l.bits == 24 && direct) {
            sink.pixel_row(r, row, YES);
            continue;
        }
        uint8_t *planes[3] = {nullptr, nullptr, nullptr};
        sink.row_planes(r, planes);
        if (l.bits == 8)
            memcpy(planes[0], row, size_t(l.width));
        else // stored blue, green, red
            split_row(row, l.width, planes[2], planes[1], planes[0]);
        sink.row_done(r);
    }
    show_progress(0);
    return YES;
}

uint32_t pixel_offset(int bits)
{
    return uint32_t(FILE_HEADER_BYTES + INFO_HEADER_BYTES + (bits == 8 ? TABLE_BYTES : 0));
}

// The file size must fit its 32-bit field.
bool fits_header(const PlanarImage &img, int bits)
{
    const uint64_t image_size = uint64_t(stride_for(img.width, bits)) * uint64_t(img.height);
    return pixel_offset(bits) + image_size <= UINT32_MAX;
}

// Writes the file header and the 40-byte information header.
void write_headers(FILE *f, const PlanarImage &img, int bits, size_t stride)
{
    const uint32_t offset = pixel_offset(bits);
    const uint32_t image_size = uint32_t(stride * size_t(img.height));
    write_u16(BMP_SIGNATURE, f, YES);
    write_u32(offset + image_size, f, YES);
    write_u16(0, f, YES);
    write_u16(0, f, YES);
    write_u32(offset, f, YES);
    write_u32(uint32_t(INFO_HEADER_BYTES), f, YES);
    write_u32(uint32_t(img.width), f, YES);
    write_u32(uint32_t(img.height), f, YES);
    write_u16(1, f, YES);
    write_u16(uint32_t(bits), f, YES);
    write_u32(0, f, YES);
    write_u32(image_size, f, YES);
    write_u32(RESOLUTION, f, YES);
    write_u32(RESOLUTION, f, YES);
    write_u32(bits == 8 ? 256 : 0, f, YES);
    write_u32(0, f, YES);
}

} // namespace

int load_bmp(const char *name, PlanarImage &img)
{
    FilePtr file = open_file(name, "rb");
    if (!file)
        return 0;
    BmpHeader header;
    read_header(file.get(), header);
    BmpLayout layout;
    if (!check_header(header, layout))
        return 0;
    return load_pixels(file.get(), layout, img);
}

int load_bmp_rows(const char *name, RowSink &sink)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    FILE *f = input.file.get();
    BmpHeader header;
    read_header(f, header);
    BmpLayout layout;
    if (!check_header(header, layout))
        return 0;
    // The palette as load_pixels makes it: the entries the file holds, the
    // rest black. A stream that cannot tell its length is loaded whole.
    const int64_t length = file_length(f);
    uint8_t palette[768] = {};
    if (layout.bits == 8 && length >= 0) {
        uint8_t table[TABLE_BYTES];
        size_t entries = 0;
        if (fseeko(f, off_t(layout.table_start), SEEK_SET) == 0)
            entries = fread(table, 1, 4 * std::min<size_t>(layout.entries, 256), f) / 4;
        for (size_t j = 0; j < entries; ++j) {
            palette[3 * j] = table[4 * j + 2];
            palette[3 * j + 1] = table[4 * j + 1];
            palette[3 * j + 2] = table[4 * j];
        }
    }
    // Stored rows read at once: about 64 KiB of them (larger reads cost more
    // per byte here, their copies missing the cache).
    const int64_t stride = int64_t(layout.stride);
    const int64_t block = std::max<int64_t>(1, std::min<int64_t>(layout.height, (int64_t(64) << 10) / stride));
    ByteBuffer buffer = alloc_bytes(size_t(block * stride));
    // Only plain rows are handed over as they are stored: uncompressed, of 8
    // bits with a table of four-byte entries or of 24 bits.
    const bool plain = header.compression == 0 && header.header_size >= uint32_t(INFO_HEADER_BYTES) &&
                       (layout.bits == 8 || layout.bits == 24);
    if (plain && length >= 0 && buffer &&
        sink.begin(layout.width, layout.height, layout.bits == 8 ? IMG_PAL : IMG_RGB, YES,
                   layout.bits == 8 ? palette : nullptr))
        return stream_pixels(f, layout, length, sink, buffer, block);
    buffer.reset();
    return load_pixels(f, layout, sink.whole());
}

int save_bmp24(const char *name, const PlanarImage &img)
{
    if (!img.valid || img.type != IMG_RGB || !fits_header(img, 24))
        return 0;
    const size_t stride = size_t(stride_for(img.width, 24));
    ByteBuffer row = alloc_bytes(stride);
    if (!row)
        return 0;
    memset(row.get(), 0, stride); // the padding stays zero
    FilePtr file = open_file(name, "wb");
    if (!file)
        return 0;
    FILE *f = file.get();
    write_headers(f, img, 24, stride);

    const size_t width = size_t(img.width);
    for (int r = 0; r < img.height; ++r) {
        show_progress(int(int64_t(r) * 100 / img.height));
        const size_t at = size_t(img.height - 1 - r) * width;
        join_row(row.get(), img.width, img.plane2 + at, img.plane1 + at, img.plane0 + at);
        fwrite(row.get(), 1, stride, f);
    }
    show_progress(0);
    return finish_write(std::move(file));
}

int save_bmp8(const char *name, const PlanarImage &img)
{
    if (!img.valid || (img.type != IMG_PAL && img.type != IMG_GRAY) || !fits_header(img, 8))
        return 0;
    const size_t stride = size_t(stride_for(img.width, 8));
    ByteBuffer buffer = alloc_bytes(stride > size_t(TABLE_BYTES) ? stride : size_t(TABLE_BYTES));
    if (!buffer)
        return 0;
    FilePtr file = open_file(name, "wb");
    if (!file)
        return 0;
    FILE *f = file.get();
    write_headers(f, img, 8, stride);

    uint8_t *table = buffer.get();
    for (int k = 0; k < 256; ++k) {
        if (img.type == IMG_PAL) {
            table[4 * k] = img.palette[3 * k + 2];
            table[4 * k + 1] = img.palette[3 * k + 1];
            table[4 * k + 2] = img.palette[3 * k];
        } else {
            table[4 * k] = table[4 * k + 1] = table[4 * k + 2] = uint8_t(k);
        }
        table[4 * k + 3] = 0;
    }
    fwrite(table, 1, size_t(TABLE_BYTES), f);

    const size_t width = size_t(img.width);
    memset(buffer.get(), 0, stride); // the padding stays zero
    for (int r = 0; r < img.height; ++r) {
        show_progress(int(int64_t(r) * 100 / img.height));
        memcpy(buffer.get(), img.plane0 + size_t(img.height - 1 - r) * width, width);
        fwrite(buffer.get(), 1, stride, f);
    }
    show_progress(0);
    return finish_write(std::move(file));
}
