// Netpbm files, by the program itself.
//
// Reads the first picture of a file by its magic number:
// - PBM, plain (P1) and raw (P4): IMG_GRAY, a 1 bit black (0), a 0 white (255);
// - PGM, plain (P2) and raw (P5): IMG_GRAY;
// - PPM, plain (P3) and raw (P6): IMG_RGB;
// - PAM (P7) of the tuple types BLACKANDWHITE, GRAYSCALE and RGB (IMG_GRAY,
//   IMG_GRAY, IMG_RGB) and their _ALPHA forms (IMG_RGB with an alpha plane,
//   the colours premultiplied; a picture opaque or transparent everywhere
//   loads opaque). Without a known tuple type the depth decides: 1 grey,
//   2 grey and alpha, 3 RGB, 4 RGB and alpha.
// Samples of maxval 255 are taken as they are, of 65535 by their high byte,
// of any other maxval (1 to 65535) scaled to 0..255 as netpbm scales them:
// (v * 255 + maxval / 2) / maxval, a value above maxval as maxval. Samples
// of a maxval above 255 are two bytes, big-endian. Comments (from # to the
// end of the line) may stand wherever whitespace may in the header, and in
// the numbers of the plain forms. A file that ends among its rows is read as
// far as it goes; the rest is black (transparent in a picture that keeps its
// alpha).
// Refuses other magic numbers, a maxval of 0 or above 65535, a PAM header
// without WIDTH, HEIGHT, DEPTH or MAXVAL, a tuple type whose depth differs
// from DEPTH, a header longer than PNM_HEADER_LIMIT, and sides of 0 or a
// picture above the size limit.
//
// Writes raw PGM or PPM of maxval 255, or PAM (see pnm.h); never PBM.

#include "formats/pnm.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/console.h"
#include "core/reason.h"
#include "formats/file_io.h"
#include "formats/interleaved.h"
#include "formats/png.h"
#include "core/rows.h"
#include "formats/safe_save.h"

namespace {

struct PnmHeader {
    int magic = 0;       // 1 to 7, from P1 .. P7
    int64_t width = 0;
    int64_t height = 0;
    int maxval = 0;
    int depth = 0;       // samples a pixel in the file
    bool alpha = false;  // the last sample is an opacity
    bool bits = false;   // PBM: a pixel a bit (raw) or a digit (plain), 1 black
    bool plain = false;  // samples as decimal numbers
};

// The header's reader: every byte counted against PNM_HEADER_LIMIT.
struct HeaderReader {
    FILE *f;
    int used = 0;

    int next()
    {
        if (++used > PNM_HEADER_LIMIT)
            return EOF;
        return getc_unlocked(f);
    }
};

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Numbers past this are as good as infinite: no side or maxval reaches it.
constexpr int64_t NUMBER_CAP = int64_t(1) << 40;

// Reads the decimal number after any whitespace and comments, and the one
// byte after it (whitespace, which in a raw file ends the header). False
// when no digit comes.
bool header_number(HeaderReader &r, int64_t &value, int &after)
{
    int c = r.next();
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF)
                c = r.next();
        } else if (is_space(c)) {
            c = r.next();
        } else {
            break;
        }
    }
    if (c < '0' || c > '9')
        return false;
    value = 0;
    while (c >= '0' && c <= '9') {
        value = std::min(value * 10 + (c - '0'), NUMBER_CAP);
        c = r.next();
    }
    after = c;
    return true;
}

bool read_classic_header(HeaderReader &r, PnmHeader &h)
{
    int after = 0;
    int64_t maxval = 1;
    if (!header_number(r, h.width, after) || !is_space(after) || !header_number(r, h.height, after))
        return false;
    h.bits = h.magic == 1 || h.magic == 4;
    if (!h.bits && (!is_space(after) || !header_number(r, maxval, after)))
        return false;
    // A raw file's raster starts after exactly one whitespace byte; a plain
    // one's numbers may follow anything.
    if (!is_space(after) && !(h.plain && after == '#'))
        return false;
    if (after == '#')
        ungetc(after, r.f);
    h.maxval = int(std::min<int64_t>(maxval, 65536));
    h.depth = h.magic == 3 || h.magic == 6 ? 3 : 1;
    return true;
}

