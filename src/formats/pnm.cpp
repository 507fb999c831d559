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

// Where the decoded rows go: a whole record, or a sink that took them.
struct RowTarget {
    PlanarImage *img;
    RowSink *sink;

    void planes(int y, uint8_t *p[3])
    {
        if (sink) {
            p[0] = p[1] = p[2] = nullptr;
            sink->row_planes(y, p);
            return;
        }
        const size_t at = size_t(y) * size_t(img->width);
        p[0] = img->plane0 + at;
        p[1] = img->type == IMG_RGB ? img->plane1 + at : nullptr;
        p[2] = img->type == IMG_RGB ? img->plane2 + at : nullptr;
    }
    uint8_t *alpha(int y) { return img->alpha + size_t(y) * size_t(img->width); }
    void done(int y)
    {
        if (sink)
            sink->row_done(y);
    }
};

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

// One row of levels (depth of them a pixel) into the planes: grey, RGB, or
// with the last sample as alpha (straight, settled afterwards).
void place_row(const PnmHeader &h, const uint8_t *levels, size_t width, uint8_t *p[3], uint8_t *alpha)
{
    switch (h.depth) {
    case 1:
        memcpy(p[0], levels, width);
        break;
    case 2:
        for (size_t x = 0; x < width; ++x) {
            p[0][x] = p[1][x] = p[2][x] = levels[2 * x];
            alpha[x] = levels[2 * x + 1];
        }
        break;
    case 3:
        split_row(levels, int(width), p[0], p[1], p[2]);
        break;
    default:
        for (size_t x = 0; x < width; ++x) {
            p[0][x] = levels[4 * x];
            p[1][x] = levels[4 * x + 1];
            p[2][x] = levels[4 * x + 2];
            alpha[x] = levels[4 * x + 3];
        }
        break;
    }
}

// Decodes the rows after the header into the target. Returns the number of
// rows the file reached; those it did not reach are left as they are (the
// caller blanks them for a sink). A row the file ends in is completed with
// zeros.
int decode_rows(FILE *f, const PnmHeader &h, RowTarget &out)
{
    const size_t width = size_t(h.width);
    const size_t samples = width * size_t(h.depth); // below 2^30
    const size_t sample_bytes = h.maxval > 255 ? 2 : 1;
    const size_t raw_bytes = h.bits ? (width + 7) / 8 : samples * sample_bytes;
    ByteBuffer raw = alloc_bytes(h.plain || (!h.bits && h.maxval == 255) ? 1 : raw_bytes);
    ByteBuffer levels = alloc_bytes(samples);
    ByteBuffer table = alloc_bytes(size_t(h.maxval) + 1);
    if (!raw || !levels || !table)
        return -1;
    level_table(h.maxval, table.get());
    const int height = int(h.height);
    PlainReader plain{f};
    int rows = 0;
    for (int y = 0; y < height; ++y) {
        show_row_progress(y, height);
        uint8_t *lv = levels.get();
        size_t got = 0; // samples of the row the file held
        if (h.plain) {
            unsigned v;
            while (got < samples && plain.number(h.bits, v)) {
                lv[got++] = h.bits ? uint8_t(v ? 0 : 255) : table[std::min<unsigned>(v, unsigned(h.maxval))];
            }
        } else if (!h.bits && h.maxval == 255) {
            got = fread(lv, 1, samples, f); // levels as they stand
        } else {
            const size_t n = fread(raw.get(), 1, raw_bytes, f);
            const uint8_t *in = raw.get();
            if (h.bits) {
                got = std::min(width, n * 8);
                for (size_t x = 0; x < got; ++x)
                    lv[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
            } else if (sample_bytes == 1) {
                got = n;
                for (size_t i = 0; i < got; ++i)
                    lv[i] = table[std::min<unsigned>(in[i], unsigned(h.maxval))];
            } else {
                got = n / 2;
                for (size_t i = 0; i < got; ++i)
                    lv[i] = table[std::min<unsigned>(unsigned(in[2 * i] << 8 | in[2 * i + 1]), unsigned(h.maxval))];
            }
        }
        if (got == 0)
            break;
        memset(lv + got, 0, samples - got);
        uint8_t *p[3];
        out.planes(y, p);
        place_row(h, lv, width, p, h.alpha ? out.alpha(y) : nullptr);
        out.done(y);
        rows = y + 1;
        if (got < samples)
            break;
    }
    return rows;
}

} // namespace

int load_pnm(const char *name, PlanarImage &img)
{
    WholePicture whole(img);
    return load_pnm_rows(name, whole);
}

int load_pnm_rows(const char *name, RowSink &sink)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    FILE *f = input.file.get();
    PnmHeader h;
    if (!read_header(f, h)) {
        set_reason("not a PBM, PGM, PPM or PAM file this program reads");
        return 0;
    }
    const int type = type_of(h);
    const int width = int(h.width), height = int(h.height);
    if (!h.alpha && sink.begin(width, height, type, YES, nullptr)) {
        if (h.magic == 6 && h.maxval == 255 && sink.takes_pixel_rows()) {
            // Raw 8-bit PPM rows are the sink's pixels as they stand: each
            // is handed over from the reader's buffer, the rows the file
            // does not reach black.
            const size_t bytes = size_t(width) * 3;
            ByteBuffer row = alloc_bytes(bytes);
            if (!row)
                return 0;
            bool ended = false;
            for (int y = 0; y < height; ++y) {
                if (!ended) // the statuses decode_rows shows
                    show_row_progress(y, height);
                const size_t got = ended ? 0 : fread(row.get(), 1, bytes, f);
                ended = got < bytes;
                memset(row.get() + got, 0, bytes - got);
                sink.pixel_row(y, row.get(), 0);
            }
            show_progress(0);
            return YES;
        }
        RowTarget out{nullptr, &sink};
        const int rows = decode_rows(f, h, out);
        if (rows < 0) {
            show_progress(0);
            return 0;
        }
        // The rows the file did not reach are black.
        for (int y = rows; y < height; ++y) {
            uint8_t *p[3];
            out.planes(y, p);
            for (int k = 0; k < (type == IMG_RGB ? 3 : 1); ++k)
                memset(p[k], 0, size_t(width));
            out.done(y);
        }
        show_progress(0);
        return YES;
    }
    PlanarImage &img = sink.whole();
    if (!alloc_blank_image(img, width, height, type))
        return 0;
    if (h.alpha && !alloc_alpha(img)) {
        free_image(img);
        return 0;
    }
    RowTarget out{&img, nullptr};
    const int rows = decode_rows(f, h, out);
    show_progress(0);
    if (rows < 0) {
        free_image(img);
        return 0;
    }
    if (h.alpha)
        settle_alpha(img, 0, rows, UnreadRows::LEFT_OUT);
    img.valid = YES;
    return YES;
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
