// Truevision TGA files.
//
// Reads image types 1 (colour-mapped), 2 (true colour) and 3 (grey) and
// their run-length coded forms 9, 10 and 11:
// - colour-mapped files of 8-bit indexes, with a colour map of 15-, 16-, 24-
//   or 32-bit entries starting at any first-entry index, as IMG_PAL (an 8-bit
//   index reaches at most 256 entries, so every such map fits the palette;
//   15- and 16-bit entries are expanded to 24 bits, and indexes the map does
//   not cover are black); a map of 32-bit entries whose alpha is neither 255
//   nor 0 everywhere gives a true-colour picture with that alpha;
// - 8-bit grey as IMG_GRAY, 16-bit grey with alpha as grey IMG_RGB with an
//   alpha plane;
// - true colour of 15 and 16 bits (5-5-5, the top bit not looked at), 24 and
//   32 bits, the last with its alpha plane.
// A picture whose alpha is zero everywhere loads opaque (a file that shows
// nothing is one whose writer left the alpha byte unset), as does one whose
// alpha is 255 everywhere. Descriptor bit 5
// says whether the first stored row is the top row (set) or the bottom row
// (clear, the format's default), bit 4 whether the first stored column is
// the rightmost (set) or the leftmost. A run may cross the end of a row and
// go on in the next. A file that ends early, or a run that would pass the
// end of the picture, stops there; the pixels not reached stay black (and
// transparent in a picture that keeps its alpha). The rows go to the sink
// from the top: uncompressed rows as they are read (bottom-up ones read
// backwards), run-length coded ones as they are decoded, or, stored bottom
// first, once the whole picture is decoded.
//
// Refuses other image types, depths and index sizes, colour-mapped files
// without a colour map or whose map runs past the end of the file, and
// pictures with a side of 0 or above the size limit.
//
// Writes every picture as type 2 at 24 bits, rows top first (bit 5 set), no
// image ID and no colour map; grey and palette pictures are expanded to true
// colour. Pictures wider or taller than the 16-bit size fields hold (65535)
// are refused.

#include "formats/tga.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/buffer.h"
#include "core/console.h"
#include "formats/byte_order.h"
#include "formats/file_io.h"
#include "formats/fixed_rows.h"
#include "core/rows.h"
#include "formats/safe_save.h"

