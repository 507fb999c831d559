// PCX files.
//
// Reads, as IMG_PAL pictures:
// - 8-bit, one-plane files with the 256-colour palette at the end;
// - 1 bit in one plane, black and white (the header palette of such files
//   is seldom filled in);
// - 2 and 4 bits in one plane, and 1 bit in two, three or four planes (EGA,
//   16 colours), with the 16-colour palette of the header;
// and, as IMG_RGB pictures, 8 bits in three planes (red, green, blue) and in
// four planes, the fourth the alpha plane (a picture whose alpha is zero
// everywhere, or 255 everywhere, loads opaque). The version, encoding and palette-info fields
// are not looked at. In 8-bit one-plane files a line is decoded on its own,
// and what is left of a run at a line's end is dropped; in the others the
// coded bytes are one stream in which a run may go on into the next line.
// Refuses other depths and plane counts, 8-bit one-plane files without the
// palette marker 769 bytes before the end, other files whose lines are
// shorter than their pixels, and windows that give a side of 0 or less or a
// picture above the size limit. A file that ends among its lines is read as
// far as it goes; the rest of the picture is black (index 0; transparent in
// a picture that keeps its alpha).
//
// Writes palette, grey (with a grey-ramp palette) and true-colour pictures,
// the last reduced to 256 colours by the popularity quantizer. Lines are
// padded to a multiple of 4 bytes with their last pixel. Refuses pictures
// wider than 65532 or taller than 65536 pixels, which the 16-bit window and
// bytes-per-line fields cannot describe.

#include "formats/pcx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/rows.h"
#include "formats/byte_order.h"
#include "formats/file_io.h"
#include "formats/safe_save.h"
#include "resample/quantize.h"

namespace {

constexpr int PCX_MANUFACTURER = 10;
constexpr int PALETTE_MARKER = 12;
constexpr int TRAILER_BYTES = 769;
constexpr int HEADER_BYTES = 128;
constexpr int MAX_RUN = 63;
// Bytes above this one are count bytes; a value of 192 or more is therefore
// always written with a count byte in front.
constexpr int COUNT_BASE = 192;

struct PcxHeader {
    int manufacturer;
    int version;
    int encoding;
    int bits_per_pixel;
    int xmin, ymin, xmax, ymax;
    int hres, vres;
    int reserved;
    int planes;
    int bytes_per_line;
    int palette_info;
    uint8_t colours[48]; // the 16-colour palette
};

void skip_bytes(FILE *f, int n)
{
    for (int i = 0; i < n; ++i)
        getc(f);
}

void read_header(FILE *f, PcxHeader &h)
{
    h.manufacturer = getc(f);
    h.version = getc(f);
    h.encoding = getc(f);
    h.bits_per_pixel = getc(f);
    h.xmin = read_u16(f, YES);
    h.ymin = read_u16(f, YES);
    h.xmax = read_u16(f, YES);
    h.ymax = read_u16(f, YES);
    h.hres = read_u16(f, YES);
    h.vres = read_u16(f, YES);
    if (fread(h.colours, 1, sizeof h.colours, f) != sizeof h.colours)
        memset(h.colours, 0, sizeof h.colours);
    h.reserved = getc(f);
    h.planes = getc(f);
    h.bytes_per_line = read_u16(f, YES);
    h.palette_info = read_u16(f, YES);
    skip_bytes(f, 58);
}

// Where decode_lines puts the pixels: the sink's rows, one after the other,
// each handed over once full; the rows the sink does not want are decoded
// into `own` and dropped.
struct SinkOutput {
    PictureSink &sink;
    size_t width;
    int height;
    uint8_t *own;   // a row of the reader's
    int y = 0;      // the row being filled
    size_t x = 0;   // pixels in it so far
    int wanted = 0; // the next row the sink wants
    uint8_t *row = nullptr;

