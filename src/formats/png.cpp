// PNG files, through libspng.
//
// Reads every colour type at every depth the format defines (grey at 1, 2, 4,
// 8 and 16 bits; palette at 1, 2, 4, 8; RGB, grey + alpha and RGBA at 8 and
// 16), interlaced or not, into a sink. Grey without a tRNS chunk comes as
// IMG_GRAY rows of grey levels (lower depths scaled to 0..255), palette
// without tRNS as IMG_PAL rows of indices with the palette (entries the file
// does not hold stay black), RGB without tRNS as IMG_RGB rows of red, green,
// blue. Every picture with transparency (grey + alpha, RGBA, and grey, RGB
// or palette with tRNS) comes as IMG_RGB rows with a straight alpha, under
// the rule that a picture whose every pixel turns out opaque has none. A
// 16-bit sample keeps its high byte; a tRNS colour is matched against the
// full sample. The iCCP profile goes to the sink with the format; gamma and
// text are ignored. A file that is not interlaced hands its rows over as
// the library decodes them, one scanline at a time (rows the sink does not
// want are decoded, each scanline being filtered against the one above, and
// dropped); an interlaced one is decoded whole first, at its own depth, its
// seven passes put together, and then handed over.
//
// Refuses files whose signature, header or chunks are damaged (a CRC that
// fails, a chunk too long, a zlib stream that does not check out), pictures
// above IMAGE_MAX_PIXELS (before anything the size of the picture is
// allocated), and files that end before their IEND chunk: a file cut short
// is refused, not shown in part. (The library does not read IEND's CRC, the
// last four bytes of a file: that chunk is empty, its type already seen.)
//
// Writes IMG_RGB as 8-bit RGB, or RGBA when the picture has an alpha plane
// (the colours un-premultiplied so that reading the file gives back the same
// planes), IMG_GRAY as 8-bit grey, IMG_PAL as an 8-bit palette file with all
// 256 entries; never interlaced. Pictures wider or taller than 2^31 - 1 are
// refused (the header's limit).

#include "formats/png.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "core/reason.h"
#include "formats/file_io.h"
#include "formats/safe_save.h"
#include "core/rows.h"

