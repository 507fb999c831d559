// TIFF files through libtiff.
//
// Reads the first directory of any TIFF file libtiff opens (classic or
// BigTIFF, either byte order), in strips or tiles, chunky or planar, with
// every compression libtiff is built with:
// - grey (min-is-black, min-is-white inverted) of 1 to 16 bits or 32 bits as
//   IMG_GRAY, levels to 0..255: wider samples by their high byte (the top 8
//   bits), narrower ones spread (bilevel as 0 and 255);
// - palette pictures of 1 to 8 bits as IMG_PAL, each colour map entry by its
//   high byte (a map whose entries all stay below 256 was written with 8-bit
//   entries and is taken as it stands, as libtiff itself takes it);
// - RGB of the same sample sizes as IMG_RGB;
// - chunky CMYK of those sizes as IMG_RGB, each ink's level turned into
//   colour as libtiff's RGBA interface turns it: (255 - k) * (255 - c) / 255;
// - the first extra sample that ExtraSamples calls an opacity (associated or
//   unassociated) as the alpha plane, the colours premultiplied; grey with
//   alpha becomes IMG_RGB. Extra samples of unspecified meaning are not
//   opacity and are ignored;
// - everything else libtiff's RGBA interface converts (YCbCr, JPEG inside
//   with YCbCr, planar CMYK, CIELab, LogLuv, signed samples) as that
//   interface converts it, grey results as IMG_GRAY.
// The rows go to the sink top first as stored, a row, a strip or a row of
// tiles at a time (planes stored apart are decoded whole first); the
// Orientation tag goes into the format, as the program's own reader puts it.
// Shows the status before each row it decodes. Refuses what libtiff refuses
// (floating-point samples among them), a file of which not one row decodes,
// more than 16 samples per pixel, pictures past the size limit, and strips
// or tiles larger than the largest picture could need. Rows (or tiles) whose
// data cannot be read or decoded are black (zero).
// libtiff's warnings and errors are dropped: the program has its own message
// for a file it cannot load.

#include "formats/tiff_lib.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <unistd.h>

#include <tiffio.h>

#include "core/console.h"
#include "core/reason.h"
#include "formats/file_io.h"
#include "core/rows.h"