// A PAM header line's words: the first, and the rest of the line.
bool header_line(HeaderReader &r, std::string &key, std::string &rest)
{
    std::string line;
    int c;
    while ((c = r.next()) != EOF && c != '\n')
        line += char(c);
    if (c == EOF)
        return false;
    size_t at = 0;
    while (at < line.size() && is_space(line[at]))
        ++at;
    size_t end = at;
    while (end < line.size() && !is_space(line[end]))
        ++end;
    key = line.substr(at, end - at);
    while (end < line.size() && is_space(line[end]))
        ++end;
    size_t last = line.size();
    while (last > end && is_space(line[last - 1]))
        --last;
    rest = line.substr(end, last - end);
    return true;
}

bool field_number(const std::string &text, int64_t &value)
{
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = std::min(value * 10 + (c - '0'), NUMBER_CAP);
    }
    return true;
}

bool read_pam_header(HeaderReader &r, PnmHeader &h)
{
    // The rest of the magic number's line.
    int c;
    while ((c = r.next()) != '\n')
        if (c == EOF || !is_space(c))
            return false;
    int64_t width = -1, height = -1, depth = -1, maxval = -1;
    std::string tuple;
    std::string key, rest;
    for (;;) {
        if (!header_line(r, key, rest))
            return false;
        if (key.empty() || key[0] == '#')
            continue;
        if (key == "ENDHDR")
            break;
        int64_t *field = key == "WIDTH" ? &width : key == "HEIGHT" ? &height : key == "DEPTH" ? &depth
                         : key == "MAXVAL" ? &maxval : nullptr;
        if (field) {
            if (!field_number(rest, *field))
                return false;
        } else if (key == "TUPLTYPE") {
            // Repeated lines make one type, their words joined by spaces.
            tuple += (tuple.empty() ? "" : " ") + rest;
        }
        // Other keys are not this reader's business.
    }
    if (width < 0 || height < 0 || depth < 0 || maxval < 0)
        return false;
    struct Tuple {
        const char *name;
        int depth;
        bool alpha;
    };
    static const Tuple TUPLES[] = {
        {"BLACKANDWHITE", 1, false}, {"GRAYSCALE", 1, false}, {"RGB", 3, false},
        {"BLACKANDWHITE_ALPHA", 2, true}, {"GRAYSCALE_ALPHA", 2, true}, {"RGB_ALPHA", 4, true},
    };
    const Tuple *known = nullptr;
    for (const Tuple &t : TUPLES)
        if (tuple == t.name)
            known = &t;
    if (known ? depth != known->depth : depth < 1 || depth > 4)
        return false;
    h.width = width;
    h.height = height;
    h.depth = int(depth);
    h.maxval = int(std::min<int64_t>(maxval, 65536));
    h.alpha = known ? known->alpha : depth == 2 || depth == 4;
    return true;
}

bool read_header(FILE *f, PnmHeader &h)
{
    HeaderReader r{f};
    if (r.next() != 'P')
        return false;
    const int m = r.next();
    if (m < '1' || m > '7')
        return false;
    h.magic = m - '0';
    h.plain = h.magic <= 3;
    const bool read = h.magic == 7 ? read_pam_header(r, h) : read_classic_header(r, h);
    if (!read || h.maxval < 1 || h.maxval > 65535)
        return false;
    return image_size_allowed(h.width, h.height);
}

int type_of(const PnmHeader &h) { return h.depth >= 3 || h.alpha ? IMG_RGB : IMG_GRAY; }

// Reads the samples of the plain forms, one number (or, in PBM, one digit)
// at a time.
struct PlainReader {
    FILE *f;
    bool ended = false;

    // The next number, or false at the end of the file or at a byte that is
    // no number.
    bool number(bool one_digit, unsigned &value)
    {
        int c = getc_unlocked(f);
        for (;;) {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != EOF)
                    c = getc_unlocked(f);
            } else if (is_space(c)) {
                c = getc_unlocked(f);
            } else {
                break;
            }
        }
        if (c < '0' || c > '9') {
            ended = true;
            return false;
        }
        uint64_t v = 0;
        if (one_digit) {
            value = unsigned(c - '0');
            return true;
        }
        while (c >= '0' && c <= '9') {
            v = std::min<uint64_t>(v * 10 + unsigned(c - '0'), 65536);
            c = getc_unlocked(f);
        }
        // The byte after the number is whitespace or the start of a comment.
        if (c == '#')
            ungetc(c, f);
        value = unsigned(v);
        return true;
    }
};

// The 8-bit level of each sample value up to maxval (values above it count
// as maxval).
void level_table(int maxval, uint8_t *table)
{
    for (int v = 0; v <= maxval; ++v) {
        if (maxval == 255)
            table[v] = uint8_t(v);
        else if (maxval == 65535)
            table[v] = uint8_t(v >> 8);
        else
            table[v] = uint8_t((int64_t(v) * 255 + maxval / 2) / maxval);
    }
}