namespace {

struct ContextFreer {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
using ContextPtr = std::unique_ptr<spng_ctx, ContextFreer>;

// Chunks other than the image data are held whole while they are read; a
// real file's text, profile or palette chunks are far smaller than this.
constexpr size_t CHUNK_LIMIT = size_t(16) << 20;
constexpr size_t CHUNK_CACHE_LIMIT = size_t(64) << 20;

// The interlaced passes: first column and row, and the steps between them.
// A picture that is not interlaced is read as one pass of step 1.
constexpr int PASS_X0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int PASS_Y0[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int PASS_DX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int PASS_DY[7] = {8, 8, 8, 4, 4, 2, 2};

int64_t pass_extent(int64_t size, int start, int step)
{
    return size > start ? (size - start + step - 1) / step : 0;
}

int channels_of(int colour_type)
{
    switch (colour_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
    }
}

// How the file's samples become the record's planes.
struct Layout {
    int colour_type;
    int depth;
    int channels;
    int type;          // IMG_GRAY, IMG_PAL or IMG_RGB
    bool alpha;        // the record gets an alpha plane
    bool has_trns;
    spng_trns trns;
    spng_plte plte;
};

// Sample number j of a scanline as stored: big-endian 16-bit values whole,
// lower depths packed from the high bit down.
inline unsigned sample_at(const uint8_t *row, size_t j, int depth)
{
    if (depth == 8)
        return row[j];
    if (depth == 16)
        return unsigned(row[2 * j] << 8) | row[2 * j + 1];
    const size_t bit = j * size_t(depth);
    const unsigned shift = 8 - unsigned(depth) - unsigned(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

// A sample as an 8-bit level: the high byte of 16 bits, lower depths
// stretched so that their largest value becomes 255.
inline uint8_t level_of(unsigned v, int depth)
{
    switch (depth) {
    case 16: return uint8_t(v >> 8);
    case 4: return uint8_t(v * 17);
    case 2: return uint8_t(v * 85);
    case 1: return uint8_t(v * 255);
    default: return uint8_t(v);
    }
}

// The layout of the rows handed to the sink.
int row_layout_of(const Layout &l)
{
    return l.alpha ? ROW_RGBA : l.type == IMG_RGB ? ROW_RGB : ROW_GREY;
}

// Whether a scanline as stored is already a row in the sink's layout: 8-bit
// grey, palette indices and RGB without transparency.
bool stored_as_row(const Layout &l)
{
    return l.depth == 8 && !l.alpha;
}

// Turns one whole scanline as stored into a row of `width` pixels in the
// sink's layout: grey levels (lower depths stretched, 16 bits cut to their
// high byte), palette indices as they are, red, green, blue, or those with
// a straight alpha (from the tRNS chunk for grey, RGB and palette files).
void convert_scanline(const Layout &l, const uint8_t *row, size_t width, uint8_t *out)
{
    const int depth = l.depth;
    if (stored_as_row(l)) {
        memcpy(out, row, width * size_t(l.channels));
        return;
    }
    if (!l.alpha) {
        for (size_t i = 0; i < width; ++i) {
            if (l.type == IMG_RGB) {
                out[3 * i] = level_of(sample_at(row, 3 * i, depth), depth);
                out[3 * i + 1] = level_of(sample_at(row, 3 * i + 1, depth), depth);
                out[3 * i + 2] = level_of(sample_at(row, 3 * i + 2, depth), depth);
            } else if (l.type == IMG_GRAY) {
                out[i] = level_of(sample_at(row, i, depth), depth);
            } else {
                out[i] = uint8_t(sample_at(row, i, depth));
            }
        }
        return;
    }
    const spng_trns &t = l.trns;
    for (size_t i = 0; i < width; ++i, out += 4) {
        uint8_t r, g, b, a;
        switch (l.colour_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE: {
            const unsigned v = sample_at(row, i, depth);
            r = g = b = level_of(v, depth);
            a = v == t.gray ? 0 : 255;
            break;
        }
        case SPNG_COLOR_TYPE_TRUECOLOR: {
            const unsigned vr = sample_at(row, 3 * i, depth);
            const unsigned vg = sample_at(row, 3 * i + 1, depth);
            const unsigned vb = sample_at(row, 3 * i + 2, depth);
            r = level_of(vr, depth);
            g = level_of(vg, depth);
            b = level_of(vb, depth);
            a = vr == t.red && vg == t.green && vb == t.blue ? 0 : 255;
            break;
        }
        case SPNG_COLOR_TYPE_INDEXED: {
            const unsigned index = sample_at(row, i, depth);
            if (index < l.plte.n_entries) {
                r = l.plte.entries[index].red;
                g = l.plte.entries[index].green;
                b = l.plte.entries[index].blue;
            } else {
                r = g = b = 0;
            }
            a = index < t.n_type3_entries ? t.type3_alpha[index] : 255;
            break;
        }
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            r = g = b = level_of(sample_at(row, 2 * i, depth), depth);
            a = level_of(sample_at(row, 2 * i + 1, depth), depth);
            break;
        default: // RGBA
            r = level_of(sample_at(row, 4 * i, depth), depth);
            g = level_of(sample_at(row, 4 * i + 1, depth), depth);
            b = level_of(sample_at(row, 4 * i + 2, depth), depth);
            a = level_of(sample_at(row, 4 * i + 3, depth), depth);
            break;
        }
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = a;
    }
}

// Puts the `count` pixels of one scanline of an interlaced pass into its row
// of the picture as stored, pixel i at column x0 + i * dx: whole bytes for
// 8 bits a pixel and more, bit fields below (grey and palette files only,
// one sample a pixel).
void place_scanline(const uint8_t *scanline, size_t count, uint8_t *row, size_t x0, size_t dx, size_t bits)
{
    if (bits >= 8) {
        const size_t bytes = bits / 8;
        for (size_t i = 0; i < count; ++i)
            memcpy(row + (x0 + i * dx) * bytes, scanline + i * bytes, bytes);
        return;
    }
    const unsigned mask = (1u << bits) - 1;
    for (size_t i = 0; i < count; ++i) {
        const size_t from = i * bits, to = (x0 + i * dx) * bits;
        const unsigned v = (scanline[from >> 3] >> (8 - bits - (from & 7))) & mask;
        const unsigned shift = unsigned(8 - bits - (to & 7));
        row[to >> 3] = uint8_t((row[to >> 3] & ~(mask << shift)) | (v << shift));
    }
}

// The record's layout, from the header and the chunks the library read before
// the image data.
bool read_layout(spng_ctx *ctx, const spng_ihdr &ihdr, Layout &l)
{
    l.colour_type = ihdr.color_type;
    l.depth = ihdr.bit_depth;
    l.channels = channels_of(ihdr.color_type);
    memset(&l.trns, 0, sizeof l.trns);
    memset(&l.plte, 0, sizeof l.plte);
    l.has_trns = spng_get_trns(ctx, &l.trns) == 0;
    if (l.colour_type == SPNG_COLOR_TYPE_INDEXED && spng_get_plte(ctx, &l.plte) != 0)
        return false;
    l.alpha = l.has_trns || l.colour_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
              l.colour_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (l.alpha || l.colour_type == SPNG_COLOR_TYPE_TRUECOLOR)
        l.type = IMG_RGB;
    else if (l.colour_type == SPNG_COLOR_TYPE_INDEXED)
        l.type = IMG_PAL;
    else
        l.type = IMG_GRAY;
    return true;
}

// What the rows of one file take: the scanline as stored, the row handed
// over, and for an interlaced file the whole picture as stored.
struct RowBuffers {
    size_t scanline_bytes = 0;
    size_t row_bytes = 0;
    ByteBuffer scanline;
    ByteBuffer row;
    ByteBuffer picture;
};

// Sizes and allocates the buffers, every product checked: the width is below
// 2^31 and a pixel at most 8 bytes, so a scanline and a row fit size_t; the
// whole picture (interlaced only) is within IMAGE_MAX_PIXELS pixels of at
// most 8 bytes.
bool alloc_row_buffers(const spng_ihdr &ihdr, const Layout &l, RowBuffers &b)
{
    const size_t width = ihdr.width, height = ihdr.height;
    const size_t bits = size_t(l.channels) * size_t(l.depth);
    if (width > SIZE_MAX / bits - 7)
        return false;
    b.scanline_bytes = (width * bits + 7) / 8;
    b.row_bytes = width * size_t(row_layout_bytes(row_layout_of(l)));
    b.scanline = alloc_bytes(b.scanline_bytes);
    b.row = alloc_bytes(b.row_bytes);
    if (!b.scanline || !b.row)
        return false;
    if (ihdr.interlace_method == 0)
        return true;
    if (height != 0 && b.scanline_bytes > SIZE_MAX / height)
        return false;
    // Zeroed, so that the pages the passes never write (none, in a file
    // that decodes) are not committed.
    const size_t picture_bytes = b.scanline_bytes * height;
    b.picture = ByteBuffer(static_cast<uint8_t *>(calloc(picture_bytes > 0 ? picture_bytes : 1, 1)));
    return bool(b.picture);
}

// Hands the rows of a file that is not interlaced to the sink as they
// decode, through the library's row decoding. Rows the sink does not want
// are decoded (each scanline is filtered against the one above it) and
// dropped; a scanline stored as the sink's row is decoded into the sink's
// own space where it has one.
int stream_rows(spng_ctx *ctx, const spng_ihdr &ihdr, const Layout &l, RowBuffers &b, PictureSink &sink)
{
    const int64_t height = ihdr.height;
    const int layout = row_layout_of(l);
    const bool direct = stored_as_row(l);
    int64_t wanted = sink.wanted_from(0);
    int64_t done = 0;
    int status = 0;
    // A sink that wants no row at all (a fit that fails whatever the rows
    // hold) is not made to wait for the decoding of every scanline; a sink
    // that wants some gets the whole file decoded, its faults found.
    if (wanted >= height) {
        show_rows_progress(0, height, height);
        return SPNG_EOI;
    }
    while (status == 0) {
        spng_row_info info;
        if (spng_get_row_info(ctx, &info) != 0)
            break;
        show_row_progress(std::min(done, height - 1), height);
        const int y = int(info.row_num);
        if (info.row_num >= uint32_t(height)) {
            status = SPNG_EINTERNAL;
            break;
        }
        uint8_t *space = y >= wanted && direct ? sink.row_space(y, layout) : nullptr;
        status = spng_decode_row(ctx, space ? space : b.scanline.get(), b.scanline_bytes);
        if (status != 0 && status != SPNG_EOI)
            break;
        ++done;
        if (y < wanted)
            continue;
        if (space) {
            sink.row(y, space, layout);
        } else if (direct) {
            sink.row(y, b.scanline.get(), layout);
        } else {
            convert_scanline(l, b.scanline.get(), ihdr.width, b.row.get());
            sink.row(y, b.row.get(), layout);
        }
        wanted = y + 1 < height ? sink.wanted_from(y + 1) : height;
    }
    return done == height ? status : (status == SPNG_EOI ? 0 : status);
}

// Decodes the seven passes of an interlaced file into the picture as stored
// (its scanlines at the file's own depth), then hands its rows over.
int gather_passes(spng_ctx *ctx, const spng_ihdr &ihdr, const Layout &l, RowBuffers &b, int64_t &done)
{
    const int64_t width = ihdr.width, height = ihdr.height;
    int64_t scanlines = 0;
    for (int p = 0; p < 7; ++p)
        if (pass_extent(width, PASS_X0[p], PASS_DX[p]) > 0)
            scanlines += pass_extent(height, PASS_Y0[p], PASS_DY[p]);
    const size_t bits = size_t(l.channels) * size_t(l.depth);
    int status = 0;
    while (status == 0) {
        spng_row_info info;
        if (spng_get_row_info(ctx, &info) != 0)
            break;
        show_row_progress(std::min(done, scanlines - 1), scanlines);
        const int p = int(info.pass);
        if (info.row_num >= uint32_t(height) || p < 0 || p > 6) {
            status = SPNG_EINTERNAL;
            break;
        }
        const size_t count = size_t(pass_extent(width, PASS_X0[p], PASS_DX[p]));
        status = spng_decode_scanline(ctx, b.scanline.get(), b.scanline_bytes);
        if (status != 0 && status != SPNG_EOI)
            break;
        place_scanline(b.scanline.get(), count, b.picture.get() + size_t(info.row_num) * b.scanline_bytes,
                       size_t(PASS_X0[p]), size_t(PASS_DX[p]), bits);
        ++done;
    }
    return done == scanlines ? status : (status == SPNG_EOI ? 0 : status);
}

// Hands over the rows of an interlaced picture gathered by gather_passes.
void hand_over_passes(const spng_ihdr &ihdr, const Layout &l, RowBuffers &b, PictureSink &sink)
{
    const int height = int(ihdr.height);
    const int layout = row_layout_of(l);
    for (int y = sink.wanted_from(0); y < height; y = sink.wanted_from(y + 1)) {
        const uint8_t *scanline = b.picture.get() + size_t(y) * b.scanline_bytes;
        if (stored_as_row(l)) {
            sink.row(y, scanline, layout);
        } else {
            convert_scanline(l, scanline, ihdr.width, b.row.get());
            sink.row(y, b.row.get(), layout);
        }
    }
}

int decode(spng_ctx *ctx, PictureSink &sink)
{
    const uint32_t side_limit = uint32_t(std::min<int64_t>(IMAGE_MAX_PIXELS, INT32_MAX));
    spng_set_image_limits(ctx, side_limit, side_limit);
    spng_set_chunk_limits(ctx, CHUNK_LIMIT, CHUNK_CACHE_LIMIT);
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);

    spng_ihdr ihdr;
    if (const int failed = spng_get_ihdr(ctx, &ihdr)) {
        set_reason(spng_strerror(failed));
        return 0;
    }
    const int64_t width = ihdr.width, height = ihdr.height;
    if (!image_size_allowed(width, height))
        return 0;
    // Reads the chunks before the image data (palette, transparency) and
    // sets the decoder up for one scanline at a time, as stored.
    if (spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE) != 0)
        return 0;
    Layout l;
    if (!read_layout(ctx, ihdr, l))
        return 0;
    PictureFormat format;
    format.width = int(width);
    format.height = int(height);
    format.type = l.type;
    // A picture opaque all over is an opaque picture, whatever its file
    // could have held.
    format.has_alpha = l.alpha;
    format.alpha = AlphaRule::OPAQUE_DROPPED;
    // Entries the file does not hold stay black.
    uint8_t palette[768] = {};
    if (l.type == IMG_PAL) {
        for (uint32_t i = 0; i < l.plte.n_entries && i < 256; ++i) {
            palette[3 * i] = l.plte.entries[i].red;
            palette[3 * i + 1] = l.plte.entries[i].green;
            palette[3 * i + 2] = l.plte.entries[i].blue;
        }
        format.palette = palette;
    }
    // The colour profile (iCCP, inflated by the library) for a sink that
    // turns the colours; gAMA, cHRM and sRGB stay unread.
    spng_iccp iccp;
    if (spng_get_iccp(ctx, &iccp) == 0) {
        format.has_profile = true;
        format.profile = reinterpret_cast<const uint8_t *>(iccp.profile);
        format.profile_size = iccp.profile ? iccp.profile_len : 0;
    }
    show_progress(999);
    RowBuffers b;
    if (!alloc_row_buffers(ihdr, l, b)) {
        show_progress(0);
        return 0;
    }
    const bool interlaced = ihdr.interlace_method != 0;
    int status = 0;
    if (interlaced) {
        int64_t done = 0;
        status = gather_passes(ctx, ihdr, l, b, done);
    } else {
        if (!sink.begin(format)) {
            show_progress(0);
            return 0;
        }
        status = stream_rows(ctx, ihdr, l, b, sink);
    }
    // Every scanline decoded, then the chunks after the image data up to IEND.
    if (status != SPNG_EOI || spng_decode_chunks(ctx) != 0) {
        set_reason(status != SPNG_EOI && status != 0 ? spng_strerror(status) : "the file is cut short or damaged");
        show_progress(0);
        return 0;
    }
    show_progress(0);
    if (interlaced) {
        if (!sink.begin(format))
            return 0;
        hand_over_passes(ihdr, l, b, sink);
    }
    return sink.end();
}

int encode(spng_ctx *ctx, FILE *f, const PlanarImage &img)
{
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(img.width);
    ihdr.height = uint32_t(img.height);
    ihdr.bit_depth = 8;
    int channels = 1;
    if (img.type == IMG_RGB) {
        channels = img.alpha ? 4 : 3;
        ihdr.color_type = img.alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    } else if (img.type == IMG_PAL) {
        ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    } else {
        ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    }
    const size_t width = size_t(img.width);
    const size_t row_bytes = width * size_t(channels);
    ByteBuffer row;
    if (channels > 1) {
        row = alloc_bytes(row_bytes);
        if (!row)
            return 0;
    }
    if (spng_set_png_file(ctx, f) != 0 || spng_set_ihdr(ctx, &ihdr) != 0)
        return 0;
    if (img.type == IMG_PAL) {
        spng_plte plte{};
        plte.n_entries = 256;
        for (int i = 0; i < 256; ++i) {
            plte.entries[i].red = img.palette[3 * i];
            plte.entries[i].green = img.palette[3 * i + 1];
            plte.entries[i].blue = img.palette[3 * i + 2];
            plte.entries[i].alpha = 255;
        }
        if (spng_set_plte(ctx, &plte) != 0)
            return 0;
    }
    // The fastest settings that still compress well: every row filtered by
    // its left neighbour, then run-length matches only. A 704 x 576 frame
    // takes about 7 ms, little more than storing it uncompressed (6 ms, the
    // checksums and the write of 1.2 MB), against 20 to 40 ms for the
    // library's defaults, at a file a third larger than theirs.
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
    if (spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
        return 0;

    int status = 0;
    for (int r = 0; r < img.height; ++r) {
        show_row_progress(r, img.height);
        const size_t at = size_t(r) * width;
        const uint8_t *data = img.plane0 + at;
        if (channels == 3) {
            join_row(row.get(), img.width, img.plane0 + at, img.plane1 + at, img.plane2 + at);
            data = row.get();
        } else if (channels == 4) {
            uint8_t *out = row.get();
            for (size_t x = 0; x < width; ++x) {
                const int a = img.alpha[at + x];
                out[4 * x] = unpremultiply(img.plane0[at + x], a);
                out[4 * x + 1] = unpremultiply(img.plane1[at + x], a);
                out[4 * x + 2] = unpremultiply(img.plane2[at + x], a);
                out[4 * x + 3] = uint8_t(a);
            }
            data = row.get();
        }
        status = spng_encode_row(ctx, data, row_bytes);
        if (status != 0 && !(status == SPNG_EOI && r == img.height - 1))
            return 0;
    }
    return status == SPNG_EOI ? YES : 0;
}

} // namespace

uint8_t unpremultiply(int premultiplied, int alpha)
{
    if (alpha <= 0)
        return 0;
    if (premultiplied >= alpha)
        return 255;
    return uint8_t((premultiplied * 255 + alpha / 2) / alpha);
}

int read_png(const char *name, PictureSink &sink, int, int)
{
    FilePtr file = open_file(name, "rb");
    if (!file)
        return 0;
    ContextPtr ctx(spng_ctx_new(0));
    if (!ctx || spng_set_png_file(ctx.get(), file.get()) != 0)
        return 0;
    return decode(ctx.get(), sink);
}

int write_png(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    if (!f || !img.valid || img.width <= 0 || img.height <= 0)
        return 0;
    if (img.type != IMG_RGB && img.type != IMG_PAL && img.type != IMG_GRAY)
        return 0;
    ContextPtr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        return 0;
    show_progress(999);
    const int written = encode(ctx.get(), f, img);
    show_progress(0);
    // The library writes through the stream; a failed write shows there.
    return written && !ferror(f) ? YES : 0;
}

int save_png(const char *name, const PlanarImage &img)
{
    return save_safely(name, write_png, img, WriteOptions{});
}
