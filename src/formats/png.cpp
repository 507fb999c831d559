// PNG files, through libspng.
//
// Reads every colour type at every depth the format defines (grey at 1, 2, 4,
// 8 and 16 bits; palette at 1, 2, 4, 8; RGB, grey + alpha and RGBA at 8 and
// 16), interlaced or not. Grey without a tRNS chunk loads as IMG_GRAY (lower
// depths scaled to 0..255), palette without tRNS as IMG_PAL with its palette
// (entries the file does not hold stay black), RGB without tRNS as IMG_RGB.
// Every picture with transparency (grey + alpha, RGBA, and grey, RGB or
// palette with tRNS) loads as IMG_RGB with an alpha plane, its colours
// premultiplied; one whose every pixel turns out opaque loads without it. A 16-bit sample keeps its high byte; a tRNS colour is
// matched against the full sample. Gamma, colour profiles and text are
// ignored.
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

// Puts one decoded scanline of `count` pixels into row `y` of the record,
// pixel i at column x0 + i * dx.
void place_scanline(const Layout &l, const uint8_t *row, size_t count, PlanarImage &img, size_t y,
                    size_t x0, size_t dx)
{
    const size_t base = y * size_t(img.width);
    const int depth = l.depth;
    if (depth == 8 && dx == 1 && !l.alpha) {
        if (l.type == IMG_RGB)
            split_row(row, int(count), img.plane0 + base, img.plane1 + base, img.plane2 + base);
        else
            memcpy(img.plane0 + base, row, count);
        return;
    }
    if (!l.alpha) {
        for (size_t i = 0; i < count; ++i) {
            const size_t at = base + x0 + i * dx;
            if (l.type == IMG_RGB) {
                img.plane0[at] = level_of(sample_at(row, 3 * i, depth), depth);
                img.plane1[at] = level_of(sample_at(row, 3 * i + 1, depth), depth);
                img.plane2[at] = level_of(sample_at(row, 3 * i + 2, depth), depth);
            } else if (l.type == IMG_GRAY) {
                img.plane0[at] = level_of(sample_at(row, i, depth), depth);
            } else {
                img.plane0[at] = uint8_t(sample_at(row, i, depth));
            }
        }
        return;
    }
    const spng_trns &t = l.trns;
    for (size_t i = 0; i < count; ++i) {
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
        const size_t at = base + x0 + i * dx;
        img.plane0[at] = premultiply(r, a);
        img.plane1[at] = premultiply(g, a);
        img.plane2[at] = premultiply(b, a);
        img.alpha[at] = a;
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

// Allocates the record and fills it scanline by scanline.
int decode_rows(spng_ctx *ctx, const spng_ihdr &ihdr, const Layout &l, PlanarImage &img)
{
    const int64_t width = ihdr.width, height = ihdr.height;
    // The widest scanline: at most 8 bytes a pixel, width below 2^31.
    const size_t row_bytes = (size_t(width) * size_t(l.channels) * size_t(l.depth) + 7) / 8;
    ByteBuffer row = alloc_bytes(row_bytes);
    if (!row)
        return 0;
    if (!alloc_blank_image(img, int(width), int(height), l.type))
        return 0;
    if (l.alpha && !alloc_alpha(img)) {
        free_image(img);
        return 0;
    }
    if (l.type == IMG_PAL)
        for (uint32_t i = 0; i < l.plte.n_entries && i < 256; ++i) {
            img.palette[3 * i] = l.plte.entries[i].red;
            img.palette[3 * i + 1] = l.plte.entries[i].green;
            img.palette[3 * i + 2] = l.plte.entries[i].blue;
        }

    const bool interlaced = ihdr.interlace_method != 0;
    int64_t scanlines = 0;
    for (int p = 0; p < 7; ++p)
        if (pass_extent(width, PASS_X0[p], PASS_DX[p]) > 0)
            scanlines += pass_extent(height, PASS_Y0[p], PASS_DY[p]);
    if (!interlaced)
        scanlines = height;

    int64_t done = 0;
    int status = 0;
    while (status == 0) {
        spng_row_info info;
        if (spng_get_row_info(ctx, &info) != 0)
            break;
        show_row_progress(std::min(done, scanlines - 1), scanlines);
        const int p = interlaced ? int(info.pass) : 6;
        const size_t x0 = interlaced ? size_t(PASS_X0[p]) : 0;
        const size_t dx = interlaced ? size_t(PASS_DX[p]) : 1;
        const size_t count = interlaced ? size_t(pass_extent(width, PASS_X0[p], PASS_DX[p])) : size_t(width);
        status = spng_decode_scanline(ctx, row.get(), row_bytes);
        if (status != 0 && status != SPNG_EOI)
            break;
        if (info.row_num >= uint32_t(height)) {
            status = SPNG_EINTERNAL;
            break;
        }
        place_scanline(l, row.get(), count, img, info.row_num, x0, dx);
        ++done;
    }
    // Every scanline decoded, then the chunks after the image data up to IEND.
    if (status != SPNG_EOI || done != scanlines || spng_decode_chunks(ctx) != 0) {
        set_reason(status != SPNG_EOI && status != 0 ? spng_strerror(status) : "the file is cut short or damaged");
        free_image(img);
        return 0;
    }
    // A picture opaque all over is an opaque picture, whatever its file
    // could have held.
    if (img.alpha && alpha_everywhere(img, 0, img.height, 255))
        drop_alpha(img);
    img.valid = YES;
    return YES;
}

int decode(spng_ctx *ctx, PlanarImage &img, RowSink *sink)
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
    // The colour profile (iCCP, inflated by the library) for a sink that
    // turns the colours; gAMA, cHRM and sRGB stay unread.
    spng_iccp iccp;
    if (sink && spng_get_iccp(ctx, &iccp) == 0)
        sink->embedded_profile(reinterpret_cast<const uint8_t *>(iccp.profile), iccp.profile ? iccp.profile_len : 0);
    Layout l;
    if (!read_layout(ctx, ihdr, l))
        return 0;
    show_progress(999);
    const int decoded = decode_rows(ctx, ihdr, l, img);
    show_progress(0);
    return decoded;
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

namespace {

int load_png_into(const char *name, PlanarImage &img, RowSink *sink)
{
    FilePtr file = open_file(name, "rb");
    if (!file)
        return 0;
    ContextPtr ctx(spng_ctx_new(0));
    if (!ctx || spng_set_png_file(ctx.get(), file.get()) != 0)
        return 0;
    return decode(ctx.get(), img, sink);
}

} // namespace

int load_png(const char *name, PlanarImage &img)
{
    return load_png_into(name, img, nullptr);
}

int load_png_rows(const char *name, RowSink &sink)
{
    return load_png_into(name, sink.whole(), &sink);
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