namespace {

// The open file as libtiff reads it: positioned reads on its descriptor.
struct Source {
    int fd;
    int64_t size;
    int64_t pos;
};

tmsize_t source_read(thandle_t h, void *buf, tmsize_t n)
{
    Source &s = *static_cast<Source *>(h);
    if (n <= 0 || s.pos >= s.size)
        return 0;
    const ssize_t got = pread(s.fd, buf, size_t(std::min<int64_t>(n, s.size - s.pos)), off_t(s.pos));
    if (got < 0)
        return -1;
    s.pos += got;
    return tmsize_t(got);
}

tmsize_t source_write(thandle_t, void *, tmsize_t) { return -1; }

toff_t source_seek(thandle_t h, toff_t offset, int whence)
{
    Source &s = *static_cast<Source *>(h);
    const int64_t base = whence == SEEK_CUR ? s.pos : whence == SEEK_END ? s.size : 0;
    const int64_t to = base + int64_t(offset);
    if (offset > toff_t(INT64_MAX) || to < 0)
        return toff_t(-1);
    s.pos = to;
    return toff_t(to);
}

int source_close(thandle_t) { return 0; }
toff_t source_size(thandle_t h) { return toff_t(static_cast<Source *>(h)->size); }
int source_map(thandle_t, void **, toff_t *) { return 0; }
void source_unmap(thandle_t, void *, toff_t) {}

int drop_message(TIFF *, void *, const char *, const char *, va_list) { return 1; }
void drop_global_message(const char *, const char *, va_list) {}

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFreer {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

// No single buffer libtiff allocates may pass what four bytes per pixel of
// the largest picture take: that holds any strip, tile or RGBA band that a
// picture within the size limit needs, and refuses a tiny file's claim of a
// giant strip before anything is allocated.
constexpr int64_t LARGEST_BUFFER = IMAGE_MAX_PIXELS * 4;
constexpr int MOST_SAMPLES = 16;

enum Model { MODEL_GREY, MODEL_PALETTE, MODEL_RGB, MODEL_CMYK };
enum Opacity { OPAQUE, ASSOCIATED, UNASSOCIATED };

// What the directory says, as far as the direct path needs it.
struct Picture {
    uint32_t width;
    uint32_t length;
    int bits;
    int samples;      // per pixel
    int planar;       // YES: one plane per sample
    int tiled;
    uint32_t tile_width;
    uint32_t tile_length;
    int model;
    int colours;      // samples that make the colour: 1, 3 or 4 (inks)
    int alpha_sample; // the sample that holds the opacity, -1 for none
    int opacity;
    int invert;       // min-is-white
    uint16_t *map[3]; // palette colour map
    int format;       // SAMPLEFORMAT_UINT, _INT or _IEEEFP
    double low;       // floating-point samples: the value that is black
    double span;      // and how far above it white is
};

// Sample i of a packed row as it stands: 8-, 16- and 32-bit samples in the
// machine's byte order once libtiff has read them, other sizes packed from
// the first bit of each byte on.
inline uint32_t sample_at(const uint8_t *row, size_t i, int bits)
{
    switch (bits) {
    case 8:
        return row[i];
    case 16: {
        uint16_t v;
        memcpy(&v, row + 2 * i, 2);
        return v;
    }
    case 32: {
        uint32_t v;
        memcpy(&v, row + 4 * i, 4);
        return v;
    }
    case 1:
    case 2:
    case 4: {
        const size_t bit = i * size_t(bits);
        return (row[bit >> 3] >> (8 - bits - int(bit & 7))) & ((1u << bits) - 1);
    }
    default: {
        uint32_t v = 0;
        for (size_t bit = i * size_t(bits), end = bit + size_t(bits); bit < end; ++bit)
            v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
        return v;
    }
    }
}

// A sample as an 8-bit level: wider samples by their high byte, narrower
// ones spread over 0..255 (bilevel as 0 and 255).
inline uint8_t level(uint32_t v, int bits)
{
    if (bits >= 8)
        return uint8_t(v >> (bits - 8));
    return uint8_t(v * 255 / ((1u << bits) - 1));
}

// A floating-point sample of 16 (IEEE half), 32 or 64 bits, in the
// machine's byte order once libtiff has read it.
inline double float_at(const uint8_t *row, size_t i, int bits)
{
    if (bits == 64) {
        double v;
        memcpy(&v, row + 8 * i, 8);
        return v;
    }
    if (bits == 32) {
        float v;
        memcpy(&v, row + 4 * i, 4);
        return double(v);
    }
    uint16_t h;
    memcpy(&h, row + 2 * i, 2);
    const int exponent = (h >> 10) & 31;
    const double mantissa = h & 1023;
    const double magnitude = exponent == 31 ? (mantissa ? NAN : INFINITY)
                             : exponent == 0 ? std::ldexp(mantissa, -24)
                                             : std::ldexp(1024 + mantissa, exponent - 25);
    return h & 0x8000 ? -magnitude : magnitude;
}

// Sample i of a row as an 8-bit level, whatever its format: unsigned
// integers as level() takes them; signed ones with negative values as 0
// and the others by the high byte of their range (0 to 2^(bits-1) - 1; 8-bit
// ones scaled, 127 to 255);
// floating-point ones from low (0) to low + span (255), clamped, rounded to
// nearest, NaN as 0.
inline uint8_t sample_level(const Picture &pic, const uint8_t *row, size_t i)
{
    if (pic.format == SAMPLEFORMAT_UINT)
        return level(sample_at(row, i, pic.bits), pic.bits);
    if (pic.format == SAMPLEFORMAT_INT) {
        const uint32_t raw = sample_at(row, i, pic.bits);
        const uint32_t sign = uint32_t(1) << (pic.bits - 1);
        if (raw & sign)
            return 0;
        return pic.bits == 8 ? uint8_t(raw * 255 / 127) : uint8_t(raw >> (pic.bits - 9));
    }
    const double t = (float_at(row, i, pic.bits) - pic.low) / pic.span;
    if (!(t > 0)) // NaN too
        return 0;
    return t >= 1 ? 255 : uint8_t(t * 255 + 0.5);
}

// Which plane of the record sample c of a pixel goes to; null to ignore it.
uint8_t *plane_of(const Picture &pic, PlanarImage &img, int c)
{
    if (pic.model == MODEL_CMYK && c < pic.colours)
        return img.plane0; // the four inks make all three colours at once
    if (c < pic.colours)
        return c == 0 ? img.plane0 : c == 1 ? img.plane1 : img.plane2;
    if (c == pic.alpha_sample)
        return img.alpha;
    return nullptr;
}

// Inks to red, green and blue as libtiff's RGBA interface turns them.
void cmyk_row(const Picture &pic, PlanarImage &img, const uint8_t *row, size_t at, uint32_t n)
{
    const size_t step = size_t(pic.samples);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t first = i * step;
        const unsigned k = 255u - sample_level(pic, row, first + 3);
        img.plane0[at + i] = uint8_t(k * (255u - sample_level(pic, row, first)) / 255);
        img.plane1[at + i] = uint8_t(k * (255u - sample_level(pic, row, first + 1)) / 255);
        img.plane2[at + i] = uint8_t(k * (255u - sample_level(pic, row, first + 2)) / 255);
    }
}

// Sample c of n pixels of a packed row, as levels, into its plane at `at`.
void put_samples(const Picture &pic, PlanarImage &img, const uint8_t *row, int c, size_t step, size_t first,
                 size_t at, uint32_t n)
{
    uint8_t *out = plane_of(pic, img, c);
    if (!out)
        return;
    out += at;
    if (pic.model == MODEL_PALETTE) {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = uint8_t(sample_at(row, i * step + first, pic.bits));
        return;
    }
    const bool invert = pic.invert && c < pic.colours;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t v = sample_level(pic, row, i * step + first);
        out[i] = invert ? uint8_t(255 - v) : v;
    }
}