    size_t room() const { return (size_t(height - y)) * width - x; }
    void start_row()
    {
        row = nullptr;
        if (y == wanted)
            row = sink.row_space(y, ROW_GREY);
        if (!row)
            row = own;
    }
    void put(int value, size_t n)
    {
        if (x != 0 && n < width - x) { // within the row being filled
            if (n == 1)
                row[x] = uint8_t(value);
            else
                memset(row + x, value, n);
            x += n;
            return;
        }
        while (n > 0) {
            if (x == 0)
                start_row();
            const size_t k = std::min(n, width - x);
            if (k == 1)
                row[x] = uint8_t(value);
            else
                memset(row + x, value, k);
            x += k;
            n -= k;
            if (x == width) {
                if (y == wanted) {
                    sink.row(y, row, ROW_GREY);
                    wanted = sink.wanted_from(y + 1);
                }
                ++y;
                x = 0;
            }
        }
    }
    // The pixels the file did not reach are index 0: the row begun is
    // completed so, the rows after it are left to the sink's end().
    void finish()
    {
        if (x != 0 && y < height)
            put(0, width - x);
    }
};

// Decodes up to height lines into the output. The output runs on from line
// to line without realignment, and a line takes at most width pixels, so it
// cannot pass the picture's end; the clamp below keeps that true whatever
// the header says. What is left of a run at a line's end is dropped. The
// program reads each stream on one thread, so the stream is read without
// taking its lock for every byte.
template <class Output>
void decode_lines(FILE *f, Output &out, int width, int height, int bpl)
{
    for (int line = 0; line < height; ++line) {
        show_row_progress(line, height);
        if (bpl == 0)
            continue;
        int x = 0;
        for (;;) {
            int c = getc_unlocked(f);
            if (c == EOF)
                return;
            int n = 1;
            int value = c;
            if (c > COUNT_BASE) {
                n = c - COUNT_BASE;
                value = getc_unlocked(f);
                if (value == EOF)
                    return;
            }
            if (x < width) {
                int stored = std::min(n, width - x);
                stored = int(std::min<size_t>(size_t(stored), out.room()));
                out.put(value, size_t(stored));
                x += stored;
                n -= stored;
            }
            if (x >= bpl)
                break;
            // Padding columns from width on are read and dropped.
            x += std::min(n, bpl - x);
            if (x >= bpl)
                break;
        }
    }
}

// The coded bytes of the pictures that are not 8-bit one-plane, read as one
// stream: a run may go on from one line into the next.
struct RunStream {
    FILE *f;
    int left = 0;       // bytes left in the current run
    int value = 0;
    bool ended = false; // the file ran out
};

// Fills a line of n bytes; what the file does not hold is zero. A byte of
// 192 or more is a count (its low six bits) for the byte after it.
void read_line(RunStream &s, uint8_t *line, size_t n)
{
    size_t at = 0;
    while (at < n) {
        if (s.left == 0) {
            const int c = getc_unlocked(s.f);
            if (c == EOF) {
                s.ended = true;
                break;
            }
            s.left = 1;
            s.value = c;
            if (c >= COUNT_BASE) {
                s.left = c - COUNT_BASE;
                s.value = getc_unlocked(s.f);
                if (s.value == EOF) {
                    s.ended = true;
                    break;
                }
            }
        }
        const size_t k = std::min(size_t(s.left), n - at);
        memset(line + at, s.value, k);
        at += k;
        s.left -= int(k);
    }
    memset(line + at, 0, n - at);
}

// The pixel layouts of the files read through RunStream.
enum class PcxPixels { INDEXED, RGB, RGBA };

// Index x of a line of `planes` planes of `bpl` bytes, each pixel `bits`
// bits in one plane, or one bit in each plane (plane k giving bit k).
inline uint8_t pixel_index(const uint8_t *line, int x, int bits, int planes, size_t bpl)
{
    if (planes == 1) {
        const int per_byte = 8 / bits;
        const int shift = 8 - bits * (x % per_byte + 1);
        return uint8_t((line[x / per_byte] >> shift) & ((1 << bits) - 1));
    }
    int v = 0;
    for (int k = 0; k < planes; ++k)
        v |= ((line[size_t(k) * bpl + size_t(x / 8)] >> (7 - x % 8)) & 1) << k;
    return uint8_t(v);
}

// How the lines of a file that is not 8-bit one-plane hold its pixels; false
// for depths, plane counts and line lengths this reader does not read.
bool plane_layout(const PcxHeader &h, int width, PcxPixels &pixels)
{
    int64_t least_bpl; // the bytes a plane's line needs for its pixels
    if (h.bits_per_pixel == 8 && (h.planes == 3 || h.planes == 4)) {
        pixels = h.planes == 4 ? PcxPixels::RGBA : PcxPixels::RGB;
        least_bpl = width;
    } else if ((h.bits_per_pixel == 1 && h.planes >= 1 && h.planes <= 4) ||
               ((h.bits_per_pixel == 2 || h.bits_per_pixel == 4) && h.planes == 1)) {
        pixels = PcxPixels::INDEXED;
        least_bpl = (int64_t(width) * h.bits_per_pixel + 7) / 8;
    } else {
        return false;
    }
    return h.bytes_per_line >= least_bpl;
}

// Reads the pictures that are not 8-bit one-plane: the checked header,
// the file just past it. Each line the file reaches goes to the sink as a
// row, a status before each; the rest of the picture is left to the sink's
// end() (black, and transparent where the picture keeps its alpha).
int read_planes(FILE *f, const PcxHeader &h, int width, int height, PictureSink &sink)
{
    PcxPixels pixels;
    if (!plane_layout(h, width, pixels))
        return 0;
    const size_t bpl = size_t(h.bytes_per_line);
    ByteBuffer line = alloc_bytes(bpl * size_t(h.planes));
    ByteBuffer own = alloc_bytes(4 * size_t(width));
    if (!line || !own)
        return 0;
    uint8_t palette[768] = {};
    PictureFormat format;
    format.width = width;
    format.height = height;
    format.type = pixels == PcxPixels::INDEXED ? IMG_PAL : IMG_RGB;
    if (format.type == IMG_PAL) {
        if (h.bits_per_pixel == 1 && h.planes == 1)
            memset(palette + 3, 255, 3); // black and white
        else
            memcpy(palette, h.colours, sizeof h.colours);
        format.palette = palette;
    }
    // A picture whose alpha is zero everywhere, or 255 everywhere, is
    // opaque; the lines the file does not reach are left out of that.
    format.has_alpha = pixels == PcxPixels::RGBA;
    format.alpha = AlphaRule::SETTLE_LEFT_OUT;
    if (!sink.begin(format))
        return 0;
    const int layout = pixels == PcxPixels::INDEXED ? ROW_GREY : pixels == PcxPixels::RGB ? ROW_RGB : ROW_RGBA;
    RunStream s;
    s.f = f;
    int wanted = sink.wanted_from(0);
    for (int y = 0; y < height && !s.ended; ++y) {
        show_row_progress(y, height);
        read_line(s, line.get(), bpl * size_t(h.planes));
        if (y != wanted)
            continue;
        uint8_t *out = sink.row_space(y, layout);
        if (!out)
            out = own.get();
        const uint8_t *l = line.get();
        if (pixels == PcxPixels::INDEXED) {
            for (int x = 0; x < width; ++x)
                out[x] = pixel_index(l, x, h.bits_per_pixel, h.planes, bpl);
        } else if (pixels == PcxPixels::RGB) {
            join_row(out, width, l, l + bpl, l + 2 * bpl);
        } else {
            uint8_t *o = out;
            for (size_t x = 0; x < size_t(width); ++x, o += 4) {
                o[0] = l[x];
                o[1] = l[bpl + x];
                o[2] = l[2 * bpl + x];
                o[3] = l[3 * bpl + x];
            }
        }
        sink.row(y, out, layout);
        wanted = sink.wanted_from(y + 1);
    }
    show_progress(0);
    return sink.end();
}

void write_zeros(FILE *f, int n)
{
    for (int i = 0; i < n; ++i)
        putc(0, f);
}

void write_header(FILE *f, int width, int height, int bpl, int palette_info)
{
    putc(PCX_MANUFACTURER, f);
    putc(5, f); // version 3.0 with a palette
    putc(1, f); // run-length encoding
    putc(8, f); // bits per pixel
    write_u16(0, f, YES);
    write_u16(0, f, YES);
    write_u16(uint32_t(width - 1), f, YES);
    write_u16(uint32_t(height - 1), f, YES);
    write_u16(100, f, YES);
    write_u16(100, f, YES);
    write_zeros(f, 48);
    putc(0, f);
    putc(1, f); // planes
    write_u16(uint32_t(bpl), f, YES);
    write_u16(uint32_t(palette_info), f, YES);
    write_zeros(f, 58);
}

} // namespace