// Decodes the rows after the header, one at a time, into 8-bit levels
// (depth of them a pixel).
class RowDecoder {
public:
    RowDecoder(FILE *f, const PnmHeader &h)
        : f_(f), h_(h), width_(size_t(h.width)), samples_(width_ * size_t(h.depth)), // below 2^30
          stored_(h.bits ? (width_ + 7) / 8 : samples_ * (h.maxval > 255 ? 2 : 1)), plain_{f}
    {
    }

    // The buffers, bounded by a row; false when they cannot be had.
    bool allocate()
    {
        raw_ = alloc_bytes(h_.plain || direct() ? 1 : stored_);
        table_ = alloc_bytes(size_t(h_.maxval) + 1);
        if (!raw_ || !table_)
            return false;
        level_table(h_.maxval, table_.get());
        return true;
    }

    size_t samples() const { return samples_; }
    // Bytes a stored row of a raw file takes.
    size_t stored() const { return stored_; }

    // The next row into `levels` (samples() bytes): the samples the file held,
    // the rest of the row zero. The number it held.
    size_t row(uint8_t *lv)
    {
        size_t got = 0;
        if (h_.plain) {
            unsigned v;
            while (got < samples_ && plain_.number(h_.bits, v))
                lv[got++] = h_.bits ? uint8_t(v ? 0 : 255) : table_[std::min<unsigned>(v, unsigned(h_.maxval))];
        } else if (direct()) {
            got = fread(lv, 1, samples_, f_); // levels as they stand
        } else {
            const size_t n = fread(raw_.get(), 1, stored_, f_);
            const uint8_t *in = raw_.get();
            const uint8_t *table = table_.get();
            const unsigned top = unsigned(h_.maxval);
            if (h_.bits) {
                got = std::min(width_, n * 8);
                for (size_t x = 0; x < got; ++x)
                    lv[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
            } else if (h_.maxval <= 255) {
                got = n;
                for (size_t i = 0; i < got; ++i)
                    lv[i] = table[std::min<unsigned>(in[i], top)];
            } else {
                got = n / 2;
                for (size_t i = 0; i < got; ++i)
                    lv[i] = table[std::min<unsigned>(unsigned(in[2 * i] << 8 | in[2 * i + 1]), top)];
            }
        }
        memset(lv + got, 0, samples_ - got);
        return got;
    }

private:
    // 8-bit raw samples: the stored row is the row of levels.
    bool direct() const { return !h_.bits && h_.maxval == 255; }

    FILE *f_;
    const PnmHeader &h_;
    size_t width_, samples_, stored_;
    PlainReader plain_;
    ByteBuffer raw_, table_;
};

int layout_of(const PnmHeader &h) { return h.depth == 1 ? ROW_GREY : h.depth == 3 ? ROW_RGB : ROW_RGBA; }

} // namespace

int read_pnm(const char *name, PictureSink &sink, int, int)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    FILE *f = input.file.get();
    // Where the length cannot be told, unwanted rows are read and dropped.
    const int64_t length = file_length(f);
    PnmHeader h;
    if (!read_header(f, h)) {
        set_reason("not a PBM, PGM, PPM or PAM file this program reads");
        return 0;
    }
    PictureFormat format;
    format.width = int(h.width);
    format.height = int(h.height);
    format.type = type_of(h);
    format.has_alpha = h.alpha;
    // Alpha zero or 255 everywhere the file reached is an opaque picture.
    format.alpha = AlphaRule::SETTLE_LEFT_OUT;
    const int height = format.height;
    const int layout = layout_of(h);
    RowDecoder rows(f, h);
    ByteBuffer levels = alloc_bytes(rows.samples());
    // Grey and alpha is handed over as RGBA.
    ByteBuffer grey_alpha = alloc_bytes(h.depth == 2 ? size_t(h.width) * 4 : 1);
    if (!levels || !grey_alpha || !rows.allocate() || !sink.begin(format))
        return 0;
    // A raw file's rows are all the same size: the unwanted ones are seeked
    // past, the file's length telling how far it reaches.
    const int64_t start = h.plain || length < 0 ? -1 : int64_t(ftello(f));
    const int64_t stride = int64_t(rows.stored());
    // The rows the file holds whole; the row after them is where it ends.
    const int64_t held = start < 0 ? height : std::max<int64_t>(0, length - start) / stride;
    // Colour and grey rows are decoded where the sink wants them.
    const bool in_place = h.depth == 1 || h.depth == 3;
    int y = 0;
    while (y < height) {
        const int wanted = sink.wanted_from(y);
        if (wanted > y && start >= 0) {
            // The statuses of the rows a reader of every row would start.
            show_rows_progress(y, std::min<int64_t>(wanted, held + 1), height);
            if (wanted > held || fseeko(f, off_t(start + wanted * stride), SEEK_SET) != 0)
                break; // the file ends among them
            y = wanted;
            continue;
        }
        show_row_progress(y, height);
        if (y < wanted) {
            // A plain file's numbers are read and dropped.
            const size_t got = rows.row(levels.get());
            if (got < rows.samples())
                break;
            ++y;
            continue;
        }
        uint8_t *space = in_place ? sink.row_space(y, layout) : nullptr;
        uint8_t *lv = space ? space : levels.get();
        const size_t got = rows.row(lv);
        if (got == 0 && !space)
            break;
        // (A row decoded into the sink's space is handed over even when the
        // file holds none of it: a row of zeros, as one never handed over.)
        const uint8_t *pixels = lv;
        if (h.depth == 2) {
            uint8_t *o = grey_alpha.get();
            for (size_t x = 0; x < size_t(h.width); ++x, o += 4) {
                o[0] = o[1] = o[2] = lv[2 * x];
                o[3] = lv[2 * x + 1];
            }
            pixels = grey_alpha.get();
        }
        sink.row(y, pixels, layout);
        if (got < rows.samples())
            break;
        ++y;
    }
    show_progress(0);
    return sink.end();
}