// Colours of n pixels at `at` made to fit their opacity, which is already
// in the alpha plane: premultiplied (associated colours are so already, and
// are kept at most the opacity). Grey is copied to the green and blue
// planes. A colour whose opacity never came stays 0.
void fit_opacity(const Picture &pic, PlanarImage &img, uint8_t *plane, size_t at, uint32_t n)
{
    if (pic.opacity == OPAQUE)
        return;
    const uint8_t *alpha = img.alpha + at;
    uint8_t *v = plane + at;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned a = alpha[i];
        v[i] = pic.opacity == UNASSOCIATED ? uint8_t((v[i] * a + 127) / 255) : uint8_t(std::min<unsigned>(v[i], a));
    }
    if (pic.colours == 1) {
        memcpy(img.plane1 + at, v, n);
        memcpy(img.plane2 + at, v, n);
    }
}

// Puts n pixels of one packed row into the record at (x, y). With planes
// stored apart the row holds sample `sample` only (the alpha plane is read
// before the others); otherwise every sample of each pixel in turn.
void put_row(const Picture &pic, PlanarImage &img, const uint8_t *row, int sample, uint32_t x,
             uint32_t y, uint32_t n)
{
    const size_t at = size_t(y) * size_t(img.width) + x;
    if (pic.planar) {
        put_samples(pic, img, row, sample, 1, 0, at, n);
        if (sample < pic.colours)
            fit_opacity(pic, img, plane_of(pic, img, sample), at, n);
        return;
    }
    const size_t step = size_t(pic.samples);
    if (pic.alpha_sample >= 0)
        put_samples(pic, img, row, pic.alpha_sample, step, size_t(pic.alpha_sample), at, n);
    if (pic.model == MODEL_CMYK)
        cmyk_row(pic, img, row, at, n);
    else
        for (int c = 0; c < pic.colours; ++c)
            put_samples(pic, img, row, c, step, size_t(c), at, n);
    for (int c = 0; c < pic.colours && c < 3; ++c)
        fit_opacity(pic, img, c == 0 ? img.plane0 : c == 1 ? img.plane1 : img.plane2, at, n);
}

// The order in which planes stored apart are read: the alpha plane first,
// so that colours can be premultiplied as they come; planes of samples that
// are ignored are left out. Chunky pictures have the one plane 0.
int plane_order(const Picture &pic, int order[MOST_SAMPLES])
{
    if (!pic.planar) {
        order[0] = 0;
        return 1;
    }
    int count = 0;
    if (pic.alpha_sample >= 0)
        order[count++] = pic.alpha_sample;
    for (int c = 0; c < pic.samples; ++c)
        if (c != pic.alpha_sample && (c < pic.colours))
            order[count++] = c;
    return count;
}

// Bytes of a packed row of n pixels of one plane.
uint64_t packed_bytes(const Picture &pic, uint64_t n)
{
    const uint64_t per_pixel = pic.planar ? 1 : uint64_t(pic.samples);
    return (n * per_pixel * uint64_t(pic.bits) + 7) / 8;
}