int pcx_bytes_per_line(int width)
{
    return (width + 3) & ~3;
}

size_t pcx_encode_row(const uint8_t *row, int width, uint8_t *out)
{
    const int bpl = pcx_bytes_per_line(width);
    const int pad = bpl - width;
    uint8_t *o = out;
    int p = 0;
    while (p < bpl) {
        int value;
        int count;
        if (p < width) {
            value = row[p];
            count = 1;
            while (p + count < width && count < MAX_RUN && row[p + count] == value)
                ++count;
            p += count;
            // The padding repeats the last pixel, so it can join the last run.
            if (p == width && count + pad <= MAX_RUN) {
                count += pad;
                p = bpl;
            }
        } else {
            value = row[width - 1];
            count = pad;
            p = bpl;
        }
        if (count == 1 && value < COUNT_BASE) {
            *o++ = uint8_t(value);
        } else {
            *o++ = uint8_t(COUNT_BASE + count);
            *o++ = uint8_t(value);
        }
    }
    return size_t(o - out);
}

namespace {

// Reads the header; false for a file that is not a PCX file or whose window
// gives no picture within the size limit.
bool read_checked_header(FILE *f, PcxHeader &h, int &width, int &height)
{
    read_header(f, h);
    if (h.manufacturer != PCX_MANUFACTURER)
        return false;
    width = h.xmax - h.xmin + 1;
    height = h.ymax - h.ymin + 1;
    return image_size_allowed(width, height);
}

bool one_plane_8_bits(const PcxHeader &h) { return h.bits_per_pixel == 8 && h.planes == 1; }

// The palette marker and the 256-colour palette at the end of the file;
// false when the file has none.
bool read_trailer(FILE *f, uint8_t *trailer)
{
    return fseeko(f, -TRAILER_BYTES, SEEK_END) == 0 &&
           fread(trailer, 1, TRAILER_BYTES, f) == size_t(TRAILER_BYTES) && trailer[0] == PALETTE_MARKER;
}

} // namespace