namespace {

bool writable(const PlanarImage &img)
{
    return img.valid && (img.type == IMG_RGB || img.type == IMG_PAL || img.type == IMG_GRAY) && img.width > 0 &&
           img.height > 0;
}

// The rows as 8-bit samples: grey as one a pixel (or three with
// grey_as_colour), the others as red, green, blue, and alpha after them
// with_alpha (colours un-premultiplied).
int write_samples(FILE *f, const PlanarImage &img, bool grey_as_colour, bool with_alpha)
{
    const size_t width = size_t(img.width);
    const bool grey = img.type == IMG_GRAY && !grey_as_colour;
    ByteBuffer row = alloc_bytes(width * 4);
    if (!row)
        return 0;
    for (int y = 0; y < img.height; ++y) {
        show_row_progress(y, img.height);
        const size_t at = size_t(y) * width;
        const uint8_t *data = row.get();
        size_t bytes = width * 3;
        if (grey) {
            data = img.plane0 + at;
            bytes = width;
        } else if (with_alpha) {
            uint8_t *o = row.get();
            for (size_t x = 0; x < width; ++x) {
                const int a = img.alpha[at + x];
                o[4 * x] = unpremultiply(img.plane0[at + x], a);
                o[4 * x + 1] = unpremultiply(img.plane1[at + x], a);
                o[4 * x + 2] = unpremultiply(img.plane2[at + x], a);
                o[4 * x + 3] = uint8_t(a);
            }
            bytes = width * 4;
        } else if (img.type == IMG_RGB) {
            join_row(row.get(), img.width, img.plane0 + at, img.plane1 + at, img.plane2 + at);
        } else if (img.type == IMG_PAL) {
            join_palette_row(row.get(), img.width, img.plane0 + at, img.palette);
        } else {
            join_grey_row(row.get(), img.width, img.plane0 + at);
        }
        if (fwrite(data, 1, bytes, f) != bytes)
            return 0;
    }
    return ferror(f) ? 0 : YES;
}

int write_classic(FILE *f, const PlanarImage &img, bool grey_as_colour)
{
    if (!writable(img))
        return 0;
    const bool grey = img.type == IMG_GRAY && !grey_as_colour;
    fprintf(f, "P%c\n%d %d\n255\n", grey ? '5' : '6', img.width, img.height);
    const int written = write_samples(f, img, grey_as_colour, false);
    show_progress(0);
    return written;
}

} // namespace

int write_pnm(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    return write_classic(f, img, false);
}

int write_ppm(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    return write_classic(f, img, true);
}

int write_pam(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    if (!writable(img))
        return 0;
    const bool alpha = img.type == IMG_RGB && img.alpha;
    const bool grey = img.type == IMG_GRAY;
    fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", img.width, img.height,
            alpha ? 4 : grey ? 1 : 3, alpha ? "RGB_ALPHA" : grey ? "GRAYSCALE" : "RGB");
    const int written = write_samples(f, img, false, alpha);
    show_progress(0);
    return written;
}