// The bytes of a decoded scanline, once it is known to hold a row of the
// picture and to be within the largest buffer; 0 when it is not.
int64_t checked_line_bytes(TIFF *tif, const Picture &pic)
{
    const int64_t line = TIFFScanlineSize64(tif);
    if (line <= 0 || uint64_t(line) < packed_bytes(pic, pic.width) || line > LARGEST_BUFFER)
        return 0;
    return line;
}

// The bytes of a decoded tile, likewise.
int64_t checked_tile_bytes(TIFF *tif, const Picture &pic)
{
    const int64_t tile_bytes = TIFFTileSize64(tif);
    const uint64_t tile_row = packed_bytes(pic, pic.tile_width);
    if (tile_bytes <= 0 || tile_bytes > LARGEST_BUFFER || uint64_t(tile_bytes) < tile_row * pic.tile_length)
        return 0;
    return tile_bytes;
}

uint32_t rows_per_strip(TIFF *tif, const Picture &pic)
{
    uint32_t strip_rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &strip_rows);
    return strip_rows == 0 || strip_rows > pic.length ? pic.length : strip_rows;
}

// Strips of planes stored apart, decoded a row at a time into the whole
// record, plane after plane, the status shown for each row decoded. A row
// that cannot be decoded ends its strip: the strip's remaining rows stay
// black at once, and reading goes on with the next strip. `decoded` tells
// whether any row was.
int read_strips(TIFF *tif, const Picture &pic, PlanarImage &img, bool &decoded)
{
    const int64_t line = checked_line_bytes(tif, pic);
    if (!line)
        return 0;
    ByteBuffer row = alloc_bytes(size_t(line));
    if (!row)
        return 0;
    const uint32_t strip_rows = rows_per_strip(tif, pic);
    int order[MOST_SAMPLES];
    const int planes = plane_order(pic, order);
    const int64_t rows = int64_t(planes) * pic.length;
    for (int k = 0; k < planes; ++k) {
        const int p = order[k];
        for (uint32_t y = 0; y < pic.length;) {
            if (TIFFReadScanline(tif, row.get(), y, uint16_t(p)) < 0) {
                // On to the first row of the next strip.
                const uint32_t next = (y / strip_rows + 1) * strip_rows;
                if (next <= y) // past 2^32
                    break;
                y = next;
                continue;
            }
            show_row_progress(int64_t(k) * pic.length + y, rows);
            decoded = true;
            put_row(pic, img, row.get(), p, 0, y, pic.width);
            ++y;
        }
    }
    return YES;
}

// Tiles of planes stored apart, a row of tiles at a time, into the whole
// record. A tile that cannot be read stays black; so does a whole row of
// them, at once, without a status.
int read_tiles(TIFF *tif, const Picture &pic, PlanarImage &img, bool &decoded)
{
    const int64_t tile_bytes = checked_tile_bytes(tif, pic);
    if (!tile_bytes)
        return 0;
    const uint64_t tile_row = packed_bytes(pic, pic.tile_width);
    ByteBuffer tile = alloc_bytes(size_t(tile_bytes));
    if (!tile)
        return 0;
    int order[MOST_SAMPLES];
    const int planes = plane_order(pic, order);
    const int64_t rows = int64_t(planes) * pic.length;
    for (int k = 0; k < planes; ++k) {
        const int p = order[k];
        for (uint32_t y0 = 0; y0 < pic.length; y0 += pic.tile_length) {
            const uint32_t n_rows = std::min(pic.tile_length, pic.length - y0);
            bool any = false;
            for (uint32_t x0 = 0; x0 < pic.width; x0 += pic.tile_width) {
                const uint32_t n = std::min(pic.tile_width, pic.width - x0);
                if (TIFFReadTile(tif, tile.get(), x0, y0, 0, uint16_t(p)) < 0)
                    continue;
                any = true;
                for (uint32_t r = 0; r < n_rows; ++r)
                    put_row(pic, img, tile.get() + r * tile_row, p, x0, y0 + r, n);
                if (pic.width - x0 <= pic.tile_width)
                    break;
            }
            if (any) {
                decoded = true;
                for (uint32_t r = 0; r < n_rows; ++r)
                    show_row_progress(int64_t(k) * pic.length + y0 + r, rows);
            }
            if (pic.length - y0 <= pic.tile_length)
                break;
        }
    }
    return YES;
}

