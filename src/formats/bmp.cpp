// Windows bitmap (BMP) files.
//
// Reads 1, 2, 4 and 8 bits per pixel with a colour table (into a palette
// picture), uncompressed or, at 8 and 4 bits, run-length encoded (RLE8,
// RLE4, with their delta and end-of-row codes; pixels the codes skip are
// black), and 16, 24 and 32 bits per pixel (into a true-colour picture):
// 16 bits as 5-5-5 unless bit fields say otherwise, 24 and 32 bits as blue,
// green, red (and an unused byte), or by bit fields (BI_BITFIELDS,
// BI_ALPHABITFIELDS). Alpha comes only from an alpha mask (a header of 56
// bytes or more, or ALPHABITFIELDS), and only when some pixel's alpha is
// not 0. Headers: the 12-byte OS/2 1.x one (16-bit sizes, 3-byte table
// entries), the 16- and 64-byte OS/2 2.x ones, and every Windows header of
// 40 bytes or more (V3, V4, V5), also without the file header, as the
// clipboard holds a bitmap; of an OS/2 bitmap array, the first bitmap. Rows
// may be stored bottom-up or, with a negative height, top first. The pixel
// rows start at the file header's offset when that lies past the headers
// and the colour table, otherwise right after them. A file that ends early
// still loads; the rows it lacks stay zero (index 0 in a palette picture,
// black otherwise).
//
// Refuses other depths (64 bits), embedded JPEG or PNG, the OS/2 Huffman and
// 24-bit RLE codings, bit fields that overlap, are not one run of bits, lie
// outside the pixel or leave all three colours out, a table of more than 256
// colours at 8 bits or fewer, headers of 13 to 15 or 17 to 39 bytes, and
// sizes above the picture limit.
//
// Writes true colour as 24-bit files and palette and grey pictures as 8-bit
// files (grey with a grey-ramp colour table), always with the 40-byte header
// and the rows bottom-up.

#include "formats/bmp.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/console.h"
#include "formats/byte_order.h"
#include "formats/file_io.h"
#include "formats/fixed_rows.h"
#include "core/rows.h"
#include "formats/safe_save.h"