int read_pcx(const char *name, PictureSink &sink, int, int)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    FILE *f = input.file.get();

    PcxHeader h;
    int width, height;
    if (!read_checked_header(f, h, width, height))
        return 0;
    if (!one_plane_8_bits(h))
        return read_planes(f, h, width, height, sink);

    uint8_t trailer[TRAILER_BYTES];
    ByteBuffer own = alloc_bytes(size_t(width));
    if (!read_trailer(f, trailer) || !own)
        return 0;
    PictureFormat format;
    format.width = width;
    format.height = height;
    format.type = IMG_PAL;
    format.palette = trailer + 1;
    if (!sink.begin(format))
        return 0;
    show_progress(999);
    if (fseeko(f, HEADER_BYTES, SEEK_SET) != 0) {
        show_progress(0);
        return 0;
    }
    SinkOutput out{sink, size_t(width), height, own.get()};
    out.wanted = sink.wanted_from(0);
    decode_lines(f, out, width, height, h.bytes_per_line);
    out.finish();
    show_progress(0);
    return sink.end();
}

int write_pcx(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    if (!img.valid)
        return 0;
    if (img.type != IMG_RGB && img.type != IMG_PAL && img.type != IMG_GRAY)
        return 0;
    if (img.width <= 0 || img.height <= 0 || img.width > PCX_MAX_WIDTH ||
        img.height > PCX_MAX_HEIGHT)
        return 0;
    show_progress(999);

    ScopedImage reduced; // the quantized copy, released on every path out
    const PlanarImage *pic = &img;
    if (img.type == IMG_RGB) {
        if (!quantize_popularity(*reduced, img, 256, 0)) {
            show_progress(0);
            return 0;
        }
        pic = &*reduced;
    }

    const int width = pic->width;
    const int height = pic->height;
    const int bpl = pcx_bytes_per_line(width);
    ByteBuffer buffer = alloc_bytes(size_t(std::max(2 * bpl, 768)));
    if (!buffer) {
        show_progress(0);
        return 0;
    }

    write_header(f, width, height, bpl, img.type == IMG_GRAY ? 2 : 1);
    for (int line = 0; line < height; ++line) {
        show_row_progress(line, height);
        const uint8_t *row = pic->plane0 + size_t(line) * size_t(width);
        const size_t n = pcx_encode_row(row, width, buffer.get());
        fwrite(buffer.get(), 1, n, f);
    }

    putc(PALETTE_MARKER, f);
    const uint8_t *palette = pic->palette;
    if (img.type == IMG_GRAY) {
        for (int k = 0; k < 256; ++k)
            memset(buffer.get() + 3 * k, k, 3);
        palette = buffer.get();
    }
    fwrite(palette, 1, 768, f);

    const int written = ferror(f) ? 0 : YES;
    show_progress(0);
    return written;
}

int save_pcx(const char *name, const PlanarImage &img)
{
    return save_safely(name, write_pcx, img, WriteOptions{});
}