// Hands rows to the sink as they are decoded, the sink begun with the first
// of them: a file of which not one row decodes is refused without the sink
// ever seeing it, as it was when the picture was loaded whole first. A row
// the sink wants that the file does not give (a strip or a row of tiles
// that cannot be decoded) goes over as a row of zero samples before the
// next row that comes; the rows after the last are the sink's own zero rows.
class RowHand {
public:
    RowHand(PictureSink &sink, const PictureFormat &format) : sink_(sink), format_(format) {}

    // Room for a row of the format's layout; 0 when it cannot be had.
    int prepare()
    {
        row_ = alloc_bytes(size_t(format_.width) * size_t(row_layout_bytes(layout())));
        return row_ ? YES : 0;
    }
    // Begins the sink with the first row decoded; false when it declined.
    bool start()
    {
        if (!begun_) {
            begun_ = true;
            ok_ = sink_.begin(format_) != 0;
        }
        return ok_;
    }
    // Whether the sink wants row y (asked again only once the rows reach
    // the one it last said it wants).
    bool wants(uint32_t y)
    {
        if (int64_t(y) >= want_)
            want_ = sink_.wanted_from(int(y));
        return int64_t(y) == want_;
    }
    // Where row y is to be made in the layout: the sink's room, or the own.
    uint8_t *space(uint32_t y)
    {
        uint8_t *room = layout() == ROW_GREY ? nullptr : sink_.row_space(int(y), layout());
        return room ? room : row_.get();
    }
    // Row y, in the layout, after the rows the sink wants before it that
    // were never decoded.
    void give(uint32_t y, const uint8_t *pixels)
    {
        sink_.row(int(y), pixels, layout());
        next_ = int64_t(y) + 1;
        want_ = next_;
    }
    // The rows up to y the sink wants and did not get, as zero rows.
    void reach(uint32_t y)
    {
        if (next_ >= int64_t(y))
            return;
        for (int64_t r = sink_.wanted_from(int(next_)); r < int64_t(y); r = sink_.wanted_from(int(r + 1)))
            sink_.row(int(r), nullptr, layout());
        next_ = y;
    }
    // Row r of `band` as row y of the picture.
    void hand(uint32_t y, const PlanarImage &band, uint32_t r)
    {
        reach(y);
        const size_t w = size_t(band.width);
        const size_t at = size_t(r) * w;
        const int l = layout();
        if (l == ROW_GREY) {
            give(y, band.plane0 + at);
            return;
        }
        uint8_t *out = space(y);
        if (l == ROW_RGB) {
            join_row(out, int(w), band.plane0 + at, band.plane1 + at, band.plane2 + at);
        } else {
            join_rgba_row(out, int(w), band.plane0 + at, band.plane1 + at, band.plane2 + at, band.alpha + at);
        }
        give(y, out);
    }
    int finish() { return begun_ && ok_ ? sink_.end() : 0; }
    int layout() const
    {
        return format_.type != IMG_RGB ? ROW_GREY : format_.has_alpha ? ROW_RGBA : ROW_RGB;
    }

private:
    PictureSink &sink_;
    const PictureFormat &format_;
    ByteBuffer row_;
    int64_t want_ = 0;
    int64_t next_ = 0; // the first row not yet handed over or passed over
    bool begun_ = false;
    bool ok_ = false;
};

// A record of `rows` rows of the picture's width and type, with an alpha
// plane where the picture has one: the band the rows are decoded into.
int alloc_band(PlanarImage &band, const Picture &pic, int type, uint32_t rows)
{
    if (!alloc_blank_image(band, int(pic.width), int(rows), type))
        return 0;
    if (pic.opacity != OPAQUE && !alloc_alpha(band)) {
        free_image(band);
        return 0;
    }
    return YES;
}

// Chunky strips, decoded a row at a time, the status shown for each row
// decoded, each row the sink wants handed over as it comes. A row that
// cannot be decoded ends its strip: the strip's remaining rows stay black at
// once, and reading goes on with the next strip.
int stream_strips(TIFF *tif, const Picture &pic, int type, int64_t line, RowHand &hand)
{
    ByteBuffer row = alloc_bytes(size_t(line));
    ScopedImage band;
    if (!row || !alloc_band(*band, pic, type, 1) || !hand.prepare())
        return 0;
    const uint32_t strip_rows = rows_per_strip(tif, pic);
    for (uint32_t y = 0; y < pic.length;) {
        if (TIFFReadScanline(tif, row.get(), y, 0) < 0) {
            const uint32_t next = (y / strip_rows + 1) * strip_rows;
            if (next <= y) // past 2^32
                break;
            y = next;
            continue;
        }
        show_row_progress(y, pic.length);
        if (!hand.start())
            return 0;
        if (hand.wants(y)) {
            put_row(pic, *band, row.get(), 0, 0, 0, pic.width);
            hand.hand(y, *band, 0);
        }
        ++y;
    }
    return hand.finish();
}