namespace {

constexpr int BMP_SIGNATURE = 19778; // "BM"
constexpr uint32_t ARRAY_SIGNATURE = 0x4142; // "BA"
constexpr int64_t FILE_HEADER_BYTES = 14;
constexpr int64_t INFO_HEADER_BYTES = 40;
constexpr int64_t TABLE_BYTES = 1024; // 256 entries of blue, green, red, 0
constexpr uint32_t RESOLUTION = 2835; // pixels per metre, 72 dpi

int64_t stride_for(int64_t width, int bits)
{
    return (width * (bits / 8) + 3) / 4 * 4;
}

struct BmpHeader {
    int signature;
    uint32_t offset;
    uint32_t header_size;
    int32_t width;
    int32_t height;
    int bits;
    uint32_t compression;
    uint32_t colours_used;
    uint32_t masks[4];   // red, green, blue, alpha, when the file gives them
    bool masks_given;    // colour masks stored: a header of 52 bytes or more, or after 40
    bool alpha_given;    // an alpha mask stored: 56 bytes or more, or ALPHABITFIELDS
    int64_t file_header; // bytes before the information header: 14, 0 or 28
};

// Where and how a checked file keeps its picture.
struct BmpLayout {
    int bits;            // 1, 2, 4, 8, 16, 24 or 32
    int coding;          // CODING_*
    int width;
    int height;
    bool top_down;
    uint32_t entries;    // colour-table entries read (at most 8 bits)
    int entry_bytes;     // 4, or 3 for the 12-byte header
    int64_t table_start; // colour table (at most 8 bits)
    int64_t pixel_start;
    size_t stride;       // bytes per stored row, a multiple of 4
    uint32_t masks[4];   // red, green, blue, alpha (direct colour)
    bool alpha;          // the alpha mask is used
};

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;
constexpr uint32_t OS2_1_HEADER_BYTES = 12;
constexpr uint32_t OS2_2_MIN_HEADER_BYTES = 16;

constexpr int CODING_INDEXED = 1; // 1, 2, 4 or 8 bits, a colour-table index each
constexpr int CODING_RLE = 2;     // RLE8 or RLE4
constexpr int CODING_DIRECT = 3;  // 16, 24 or 32 bits, colours by masks

uint32_t get_u32_le(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t get_u16_le(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Reads `size` bytes of header fields of which the header holds `held`:
// the bytes past the header are 0, those the file lacks 255 (as read_u32
// gives them), so that a cut header fails the checks of its fields.
void read_fields(FILE *f, uint8_t *b, size_t size, uint32_t held)
{
    const size_t want = held < size ? size_t(held) : size;
    const size_t got = fread(b, 1, want, f);
    memset(b + got, 255, want - got);
    memset(b + want, 0, size - want);
}

// Reads the file header (a clipboard bitmap has none), the information
// header of any size (a 12-byte OS/2 1.x one has 16-bit sizes; fields a
// short OS/2 2.x header leaves out are 0) and the masks that follow a 40-byte
// header.
void read_header(FILE *f, BmpHeader &h)
{
    h = BmpHeader{};
    h.file_header = FILE_HEADER_BYTES;
    uint32_t first = uint32_t(read_u32(f, YES));
    bool in_array = false;
    if ((first & 0xFFFF) == ARRAY_SIGNATURE) {
        // An OS/2 bitmap array: the first bitmap's file header follows the
        // array's 14-byte header, and its offset counts from the start of
        // the file. Only that bitmap is read.
        read_u32(f, YES); // the rest of the size, the next array header
        read_u32(f, YES);
        read_u16(f, YES); // the screen size it is meant for
        first = uint32_t(read_u32(f, YES));
        in_array = true;
        h.file_header += FILE_HEADER_BYTES;
    }
    if ((first & 0xFFFF) == BMP_SIGNATURE) {
        h.signature = BMP_SIGNATURE;
        read_u16(f, YES); // the rest of the file size
        read_u32(f, YES); // two reserved fields
        h.offset = uint32_t(read_u32(f, YES));
        h.header_size = uint32_t(read_u32(f, YES));
    } else if (!in_array &&
               (first == INFO_HEADER_BYTES || first == 52 || first == 56 || first == 108 || first == 124)) {
        // A device-independent bitmap as the clipboard holds it: the
        // information header without the file header, the rows right after
        // the table.
        h.signature = BMP_SIGNATURE;
        h.file_header = 0;
        h.header_size = first;
    } else {
        return;
    }
    if (h.header_size == OS2_1_HEADER_BYTES) {
        uint8_t b[8];
        read_fields(f, b, 8, 8);
        h.width = int32_t(get_u16_le(b));
        h.height = int32_t(get_u16_le(b + 2));
        h.bits = int(get_u16_le(b + 6));
        return;
    }
    // The fields after the size that this reader uses, up to the alpha
    // mask; bytes a shorter header does not have count as 0.
    uint8_t b[52];
    read_fields(f, b, 52, h.header_size < 4 ? 0 : h.header_size - 4);
    h.width = int32_t(get_u32_le(b));
    h.height = int32_t(get_u32_le(b + 4));
    h.bits = int(get_u16_le(b + 10));
    h.compression = get_u32_le(b + 12);
    h.colours_used = get_u32_le(b + 28);
    for (int i = 0; i < 4; ++i)
        h.masks[i] = get_u32_le(b + 36 + 4 * i);
    h.masks_given = h.header_size >= 52;
    h.alpha_given = h.header_size >= 56;
    if (h.header_size == INFO_HEADER_BYTES && (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS)) {
        const int n = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
        uint8_t m[16];
        read_fields(f, m, size_t(4 * n), uint32_t(4 * n));
        for (int i = 0; i < n; ++i)
            h.masks[i] = get_u32_le(m + 4 * i);
        h.masks_given = true;
        h.alpha_given = n == 4;
    }
}

int64_t row_bytes(int64_t width, int bits)
{
    return (width * bits + 31) / 32 * 4;
}

bool is_os2_2_header(uint32_t size) { return size == OS2_2_MIN_HEADER_BYTES || size == 64; }

// A colour mask is one run of bits inside the pixel; 0 means the channel is
// not stored.
bool mask_fits(uint32_t mask, int bits)
{
    if (bits < 32 && (mask >> bits) != 0)
        return false;
    if (mask == 0)
        return true;
    const uint32_t low = mask & (~mask + 1); // the lowest bit set
    const uint32_t run = mask + low;         // carries through a contiguous run
    return (run & mask) == 0;
}

// Checks every field the reader relies on, before anything is allocated.
int check_header(const BmpHeader &h, BmpLayout &l)
{
    l = BmpLayout{};
    // The planes field is not checked: Pillow ignores it, and the bit count
    // alone says how the rows are stored.
    if (h.signature != BMP_SIGNATURE)
        return 0;
    const uint32_t size = h.header_size;
    if (size != OS2_1_HEADER_BYTES && size != OS2_2_MIN_HEADER_BYTES && size < INFO_HEADER_BYTES)
        return 0;
    const int bits = h.bits;
    const bool indexed = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    if (!indexed && bits != 16 && bits != 24 && bits != 32)
        return 0;
    // Compression 3 and 4 mean Huffman and 24-bit RLE in an OS/2 2.x header:
    // neither is read.
    const uint32_t c = h.compression;
    const bool fields = (c == BI_BITFIELDS || c == BI_ALPHABITFIELDS) && !is_os2_2_header(size);
    if (c == BI_RGB)
        l.coding = indexed ? CODING_INDEXED : CODING_DIRECT;
    else if ((c == BI_RLE8 && bits == 8) || (c == BI_RLE4 && bits == 4))
        l.coding = CODING_RLE;
    else if (fields && !indexed && h.masks_given)
        l.coding = CODING_DIRECT;
    else
        return 0;
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN)
        return 0;
    const int64_t height = h.height < 0 ? -int64_t(h.height) : int64_t(h.height);
    if (!image_size_allowed(h.width, height))
        return 0;
    if (indexed && h.colours_used > 256)
        return 0;

    l.bits = bits;
    l.width = h.width;
    l.height = int(height);
    l.top_down = h.height < 0;
    l.stride = size_t(row_bytes(h.width, bits));
    l.table_start = h.file_header + int64_t(size);
    l.entry_bytes = size == OS2_1_HEADER_BYTES ? 3 : 4;
    int64_t headers_end = l.table_start;
    if (size == INFO_HEADER_BYTES && fields)
        headers_end += c == BI_ALPHABITFIELDS ? 16 : 12;
    if (indexed) {
        l.entries = h.colours_used != 0 ? h.colours_used : 1u << bits;
        // The OS/2 1.x header has no count: a table shorter than the depth
        // allows ends where the rows begin.
        if (size == OS2_1_HEADER_BYTES && int64_t(h.offset) > l.table_start &&
            (int64_t(h.offset) - l.table_start) / 3 < int64_t(l.entries))
            l.entries = uint32_t((int64_t(h.offset) - l.table_start) / 3);
        headers_end += l.entry_bytes * int64_t(l.entries);
    }
    if (l.coding == CODING_DIRECT) {
        static const uint32_t rgb555[4] = {0x7C00, 0x3E0, 0x1F, 0};
        static const uint32_t rgb888[4] = {0xFF0000, 0xFF00, 0xFF, 0};
        const uint32_t *m = c != BI_RGB ? h.masks : bits == 16 ? rgb555 : rgb888;
        for (int i = 0; i < 4; ++i)
            l.masks[i] = m[i];
        if (c == BI_RGB || !h.alpha_given)
            l.masks[3] = 0;
        for (int i = 0; i < 4; ++i) {
            if (!mask_fits(l.masks[i], bits))
                return 0;
            for (int j = 0; j < i; ++j)
                if (l.masks[i] & l.masks[j])
                    return 0;
        }
        if ((l.masks[0] | l.masks[1] | l.masks[2]) == 0)
            return 0;
        l.alpha = l.masks[3] != 0;
        // Without a file header nothing says where the rows start: after
        // the table that a direct-colour bitmap may still carry.
        if (h.file_header == 0) {
            if (h.colours_used > 256)
                return 0;
            headers_end += 4 * int64_t(h.colours_used);
        }
    }
    // Writers may leave a gap (or a colour table a direct-colour file does
    // not need) before the rows; an offset pointing back into the headers is
    // taken as "right after them".
    l.pixel_start = int64_t(h.offset) >= headers_end ? int64_t(h.offset) : headers_end;
    return YES;
}

// The value of a channel of `width` bits scaled to 0..255, so that its
// largest value is 255: values of up to 8 bits repeat their bits downwards
// (which is how ImageMagick widens the common 5 and 6 bits), wider ones are
// scaled and rounded.
uint8_t widen(uint32_t v, int width)
{
    if (width == 0)
        return 0;
    if (width > 8) {
        const uint64_t max = (uint64_t(1) << width) - 1;
        return uint8_t((v * uint64_t(255) + max / 2) / max);
    }
    uint32_t out = 0;
    int have = 0;
    for (; have < 8; have += width)
        out = out << width | v;
    return uint8_t(out >> (have - 8));
}

// How one mask's channel becomes 8 bits; a channel of up to 8 bits through a
// table made once.
struct Channel {
    uint32_t mask;
    int shift;   // of the mask's lowest bit
    int width;   // bits in the mask
    uint8_t table[256];
};

void make_channel(Channel &ch, uint32_t mask)
{
    ch.mask = mask;
    ch.shift = 0;
    ch.width = 0;
    while (mask != 0 && !((mask >> ch.shift) & 1))
        ++ch.shift;
    while (mask != 0 && ch.shift + ch.width < 32 && ((mask >> (ch.shift + ch.width)) & 1))
        ++ch.width;
    if (ch.width <= 8)
        for (uint32_t v = 0; v < 256; ++v)
            ch.table[v] = v >> ch.width ? 0 : widen(v, ch.width);
}

uint8_t channel_value(const Channel &ch, uint32_t pixel)
{
    const uint32_t v = (pixel & ch.mask) >> ch.shift;
    return ch.width <= 8 ? ch.table[v] : widen(v, ch.width);
}

// Reads the colour table into the palette (768 bytes, zero); entries the
// file does not hold stay black.
bool read_table(FILE *f, const BmpLayout &l, uint8_t *palette)
{
    if (fseeko(f, off_t(l.table_start), SEEK_SET) != 0)
        return false;
    uint8_t entry[4];
    const size_t size = size_t(l.entry_bytes);
    for (uint32_t j = 0; j < l.entries && j < 256; ++j) {
        if (fread(entry, 1, size, f) != size)
            break;
        palette[3 * j] = entry[2];
        palette[3 * j + 1] = entry[1];
        palette[3 * j + 2] = entry[0];
    }
    return true;
}

// Stored rows of 1 to 8 bits, a table index each, or of 16 to 32 bits,
// colours by masks, handed over as index rows or as rows of red, green, blue
// (and alpha with an alpha mask); plain 8-bit and 24-bit rows go over as
// they are stored.
class BmpRows : public StoredRows {
public:
    // `zero_rows_first`: rows of zero samples (null) go to the sink before
    // the rows of the file, and plain 24-bit rows then go as red, green,
    // blue: the streamed fit takes the order of the colours from the first
    // row it is given.
    BmpRows(const BmpLayout &l, PictureSink &sink, uint8_t *row, bool zero_rows_first)
        : l_(l), sink_(sink), row_(row)
    {
        for (int i = 0; i < 4; ++i)
            make_channel(ch_[i], l.masks[i]);
        plain24_ = l.bits == 24 && l.masks[0] == 0xFF0000 && l.masks[1] == 0xFF00 && l.masks[2] == 0xFF;
        layout_ = l.coding != CODING_DIRECT               ? ROW_GREY
                  : plain24_ && !zero_rows_first          ? ROW_BGR
                  : l.alpha                               ? ROW_RGBA
                                                          : ROW_RGB;
    }

    void hand(int y, const uint8_t *stored) override
    {
        if (!stored) {
            hand_zero_row(sink_, y, l_.width, layout_);
            return;
        }
        if (layout_ == ROW_RGB && plain24_) {
            bgr_to_rgb(stored, l_.width, row_);
            stored = row_;
        }
        if (!stored || l_.bits == 8 || plain24_) {
            sink_.row(y, stored, layout_);
            return;
        }
        const size_t width = size_t(l_.width);
        uint8_t *out = sink_.row_space(y, layout_);
        if (!out)
            out = row_;
        if (l_.bits < 8) {
            const int bits = l_.bits;
            const int per_byte = 8 / bits;
            const unsigned top = 8 - unsigned(bits);
            const unsigned mask = (1u << bits) - 1;
            for (size_t x = 0; x < width; ++x) {
                const unsigned slot = unsigned(x % size_t(per_byte)) * unsigned(bits);
                out[x] = uint8_t((stored[x / size_t(per_byte)] >> (top - slot)) & mask);
            }
        } else {
            const int bytes = l_.bits / 8;
            const size_t step = size_t(row_layout_bytes(layout_));
            const uint8_t *p = stored;
            uint8_t *o = out;
            for (size_t x = 0; x < width; ++x, p += bytes, o += step) {
                uint32_t v = p[0] | uint32_t(p[1]) << 8;
                if (bytes > 2)
                    v |= uint32_t(p[2]) << 16;
                if (bytes > 3)
                    v |= uint32_t(p[3]) << 24;
                o[0] = channel_value(ch_[0], v);
                o[1] = channel_value(ch_[1], v);
                o[2] = channel_value(ch_[2], v);
                if (l_.alpha)
                    o[3] = channel_value(ch_[3], v);
            }
        }
        sink_.row(y, out, layout_);
    }

private:
    const BmpLayout &l_;
    PictureSink &sink_;
    uint8_t *row_;
    Channel ch_[4];
    bool plain24_;
    int layout_;
};

// Run-length encoded rows (RLE8, RLE4): runs of one index (two alternating
// ones in RLE4), stored literal runs, and codes that end a row, end the
// picture or move ahead. The pixels follow each other through the stored
// rows, so a run past the end of a row goes on at the start of the next
// (ImageMagick and Pillow place them so); an end-of-row code then moves to
// the row after the one the run began in. Pixels no code reaches, and those
// past the end of a cut file, keep index 0, which read_bmp makes black
// where it can. Decoding ends where the pixels reach the picture's end.
// The codes may move up and skip rows, and the rows are mostly stored
// bottom-up, so they are decoded into a blank plane of indexes; `touched`
// marks each picture row a code reached.
void read_rle(FILE *f, const BmpLayout &l, const uint8_t *map, uint8_t *plane, uint8_t *touched)
{
    const bool four = l.bits == 4;
    const int64_t width = l.width;
    const int64_t height = l.height;
    const int64_t end = width * height;
    // The column may run past the row: at most 255 pixels per code, so it
    // is kept below the picture's size to stay far from overflow.
    int64_t x = 0;
    int64_t y = 0; // stored row, bottom first unless the file is top-down
    auto put = [&](int index) {
        const int64_t at = y * width + x;
        if (at < end) {
            const int64_t row = at / width;
            const int64_t column = at % width;
            const size_t shown = size_t(l.top_down ? row : height - 1 - row);
            plane[shown * size_t(width) + size_t(column)] = map[index];
            touched[shown] = 1;
        }
        if (x < end)
            ++x;
    };
    show_row_progress(0, height);
    while (y < height && y * width + x < end) {
        const int count = getc(f);
        const int code = getc(f);
        if (code == EOF)
            break;
        if (count > 0) { // a run
            const int a = four ? code >> 4 : code;
            const int b = four ? code & 15 : code;
            for (int k = 0; k < count; ++k)
                put((k & 1) ? b : a);
            continue;
        }
        const int64_t row = y;
        if (code == 0) { // end of the row
            x = 0;
            ++y;
        } else if (code == 1) { // end of the picture
            break;
        } else if (code == 2) { // move right and up
            const int dx = getc(f);
            const int dy = getc(f);
            if (dy == EOF)
                break;
            x = x + dx < end ? x + dx : end;
            y += dy;
        } else { // `code` stored indices, padded to an even number of bytes
            int value = 0;
            for (int k = 0; k < code; ++k) {
                if (!four || (k & 1) == 0) {
                    value = getc(f);
                    if (value == EOF)
                        return;
                }
                put(four ? ((k & 1) ? value & 15 : value >> 4) : value);
            }
            const int stored = four ? (code + 1) / 2 : code;
            if (stored & 1)
                getc(f);
        }
        if (y != row && y < height)
            show_row_progress(y, height);
    }
}

// Pixels that RLE codes skip keep index 0 and are to show black: when entry
// 0 is not black but another entry is, the two entries trade places, and
// `map` (index in the file to index in the picture) says so. A table of 256
// colours none of them black leaves the skipped pixels at entry 0.
void make_index_0_black(uint8_t *p, uint8_t *map)
{
    for (int j = 0; j < 256; ++j)
        map[j] = uint8_t(j);
    if ((p[0] | p[1] | p[2]) == 0)
        return;
    for (int j = 1; j < 256; ++j) {
        if ((p[3 * j] | p[3 * j + 1] | p[3 * j + 2]) == 0) {
            map[0] = uint8_t(j);
            map[j] = 0;
            for (int k = 0; k < 3; ++k) {
                p[3 * j + k] = p[k];
                p[k] = 0;
            }
            return;
        }
    }
}

// Decodes the RLE codes of a checked file, the stream at its rows, into
// memory and hands the picture over from there: the rows no code reached as
// zero rows, and only the rows the sink wants.
int read_rle_picture(FILE *f, const BmpLayout &l, const uint8_t *map, PictureSink &sink)
{
    ScopedImage plane;
    ByteBuffer touched = alloc_bytes(size_t(l.height));
    if (!touched || !alloc_blank_image(*plane, l.width, l.height, IMG_GRAY))
        return 0;
    memset(touched.get(), 0, size_t(l.height));
    read_rle(f, l, map, plane->plane0, touched.get());
    for (int y = sink.wanted_from(0); y < l.height; y = sink.wanted_from(y + 1))
        sink.row(y, touched[size_t(y)] ? plane->plane0 + size_t(y) * size_t(l.width) : nullptr, ROW_GREY);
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

int read_bmp(const char *name, PictureSink &sink, int, int)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    FILE *f = input.file.get();
    const int64_t length = file_length(f);
    BmpHeader header;
    read_header(f, header);
    BmpLayout layout;
    if (length < 0 || !check_header(header, layout))
        return 0;
    // At most 8 bits make a palette picture, of the entries the file holds,
    // the rest black.
    const bool indexed = layout.coding != CODING_DIRECT;
    uint8_t palette[768] = {};
    if (indexed && !read_table(f, layout, palette))
        return 0;
    uint8_t map[256];
    if (layout.coding == CODING_RLE)
        make_index_0_black(palette, map);
    const FixedRows rows{layout.pixel_start, int64_t(layout.stride), layout.width, layout.height,
                         layout.top_down};
    int64_t block = 0;
    ByteBuffer buffer;
    ByteBuffer row;
    if (layout.coding != CODING_RLE) {
        buffer = alloc_fixed_rows(rows, block);
        row = alloc_bytes(4 * size_t(layout.width));
        if (!buffer || !row)
            return 0;
    }
    PictureFormat format;
    format.width = layout.width;
    format.height = layout.height;
    format.type = indexed ? IMG_PAL : IMG_RGB;
    format.palette = indexed ? palette : nullptr;
    // Rows a short file did not reach are transparent, so such a picture
    // keeps its alpha.
    format.has_alpha = layout.alpha;
    format.alpha = AlphaRule::SETTLE_TRANSPARENT;
    if (!sink.begin(format))
        return 0;
    if (layout.coding == CODING_RLE) {
        if (fseeko(f, off_t(layout.pixel_start), SEEK_SET) != 0 || !read_rle_picture(f, layout, map, sink))
            return 0;
    } else {
        BmpRows out(layout, sink, row.get(), !layout.top_down && fixed_rows_reached(rows, length) < layout.height);
        stream_fixed_rows(f, rows, length, sink, out, buffer.get(), block);
    }
    show_progress(0);
    return sink.end();
}

int write_bmp24(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    if (!img.valid || img.type != IMG_RGB || !fits_header(img, 24))
        return 0;
    const size_t stride = size_t(stride_for(img.width, 24));
    ByteBuffer row = alloc_bytes(stride);
    if (!row)
        return 0;
    memset(row.get(), 0, stride); // the padding stays zero
    write_headers(f, img, 24, stride);

    const size_t width = size_t(img.width);
    for (int r = 0; r < img.height; ++r) {
        show_row_progress(r, img.height);
        const size_t at = size_t(img.height - 1 - r) * width;
        join_row(row.get(), img.width, img.plane2 + at, img.plane1 + at, img.plane0 + at);
        fwrite(row.get(), 1, stride, f);
    }
    show_progress(0);
    return ferror(f) ? 0 : YES;
}

int write_bmp8(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    if (!img.valid || (img.type != IMG_PAL && img.type != IMG_GRAY) || !fits_header(img, 8))
        return 0;
    const size_t stride = size_t(stride_for(img.width, 8));
    ByteBuffer buffer = alloc_bytes(stride > size_t(TABLE_BYTES) ? stride : size_t(TABLE_BYTES));
    if (!buffer)
        return 0;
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
        show_row_progress(r, img.height);
        memcpy(buffer.get(), img.plane0 + size_t(img.height - 1 - r) * width, width);
        fwrite(buffer.get(), 1, stride, f);
    }
    show_progress(0);
    return ferror(f) ? 0 : YES;
}

int save_bmp24(const char *name, const PlanarImage &img)
{
    return save_safely(name, write_bmp24, img, WriteOptions{});
}

int save_bmp8(const char *name, const PlanarImage &img)
{
    return save_safely(name, write_bmp8, img, WriteOptions{});
}