namespace {

constexpr int TGA_COLOUR_MAPPED = 1;
constexpr int TGA_TRUE_COLOUR = 2;
constexpr int TGA_GREY = 3;
constexpr int TGA_RUN_LENGTH = 8;     // image type bit of the coded forms
constexpr int TGA_DEPTH = 24;
constexpr int TGA_RIGHT_FIRST = 0x10; // descriptor bit 4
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

// What a stored pixel holds.
enum class TgaPixel { INDEX, INDEX_ALPHA, GREY, GREY_ALPHA, RGB15, RGB24, RGB32 };

struct TgaLayout {
    TgaPixel pixel;
    int bytes;        // per stored pixel
    bool run_length;
    bool top_first;
    bool right_first;
    int type;         // of the picture: IMG_PAL, IMG_GRAY or IMG_RGB
    bool alpha;       // the stored pixels carry alpha
    // The colour map of colour-mapped files, as red, green, blue and alpha.
    uint8_t palette[768];
    uint8_t map_alpha[256];
};

// Checks every field the pixels depend on; false for a file this reader
// does not decode.
bool check_header(const TgaHeader &h, TgaLayout &l)
{
    if (h.image_type < 0 || h.image_type > (TGA_GREY | TGA_RUN_LENGTH))
        return false;
    l.run_length = (h.image_type & TGA_RUN_LENGTH) != 0;
    l.top_first = (h.descriptor & TGA_TOP_FIRST) != 0;
    l.right_first = (h.descriptor & TGA_RIGHT_FIRST) != 0;
    l.alpha = false;
    switch (h.image_type & ~TGA_RUN_LENGTH) {
    case TGA_COLOUR_MAPPED: {
        const int bits = h.map_entry_bits;
        if (h.depth != 8 || h.colour_map_type != 1 || h.map_length == 0 ||
            (bits != 15 && bits != 16 && bits != 24 && bits != 32))
            return false;
        l.pixel = TgaPixel::INDEX;
        l.type = IMG_PAL;
        break;
    }
    case TGA_TRUE_COLOUR:
        if (h.depth == 15 || h.depth == 16)
            l.pixel = TgaPixel::RGB15;
        else if (h.depth == 24)
            l.pixel = TgaPixel::RGB24;
        else if (h.depth == 32)
            l.pixel = TgaPixel::RGB32;
        else
            return false;
        l.type = IMG_RGB;
        l.alpha = h.depth == 32;
        break;
    case TGA_GREY:
        if (h.depth == 8) {
            l.pixel = TgaPixel::GREY;
            l.type = IMG_GRAY;
        } else if (h.depth == 16) {
            l.pixel = TgaPixel::GREY_ALPHA;
            l.type = IMG_RGB;
            l.alpha = true;
        } else {
            return false;
        }
        break;
    default:
        return false;
    }
    l.bytes = (h.depth + 7) / 8;
    return image_size_allowed(h.width, h.height);
}

// A 5-bit channel widened to 8 bits as v * 255 / 31 rounded down, the
// expansion Pillow and ImageMagick give (repeating the top bits below, as
// some decoders do, comes out one higher for 15 of the 32 values).
inline uint8_t widen5(unsigned v)
{
    return uint8_t(v * 255 / 31);
}

// A 5-5-5 pixel, stored low byte first: red in bits 10-14, green in 5-9,
// blue in 0-4. Bit 15 is not looked at.
inline void rgb15(const uint8_t *p, uint8_t &r, uint8_t &g, uint8_t &b)
{
    const unsigned v = unsigned(p[0]) | (unsigned(p[1]) << 8);
    r = widen5((v >> 10) & 31);
    g = widen5((v >> 5) & 31);
    b = widen5(v & 31);
}

// Reads the colour map that follows the image ID into the layout's palette
// and alpha: entry k of the map is palette index map_first + k; indexes it
// does not cover stay black and transparent, and entries without alpha are
// opaque. A map whose alpha is neither opaque nor zero everywhere makes the
// picture true colour with alpha. False when the map runs past the end of
// the file.
bool read_colour_map(FILE *f, const TgaHeader &h, TgaLayout &l)
{
    const size_t entry = size_t(h.map_entry_bits + 7) / 8;
    const size_t bytes = entry * size_t(h.map_length); // at most 65535 x 4
    ByteBuffer map = alloc_bytes(bytes);
    if (!map || fread(map.get(), 1, bytes, f) != bytes)
        return false;
    memset(l.palette, 0, sizeof l.palette);
    memset(l.map_alpha, 0, sizeof l.map_alpha);
    unsigned any = 0, all = 255;
    for (int k = 0; k < h.map_length && h.map_first + k < 256; ++k) {
        const uint8_t *p = map.get() + entry * size_t(k);
        const int index = h.map_first + k;
        uint8_t *out = l.palette + 3 * index;
        if (entry == 2) {
            rgb15(p, out[0], out[1], out[2]);
        } else {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
        l.map_alpha[index] = entry == 4 ? p[3] : 255;
        any |= l.map_alpha[index];
        all &= l.map_alpha[index];
    }
    if (entry == 4 && any != 0 && all != 255) {
        l.pixel = TgaPixel::INDEX_ALPHA;
        l.type = IMG_RGB;
        l.alpha = true;
    }
    return true;
}

// The stored pixels in file order, runs expanded. A run-length packet may
// cross the end of a row; what is left of it goes on in the next row.
struct PixelStream {
    FILE *f;
    size_t bytes;      // per pixel
    bool run_length;
    bool ended = false; // the file ran out
    int left = 0;       // pixels left in the current packet
    bool repeat = false;
    uint8_t value[4] = {0, 0, 0, 0};
};

// Fills a row of width stored pixels. Whatever the file does not hold is
// zero, a pixel cut short by the end of the file included; afterwards
// s.ended says whether the file ran out.
void read_pixels(PixelStream &s, uint8_t *row, int width)
{
    const size_t want = s.bytes * size_t(width);
    if (!s.run_length) {
        const size_t got = fread(row, 1, want, s.f);
        if (got < want) {
            memset(row + got, 0, want - got);
            s.ended = true;
        }
        return;
    }
    size_t at = 0;
    while (at < want) {
        if (s.left == 0) {
            const int c = getc(s.f);
            if (c == EOF) {
                s.ended = true;
                break;
            }
            s.repeat = (c & 0x80) != 0;
            s.left = (c & 0x7F) + 1;
            if (s.repeat && fread(s.value, 1, s.bytes, s.f) != s.bytes) {
                s.ended = true;
                break;
            }
        }
        const size_t n = std::min(size_t(s.left), (want - at) / s.bytes);
        if (s.repeat) {
            for (size_t i = 0; i < n; ++i, at += s.bytes)
                memcpy(row + at, s.value, s.bytes);
        } else {
            const size_t got = fread(row + at, 1, n * s.bytes, s.f);
            at += got;
            if (got < n * s.bytes) {
                s.ended = true;
                break;
            }
        }
        s.left -= int(n);
    }
    memset(row + at, 0, want - at);
}

// How the rows go to the sink: index and grey rows as such, colours as red,
// green, blue (24 bits left column first as stored: blue, green, red), and
// alpha with the colours.
int row_layout(const TgaLayout &l)
{
    switch (l.pixel) {
    case TgaPixel::INDEX:
    case TgaPixel::GREY:
        return ROW_GREY;
    case TgaPixel::RGB15:
        return ROW_RGB;
    case TgaPixel::RGB24:
        return l.right_first ? ROW_RGB : ROW_BGR;
    default:
        return ROW_RGBA;
    }
}

// A row of stored pixels as the sink takes it (row_layout), mirrored when
// the first stored column is the rightmost: `stored` itself where it is
// that already, else `out` (width pixels of the layout) filled.
const uint8_t *sink_row(const TgaLayout &l, const uint8_t *stored, int width, uint8_t *out)
{
    if (!l.right_first && (l.pixel == TgaPixel::INDEX || l.pixel == TgaPixel::GREY || l.pixel == TgaPixel::RGB24))
        return stored;
    const size_t bytes = size_t(l.bytes);
    const size_t step = size_t(row_layout_bytes(row_layout(l)));
    for (int i = 0; i < width; ++i) {
        const uint8_t *p = stored + bytes * size_t(i);
        uint8_t *o = out + step * size_t(l.right_first ? width - 1 - i : i);
        switch (l.pixel) {
        case TgaPixel::INDEX:
        case TgaPixel::GREY:
            o[0] = p[0];
            break;
        case TgaPixel::INDEX_ALPHA: {
            const uint8_t *c = l.palette + 3 * p[0];
            o[0] = c[0];
            o[1] = c[1];
            o[2] = c[2];
            o[3] = l.map_alpha[p[0]];
            break;
        }
        case TgaPixel::GREY_ALPHA:
            o[0] = o[1] = o[2] = p[0];
            o[3] = p[1];
            break;
        case TgaPixel::RGB15:
            rgb15(p, o[0], o[1], o[2]);
            break;
        case TgaPixel::RGB24:
        case TgaPixel::RGB32:
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
            if (l.pixel == TgaPixel::RGB32)
                o[3] = p[3];
            break;
        }
    }
    return out;
}

// Hands stored rows over as sink_row makes them.
class TgaRows : public StoredRows {
public:
    // `zero_rows_first`: rows of zero samples (null) go to the sink before
    // the rows of the file, and 24-bit rows then go as red, green, blue: the
    // streamed fit takes the order of the colours from the first row it is
    // given.
    TgaRows(const TgaLayout &l, int width, PictureSink &sink, uint8_t *out, bool zero_rows_first = false)
        : l_(l), width_(width), sink_(sink), out_(out), layout_(row_layout(l))
    {
        if (zero_rows_first && layout_ == ROW_BGR)
            layout_ = ROW_RGB;
    }
    void hand(int y, const uint8_t *stored) override
    {
        if (!stored) {
            hand_zero_row(sink_, y, width_, layout_);
            return;
        }
        if (layout_ == ROW_RGB && l_.pixel == TgaPixel::RGB24 && !l_.right_first) {
            bgr_to_rgb(stored, width_, out_);
            sink_.row(y, out_, layout_);
            return;
        }
        uint8_t *space = sink_.row_space(y, layout_);
        sink_.row(y, sink_row(l_, stored, width_, space ? space : out_), layout_);
    }

private:
    const TgaLayout &l_;
    int width_;
    PictureSink &sink_;
    uint8_t *out_;
    int layout_;
};

// Keeps a row as sink_row makes it in row y of a blank record of the
// picture's type (with an alpha plane for rows with alpha).
void keep_row(const uint8_t *row, int layout, PlanarImage &img, int y)
{
    const size_t w = size_t(img.width), at = size_t(y) * w;
    uint8_t *r = img.plane0 + at;
    switch (layout) {
    case ROW_GREY:
        memcpy(r, row, w);
        return;
    case ROW_RGB:
        split_row(row, img.width, r, img.plane1 + at, img.plane2 + at);
        return;
    case ROW_BGR:
        split_row(row, img.width, img.plane2 + at, img.plane1 + at, r);
        return;
    default:
        for (size_t x = 0; x < w; ++x, row += 4) {
            r[x] = row[0];
            img.plane1[at + x] = row[1];
            img.plane2[at + x] = row[2];
            img.alpha[at + x] = row[3];
        }
    }
}

// Row y of such a record for the sink, in `out` (4 * width bytes) where it
// is not plane0's row; `layout` receives its layout.
const uint8_t *kept_row(const PlanarImage &img, int y, uint8_t *out, int &layout)
{
    const size_t w = size_t(img.width), at = size_t(y) * w;
    if (img.type != IMG_RGB) {
        layout = ROW_GREY;
        return img.plane0 + at;
    }
    if (!img.alpha) {
        layout = ROW_RGB;
        join_row(out, img.width, img.plane0 + at, img.plane1 + at, img.plane2 + at);
        return out;
    }
    layout = ROW_RGBA;
    join_rgba_row(out, img.width, img.plane0 + at, img.plane1 + at, img.plane2 + at, img.alpha + at);
    return out;
}

// Reads the run-length coded pixels of a checked file, the stream at them,
// a status before each row the file reaches, in the file's order. Rows
// stored top first go to the sink as they are decoded; rows stored bottom
// first are decoded into `whole` (a blank record of the picture, or null
// for the other order) and handed over from there, the rows above those the
// file reached as zero rows.
void read_runs(FILE *f, const TgaHeader &h, const TgaLayout &l, PictureSink &sink, uint8_t *stored,
               uint8_t *out, PlanarImage *whole)
{
    TgaRows rows(l, h.width, sink, out);
    const int layout = row_layout(l);
    PixelStream stream;
    stream.f = f;
    stream.bytes = size_t(l.bytes);
    stream.run_length = true;
    int reached = 0;
    int wanted = sink.wanted_from(0);
    while (reached < h.height) {
        show_row_progress(reached, h.height);
        read_pixels(stream, stored, h.width);
        if (whole) {
            keep_row(sink_row(l, stored, h.width, out), layout, *whole, h.height - 1 - reached);
        } else if (reached == wanted) {
            rows.hand(reached, stored);
            wanted = sink.wanted_from(wanted + 1);
        }
        ++reached;
        if (stream.ended)
            break;
    }
    if (!whole)
        return;
    for (int y = sink.wanted_from(0); y < h.height; y = sink.wanted_from(y + 1)) {
        int kept_layout = layout;
        const uint8_t *row = y >= h.height - reached ? kept_row(*whole, y, out, kept_layout) : nullptr;
        sink.row(y, row, kept_layout);
    }
}

// Reads the header, and the colour map of a colour-mapped file; false for a
// file this reader does not decode.
bool read_layout(FILE *f, TgaHeader &h, TgaLayout &l)
{
    if (!read_header(f, h) || !check_header(h, l))
        return false;
    return l.pixel != TgaPixel::INDEX ||
           (fseeko(f, off_t(TGA_HEADER_BYTES + h.id_length), SEEK_SET) == 0 && read_colour_map(f, h, l));
}

} // namespace

int read_tga(const char *name, PictureSink &sink, int, int)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    FILE *f = input.file.get();
    const int64_t length = file_length(f);
    TgaHeader h;
    TgaLayout l;
    if (length < 0 || !read_layout(f, h, l))
        return 0;
    const size_t width = size_t(h.width);
    const FixedRows rows{pixel_start(h), int64_t(l.bytes) * h.width, h.width, h.height, l.top_first};
    int64_t block = 0;
    ByteBuffer buffer = l.run_length ? alloc_bytes(size_t(rows.stride)) : alloc_fixed_rows(rows, block);
    ByteBuffer out = alloc_bytes(4 * width);
    if (!buffer || !out || (l.run_length && fseeko(f, off_t(pixel_start(h)), SEEK_SET) != 0))
        return 0;
    // Rows stored bottom first and coded in runs are decoded whole, into a
    // blank record that commits only the rows the file reaches.
    ScopedImage whole;
    const bool decoded_whole = l.run_length && !l.top_first;
    if (decoded_whole && (!alloc_blank_image(*whole, h.width, h.height, l.type) || (l.alpha && !alloc_alpha(*whole))))
        return 0;
    PictureFormat format;
    format.width = h.width;
    format.height = h.height;
    format.type = l.type;
    format.palette = l.type == IMG_PAL ? l.palette : nullptr;
    format.has_alpha = l.alpha;
    format.alpha = AlphaRule::SETTLE_LEFT_OUT;
    if (!sink.begin(format))
        return 0;
    if (l.run_length) {
        read_runs(f, h, l, sink, buffer.get(), out.get(), decoded_whole ? &*whole : nullptr);
    } else {
        TgaRows out_rows(l, h.width, sink, out.get(), !l.top_first && fixed_rows_reached(rows, length) < h.height);
        stream_fixed_rows(f, rows, length, sink, out_rows, buffer.get(), block);
    }
    show_progress(0);
    return sink.end();
}

int write_tga(FILE *f, const PlanarImage &img, const WriteOptions &)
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
    return save_safely(name, write_tga, img, WriteOptions{});
}