// Chunky tiles, a row of tiles at a time into a band of their height, its
// rows handed over once the row of tiles is decoded. A tile that cannot be
// read stays black; so does a whole row of them, at once, without a status.
// Of a row of tiles the sink wants none of, only as many tiles are decoded
// as tell whether it has one.
int stream_tiles(TIFF *tif, const Picture &pic, int type, int64_t tile_bytes, RowHand &hand)
{
    const uint64_t tile_row = packed_bytes(pic, pic.tile_width);
    const uint32_t band_rows = std::min(pic.tile_length, pic.length);
    ByteBuffer tile = alloc_bytes(size_t(tile_bytes));
    ScopedImage band;
    if (!tile || !alloc_band(*band, pic, type, band_rows) || !hand.prepare())
        return 0;
    const size_t band_bytes = size_t(band_rows) * size_t(pic.width);
    for (uint32_t y0 = 0; y0 < pic.length; y0 += pic.tile_length) {
        const uint32_t n_rows = std::min(pic.tile_length, pic.length - y0);
        // The rows of the band the sink wants: none when it wants none.
        bool wanted = false;
        for (uint32_t r = 0; r < n_rows && !wanted; ++r)
            wanted = hand.wants(y0 + r);
        bool any = false;
        for (uint32_t x0 = 0; x0 < pic.width; x0 += pic.tile_width) {
            const uint32_t n = std::min(pic.tile_width, pic.width - x0);
            if (TIFFReadTile(tif, tile.get(), x0, y0, 0, 0) >= 0) {
                if (!any && wanted) {
                    // Tiles that cannot be read leave their part black.
                    for (uint8_t *plane : {band->plane0, band->plane1, band->plane2, band->alpha})
                        if (plane)
                            memset(plane, 0, band_bytes);
                }
                any = true;
                if (!wanted)
                    break;
                for (uint32_t r = 0; r < n_rows; ++r)
                    put_row(pic, *band, tile.get() + r * tile_row, 0, x0, r, n);
            }
            if (pic.width - x0 <= pic.tile_width)
                break;
        }
        if (any) {
            if (!hand.start())
                return 0;
            for (uint32_t r = 0; r < n_rows; ++r) {
                show_row_progress(y0 + r, pic.length);
                if (wanted && hand.wants(y0 + r))
                    hand.hand(y0 + r, *band, r);
            }
        }
        if (pic.length - y0 <= pic.tile_length)
            break;
    }
    return hand.finish();
}

// The direct path: what the samples are, or 0 when the RGBA interface must
// convert them.
int describe(TIFF *tif, Picture &pic)
{
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return 0;
    if (samples < 1 || samples > MOST_SAMPLES)
        return 0;
    // Signed integers of 8, 16 and 32 bits and floating-point samples of 16,
    // 32 and 64 bits, in grey and RGB pictures; other signed samples go to
    // the RGBA interface.
    const bool grey_or_rgb = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
                             photometric == PHOTOMETRIC_RGB;
    if (format == SAMPLEFORMAT_INT ? !grey_or_rgb || (bits != 8 && bits != 16 && bits != 32)
        : format == SAMPLEFORMAT_IEEEFP ? !grey_or_rgb || (bits != 16 && bits != 32 && bits != 64)
                                        : format != SAMPLEFORMAT_UINT) {
        if (format == SAMPLEFORMAT_IEEEFP)
            set_reason("floating-point TIFF samples of " + std::to_string(bits) +
                       " bits, or of this photometric, are not read");
        return 0;
    }
    pic.format = format;
    pic.low = 0;
    pic.span = 1;
    if (format == SAMPLEFORMAT_IEEEFP) {
        // The file's range of values, each end where it gives one, else 0.0
        // and 1.0; a range that is empty or not finite counts as not given.
        double low = 0, high = 1;
        if (!TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &low))
            low = 0;
        if (!TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &high))
            high = 1;
        if (std::isfinite(low) && std::isfinite(high) && high > low && std::isfinite(high - low)) {
            pic.low = low;
            pic.span = high - low;
        }
    }
    pic.bits = bits;
    pic.samples = samples;
    pic.planar = planar == PLANARCONFIG_SEPARATE && samples > 1 ? YES : 0;
    pic.invert = photometric == PHOTOMETRIC_MINISWHITE ? YES : 0;
    // Samples of 1 to 16 bits, and 32-bit ones by their high byte.
    const bool levels = (bits >= 1 && bits <= 16) || bits == 32 || (format == SAMPLEFORMAT_IEEEFP && bits == 64);
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        pic.model = MODEL_GREY;
        pic.colours = 1;
        if (!levels)
            return 0;
        break;
    case PHOTOMETRIC_PALETTE:
        pic.model = MODEL_PALETTE;
        pic.colours = 1;
        if (bits < 1 || bits > 8 ||
            !TIFFGetField(tif, TIFFTAG_COLORMAP, &pic.map[0], &pic.map[1], &pic.map[2]))
            return 0;
        break;
    case PHOTOMETRIC_RGB:
        pic.model = MODEL_RGB;
        pic.colours = 3;
        if (!levels)
            return 0;
        break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inks = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
        pic.model = MODEL_CMYK;
        pic.colours = 4;
        if (!levels || inks != INKSET_CMYK || pic.planar)
            return 0;
        break;
    }
    default:
        return 0;
    }
    if (samples < pic.colours)
        return 0;
    // The first extra sample that is an opacity is the alpha plane.
    pic.opacity = OPAQUE;
    pic.alpha_sample = -1;
    uint16_t extras = 0;
    uint16_t *kinds = nullptr;
    if (samples > pic.colours && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds)) {
        for (int j = 0; j < extras && pic.colours + j < samples; ++j) {
            if (kinds[j] == EXTRASAMPLE_ASSOCALPHA || kinds[j] == EXTRASAMPLE_UNASSALPHA) {
                pic.opacity = kinds[j] == EXTRASAMPLE_ASSOCALPHA ? ASSOCIATED : UNASSOCIATED;
                pic.alpha_sample = pic.colours + j;
                break;
            }
        }
    }
    // A palette holds no opacity.
    if (pic.model == MODEL_PALETTE && pic.opacity != OPAQUE)
        return 0;
    pic.tiled = TIFFIsTiled(tif) ? YES : 0;
    if (pic.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &pic.tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &pic.tile_length);
        if (!image_size_allowed(pic.tile_width, pic.tile_length))
            return 0;
    }
    return YES;
}

// The samples read directly: planes stored apart are decoded whole, plane
// after plane (their rows cannot come top first without reading every strip
// of every plane at once), then handed over; chunky rows are handed over as
// they are decoded.
int read_direct(TIFF *tif, Picture &pic, PictureFormat &format, PictureSink &sink)
{
    const int type = pic.model == MODEL_PALETTE ? IMG_PAL
                     : pic.model == MODEL_GREY && pic.opacity == OPAQUE ? IMG_GRAY
                                                                          : IMG_RGB;
    uint8_t palette[768] = {};
    if (pic.model == MODEL_PALETTE) {
        const unsigned entries = 1u << pic.bits;
        bool wide = false;
        for (unsigned i = 0; i < entries; ++i)
            for (int c = 0; c < 3; ++c)
                wide = wide || pic.map[c][i] >= 256;
        for (unsigned i = 0; i < entries; ++i)
            for (int c = 0; c < 3; ++c)
                palette[3 * i + unsigned(c)] = uint8_t(wide ? pic.map[c][i] >> 8 : pic.map[c][i]);
    }
    format.type = type;
    format.palette = type == IMG_PAL ? palette : nullptr;
    format.has_alpha = pic.opacity != OPAQUE;
    format.alpha = AlphaRule::KEPT;
    format.premultiplied = true;
    const int64_t chunk = pic.tiled ? checked_tile_bytes(tif, pic) : checked_line_bytes(tif, pic);
    if (!chunk)
        return 0;
    if (!pic.planar) {
        RowHand hand(sink, format);
        return pic.tiled ? stream_tiles(tif, pic, type, chunk, hand) : stream_strips(tif, pic, type, chunk, hand);
    }
    ScopedImage img;
    if (!alloc_band(*img, pic, type, pic.length))
        return 0;
    if (type == IMG_PAL)
        memcpy(img->palette, palette, sizeof palette);
    bool decoded = false;
    const int read = pic.tiled ? read_tiles(tif, pic, *img, decoded) : read_strips(tif, pic, *img, decoded);
    if (!read || !decoded)
        return 0;
    img->valid = YES;
    return hand_over_record(*img, sink, format.orientation, &format);
}

struct RgbaImageEnder {
    void operator()(TIFFRGBAImage *r) const { TIFFRGBAImageEnd(r); }
};

// Everything else, through libtiff's RGBA interface: a band of rows (a strip
// or a row of tiles) at a time, in the order the rows are stored, each row
// the sink wants handed over. A band that cannot be read stays black, at
// once, without a status.
int read_rgba(TIFF *tif, uint32_t width, uint32_t length, PictureFormat &format, PictureSink &sink)
{
    char message[1024];
    TIFFRGBAImage rgba{};
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&rgba, tif, 1, message)) {
        set_reason(message);
        return 0;
    }
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> end(&rgba);
    rgba.req_orientation = rgba.orientation;

    uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    if (band == 0 || band > length)
        band = length;
    if (int64_t(band) * width * 4 > LARGEST_BUFFER)
        return 0;
    std::unique_ptr<uint32_t[], FreeDeleter> raster(
        static_cast<uint32_t *>(malloc(size_t(band) * width * 4)));
    if (!raster)
        return 0;

    const bool grey = (rgba.photometric == PHOTOMETRIC_MINISBLACK ||
                       rgba.photometric == PHOTOMETRIC_MINISWHITE) && !rgba.alpha;
    format.type = grey ? IMG_GRAY : IMG_RGB;
    format.has_alpha = rgba.alpha != 0;
    format.alpha = AlphaRule::KEPT;
    format.premultiplied = true;
    RowHand hand(sink, format);
    if (!hand.prepare())
        return 0;
    const int step = row_layout_bytes(hand.layout());
    for (uint32_t y0 = 0; y0 < length; y0 += band) {
        const uint32_t n = std::min(band, length - y0);
        rgba.row_offset = int(y0);
        rgba.col_offset = 0;
        if (TIFFRGBAImageGet(&rgba, raster.get(), width, n)) {
            if (!hand.start())
                return 0;
            for (uint32_t r = 0; r < n; ++r) {
                const uint32_t y = y0 + r;
                show_row_progress(y, length);
                if (!hand.wants(y))
                    continue;
                hand.reach(y);
                const uint32_t *in = raster.get() + size_t(r) * width;
                uint8_t *out = hand.space(y);
                uint8_t *o = out;
                for (uint32_t x = 0; x < width; ++x, o += step) {
                    o[0] = uint8_t(TIFFGetR(in[x]));
                    if (grey)
                        continue;
                    o[1] = uint8_t(TIFFGetG(in[x]));
                    o[2] = uint8_t(TIFFGetB(in[x]));
                    if (rgba.alpha)
                        o[3] = uint8_t(TIFFGetA(in[x]));
                }
                hand.give(y, out);
            }
        }
        if (length - y0 <= band)
            break;
    }
    return hand.finish();
}

} // namespace

int read_tiff_with_libtiff(FILE *f, int64_t file_bytes, PictureSink &sink)
{
    static const bool quiet = [] {
        TIFFSetErrorHandler(drop_global_message);
        TIFFSetWarningHandler(drop_global_message);
        return true;
    }();
    (void)quiet;

    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options)
        return 0;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(LARGEST_BUFFER));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), drop_message, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_message, nullptr);
    Source source{fileno(f), file_bytes, 0};
    // "m": no memory mapping, so a file cut short while it is read gives
    // read errors rather than a signal.
    TiffPtr tif(TIFFClientOpenExt("", "rm", &source, source_read, source_write, source_seek,
                                  source_close, source_size, source_map, source_unmap,
                                  options.get()));
    if (!tif)
        return 0;

    uint32_t width = 0, length = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &length);
    if (!image_size_allowed(width, length))
        return 0;
    PictureFormat format;
    format.width = int(width);
    format.height = int(length);
    uint32_t icc_bytes = 0;
    void *icc = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_bytes, &icc)) {
        format.has_profile = true;
        format.profile = static_cast<const uint8_t *>(icc);
        format.profile_size = icc ? icc_bytes : 0;
    }
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    format.orientation = orientation;

    Picture pic{};
    pic.width = width;
    pic.length = length;
    const int read = describe(tif.get(), pic) ? read_direct(tif.get(), pic, format, sink)
                                              : read_rgba(tif.get(), width, length, format, sink);
    if (!read)
        return 0;
    show_progress(0);
    return YES;
}
