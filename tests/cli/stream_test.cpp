// The streaming path against the planar one, end to end: the same command on
// the same input, with QUORVEL_PIPELINE (the driver's test hook) choosing
// the planar path, the streaming path on one thread and on two, must give
// the same exit code, standard output (every progress status in its order),
// standard error and output file, byte for byte. The inputs cover every
// format and row order the streaming path takes, grey and colour,
// progressive and restart-marker JPEGs, shrinking and growing, extreme
// aspect ratios, sides of 1 and 2, factors just above and below 1, /Z and
// /F with /S and /P, and damaged files: truncated, corrupt, failing at the
// end of the decode, and claiming a size above the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "build_bmp.h"
#include "build_pcx.h"
#include "build_tga.h"
#include "build_tiff.h"
#include "test_support.h"

namespace {

const char *const PIPELINES[] = {"planar", "one-thread", "two-threads"};

// A picture with smooth regions, edges and noise, so that the JPEG encoder
// and the resampler both have work.
Bytes photo(int w, int h, int channels, unsigned seed)
{
    Bytes noise = random_plane(w, h, seed);
    Bytes out;
    out.reserve(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = (x * (3 + c) / 2 + y * (5 - c) / 3) & 255;
                if (((x / 37) + (y / 23)) & 1)
                    v = 255 - v;
                v = (v * 3 + noise[size_t(y) * w + x] % 64) / 3;
                out.push_back(uint8_t(v > 255 ? 255 : v));
            }
    return out;
}

// A 24-bit (bottom-up unless top_down) or 8-bit BMP, as a plain writer
// leaves the fields it does not need: 0.
Bytes bmp_file(int w, int h, int bits, bool top_down, const Bytes &samples)
{
    BmpFile f;
    f.width = w;
    f.height = top_down ? -h : h;
    f.bits = bits;
    f.image_size = 0;
    f.x_per_metre = 0;
    f.y_per_metre = 0;
    for (int k = 0; bits == 8 && k < 256; ++k) {
        const uint8_t v = uint8_t(255 - k); // not the identity: indices stay indices
        f.table.insert(f.table.end(), {v, uint8_t(k), uint8_t(k / 2), 0});
    }
    f.rows = bmp_rows(w, h, bits / 8, samples, top_down);
    return bmp_bytes(f);
}

class StreamTest : public testing::Test {
protected:
    static TempDir *dir;

    static void SetUpTestSuite() { dir = new TempDir; }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // Writes a JPEG made by cjpeg with these options from a w x h picture.
    static std::string jpeg(const std::string &name, int w, int h, bool grey, const std::string &options,
                            unsigned seed = 7)
    {
        const std::string pnm = dir->file(name + ".pnm");
        write_file(pnm, pnm_file(w, h, grey ? 1 : 3, photo(w, h, grey ? 1 : 3, seed)));
        EXPECT_TRUE(shell_ok("cjpeg -quality 90 " + options + " -outfile " +
                             shell_quote(dir->file(name)) + " " + shell_quote(pnm)));
        return name;
    }

    static std::string bmp(const std::string &name, int w, int h, int bits, bool top_down, unsigned seed = 5)
    {
        write_file(dir->file(name), bmp_file(w, h, bits, top_down, photo(w, h, bits / 8, seed)));
        return name;
    }

    struct Outcome {
        RunResult run;
        Bytes file;
        bool saved = false;
    };

    static Outcome run_on(const char *pipeline, const std::vector<std::string> &args, const std::string &output)
    {
        const std::string path = dir->file(output);
        remove(path.c_str());
        setenv("QUORVEL_PIPELINE", pipeline, 1);
        Outcome o;
        o.run = run_quorvel(args, dir->path());
        unsetenv("QUORVEL_PIPELINE");
        o.saved = file_exists(path);
        if (o.saved)
            o.file = read_file(path);
        remove(path.c_str());
        return o;
    }

    // Runs `input output options` on every path; returns the planar outcome.
    static Outcome expect_same_everywhere(const std::string &input, const std::string &output,
                                          const std::vector<std::string> &options)
    {
        std::vector<std::string> args{input, output};
        args.insert(args.end(), options.begin(), options.end());
        std::string shown;
        for (const std::string &a : args)
            shown += " " + a;
        const Outcome planar = run_on(PIPELINES[0], args, output);
        EXPECT_NE(planar.run.exit_code, -1) << shown;
        for (const char *pipeline : {PIPELINES[1], PIPELINES[2]}) {
            const Outcome o = run_on(pipeline, args, output);
            EXPECT_EQ(o.run.exit_code, planar.run.exit_code) << pipeline << shown;
            EXPECT_EQ(o.run.signal, 0) << pipeline << shown;
            EXPECT_EQ(o.run.err, planar.run.err) << pipeline << shown;
            EXPECT_TRUE(o.run.out == planar.run.out) << pipeline << shown << ": standard output differs";
            EXPECT_EQ(o.saved, planar.saved) << pipeline << shown;
            EXPECT_TRUE(o.file == planar.file) << pipeline << shown << ": output file differs";
        }
        return planar;
    }

    static void background()
    {
        if (!file_exists(dir->file("back.bmp")))
            bmp("back.bmp", 500, 700, 24, false, 99);
    }
};

TempDir *StreamTest::dir = nullptr;

const std::vector<std::vector<std::string>> FITS = {
    {"/Z"},
    {"/F"},
    {"/Z", "/S9", "/Pback.bmp"},
    {"/F", "/S-5", "/R40", "/G50", "/B60"},
    {"/Z", "/H300", "/V900", "/R200"},
    {"/F", "/H2", "/V3"},
    {"/S4"}, // no zoom: the planar path
};

TEST_F(StreamTest, JpegKindsGiveTheSameRunOnEveryPath)
{
    REQUIRE_TOOL("cjpeg");
    background();
    struct Kind {
        const char *name;
        bool grey;
        const char *options;
    };
    const Kind kinds[] = {
        {"yuv420.jpg", false, ""},
        {"yuv444.jpg", false, "-sample 1x1"},
        {"yuv422.jpg", false, "-sample 2x1"},
        {"progressive.jpg", false, "-progressive"},
        {"restart.jpg", false, "-restart 1"},
        {"restart-blocks.jpg", false, "-restart 5B -sample 1x1"},
        {"grey.jpg", true, ""},
        {"grey-progressive.jpg", true, "-progressive -restart 2"},
        {"arithmetic.jpg", false, "-arithmetic"},
    };
    for (const Kind &k : kinds) {
        jpeg(k.name, 1203, 899, k.grey, k.options);
        for (const auto &fit : FITS)
            expect_same_everywhere(k.name, "out.jpg", fit);
    }
}

TEST_F(StreamTest, JpegSizesAndFactorsGiveTheSameRunOnEveryPath)
{
    REQUIRE_TOOL("cjpeg");
    background();
    struct Size {
        int w, h;
    };
    // Sides of 1 and 2, extreme aspect ratios, growing, factors just below
    // and above 1 (one pixel more or less than the frame), exactly 1/2, and
    // the frame's own size (saved as it is, or "Not changed").
    const Size sizes[] = {{1, 1},     {2, 2},     {1, 2},     {2, 1},    {3, 7},     {5000, 3},
                          {3, 4000},  {9000, 300}, {300, 3000}, {100, 80}, {705, 577}, {703, 575},
                          {705, 575}, {1408, 1152}, {704, 576}};
    for (const Size &s : sizes)
        for (bool grey : {false, true}) {
            const std::string name =
                std::to_string(s.w) + "x" + std::to_string(s.h) + (grey ? "-grey" : "") + ".jpg";
            jpeg(name, s.w, s.h, grey, "");
            for (const auto &fit : {FITS[0], FITS[1], FITS[2], FITS[3]})
                expect_same_everywhere(name, "out.jpg", fit);
        }
    // Written as another format, and onto the input itself.
    jpeg("own.jpg", 900, 700, false, "");
    expect_same_everywhere("own.jpg", "out.bmp", {"/Z"});
    expect_same_everywhere("own.jpg", "out.tga", {"/F", "/S3"});
    expect_same_everywhere("704x576.jpg", "704x576.jpg", {"/Z"});
    // A frame above the size limit, with a resized picture below it.
    const Outcome big_frame = expect_same_everywhere("own.jpg", "out.jpg", {"/Z", "/H20000", "/V14000"});
    EXPECT_NE(big_frame.run.err.find("failed to alloc destination"), std::string::npos);
}

// Damaged files: the paths must fail, warn or recover alike.
TEST_F(StreamTest, DamagedJpegsGiveTheSameRunOnEveryPath)
{
    REQUIRE_TOOL("cjpeg");
    const Bytes good = read_file(dir->file(jpeg("whole.jpg", 1000, 800, false, "")));
    const Bytes progressive = read_file(dir->file(jpeg("whole-p.jpg", 1000, 800, false, "-progressive")));
    ASSERT_GT(good.size(), 2000u);
    std::vector<std::pair<std::string, Bytes>> files;
    files.push_back({"half.jpg", Bytes(good.begin(), good.begin() + long(good.size() / 2))});
    files.push_back({"header-only.jpg", Bytes(good.begin(), good.begin() + 700)});
    files.push_back({"half-p.jpg", Bytes(progressive.begin(), progressive.begin() + long(progressive.size() / 2))});
    Bytes corrupt = good;
    for (size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 400; i += 7)
        corrupt[i] ^= 0x5A;
    files.push_back({"corrupt.jpg", corrupt});
    // After the scan, a second frame header: the library stops with an error
    // once every row has come, as the decode finishes; the rows are kept.
    Bytes late_error(good.begin(), good.end() - 2);
    late_error.insert(late_error.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x00, 0x01, 0x00, 0x03, 0x01,
                                         0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9});
    files.push_back({"late-error.jpg", late_error});
    // A header claiming 20000 x 20000 pixels, above the size limit.
    Bytes huge = good;
    for (size_t i = 0; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0x4E, huge[i + 6] = 0x20, huge[i + 7] = 0x4E, huge[i + 8] = 0x20;
            break;
        }
    files.push_back({"huge.jpg", huge});
    files.push_back({"empty.jpg", Bytes()});
    for (const auto &f : files) {
        write_file(dir->file(f.first), f.second);
        expect_same_everywhere(f.first, "out.jpg", {"/Z"});
        expect_same_everywhere(f.first, "out.jpg", {"/F", "/S6"});
    }
    const Outcome late = expect_same_everywhere("late-error.jpg", "out.jpg", {"/Z"});
    EXPECT_EQ(late.run.exit_code, 1) << "the rows decoded before the late error were not kept";
    EXPECT_TRUE(late.saved);
    expect_same_everywhere("missing.jpg", "out.jpg", {"/Z"});
}

TEST_F(StreamTest, BmpKindsAndSizesGiveTheSameRunOnEveryPath)
{
    background();
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1},   {2, 2},     {3, 1},    {1, 3},     {7, 5},     {5000, 3},
                          {3, 3000}, {1201, 899}, {705, 577}, {703, 575}, {100, 81}};
    for (const Size &s : sizes)
        for (int bits : {24, 8})
            for (bool top_down : {false, true}) {
                const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) + "-" +
                                         std::to_string(bits) + (top_down ? "-down" : "-up") + ".bmp";
                bmp(name, s.w, s.h, bits, top_down);
                for (const auto &fit : {FITS[0], FITS[1], FITS[2], FITS[3]})
                    expect_same_everywhere(name, "out.bmp", fit);
            }
    expect_same_everywhere("1201x899-8-up.bmp", "out.jpg", {"/Z", "/P1201x899-8-down.bmp"});
    expect_same_everywhere("1201x899-24-up.bmp", "out.pcx", {"/F", "/S-3"});
}

// Files that end early, at every kind of place: in the colour table, in the
// first stored row, between rows, in the middle of a row; and a pixel offset
// past the end of the file. The rows they lack are black on every path.
TEST_F(StreamTest, ShortBmpsGiveTheSameRunOnEveryPath)
{
    for (int bits : {24, 8})
        for (bool top_down : {false, true}) {
            const std::string tag = std::to_string(bits) + (top_down ? "-down" : "-up");
            const Bytes whole = read_file(dir->file(bmp("whole-" + tag + ".bmp", 999, 701, bits, top_down)));
            const size_t pixels = bits == 8 ? 54 + 1024 : 54;
            const size_t stride = (999 * size_t(bits / 8) + 3) / 4 * 4;
            const size_t cuts[] = {54,
                                   size_t(bits == 8 ? 54 + 500 : 55),
                                   pixels + 10,
                                   pixels + stride,
                                   pixels + 333 * stride,
                                   pixels + 333 * stride + stride / 2,
                                   whole.size() - 1};
            for (size_t cut : cuts) {
                const std::string name = "short-" + tag + "-" + std::to_string(cut) + ".bmp";
                write_file(dir->file(name), Bytes(whole.begin(), whole.begin() + long(cut)));
                expect_same_everywhere(name, "out.bmp", {"/Z"});
                expect_same_everywhere(name, "out.jpg", {"/F"});
            }
            // Damaged headers: refused before any row, alike.
            struct Damage {
                const char *what;
                size_t at;
                uint8_t value;
            };
            for (const Damage &d : {Damage{"planes", 26, 2}, Damage{"bits", 28, 16}, Damage{"compression", 30, 1},
                                    Damage{"width", 21, 0x80}, Damage{"colours", 47, 0x10}}) {
                Bytes bad = whole;
                bad[d.at] = d.value;
                const std::string name = std::string("bad-") + d.what + "-" + tag + ".bmp";
                write_file(dir->file(name), bad);
                expect_same_everywhere(name, "out.bmp", {"/Z"});
            }
            Bytes far = whole;
            far[10] = 0x00, far[11] = 0x00, far[12] = 0x40, far[13] = 0x00; // offset 4 MiB
            write_file(dir->file("far-" + tag + ".bmp"), far);
            expect_same_everywhere("far-" + tag + ".bmp", "out.bmp", {"/Z"});
        }
    const Outcome missing = expect_same_everywhere("short-24-up-54.bmp", "out.bmp", {"/Z"});
    EXPECT_EQ(missing.run.exit_code, 1) << "a file without rows loads black";
}

} // namespace

namespace {

// Real files the streaming path must decline or handle exactly as the planar
// path: JPEGs that need turning (their rows come in the stored order, not the
// picture's) or hold four components, and BMP variants beside the plain 8-
// and 24-bit ones (bit fields, 16 and 32 bits, alpha, RLE, OS/2 headers,
// palettes of other sizes, top-down rows).
TEST_F(StreamTest, SuiteVariantsGiveTheSameRunOnEveryPath)
{
    REQUIRE_TESTSUITES();
    const std::string suites = testsuites_dir();
    const char *const files[] = {
        "realworld/files/exif-orientation-Portrait_2.jpg",
        "realworld/files/exif-orientation-Portrait_6.jpg",
        "realworld/files/exif-orientation-Portrait_8.jpg",
        "realworld/files/pillow-pil_sample_cmyk.jpg",
        "realworld/files/sharp-Channel_digital_image_CMYK_color_no_profile.jpg",
        "bmpsuite/g/pal1.bmp",
        "bmpsuite/g/pal4rle.bmp",
        "bmpsuite/g/pal8rle.bmp",
        "bmpsuite/g/pal8os2.bmp",
        "bmpsuite/g/pal8topdown.bmp",
        "bmpsuite/g/pal8w125.bmp",
        "bmpsuite/g/pal8v5.bmp",
        "bmpsuite/g/rgb16-565.bmp",
        "bmpsuite/g/rgb24pal.bmp",
        "bmpsuite/g/rgb32bf.bmp",
        "bmpsuite/q/rgba32-1.bmp",
        "bmpsuite/q/pal8os2v2.bmp",
        "bmpsuite/q/rgb32h52.bmp",
    };
    background();
    for (const char *path : files) {
        SCOPED_TRACE(path);
        const std::string from = suites + "/" + path;
        ASSERT_TRUE(file_exists(from));
        const std::string name = std::string("suite") + (strstr(path, ".jpg") ? ".jpg" : ".bmp");
        write_file(dir->file(name), read_file(from));
        for (const std::vector<std::string> &fit : {std::vector<std::string>{"/Z"}, {"/F", "/S-4"},
                                                    {"/Z", "/S9", "/Pback.bmp", "/R30"}}) {
            const Outcome planar = expect_same_everywhere(name, "out.bmp", fit);
            EXPECT_EQ(planar.run.exit_code, 1);
        }
    }
}

} // namespace

namespace {

// An uncompressed TGA: type 2 (24 or 32 bits, blue, green, red first) or 3
// (8-bit grey), or type 1 (8-bit indexes into a map of 24- or 32-bit
// entries, `map_alpha` the alpha of every entry), with the descriptor's
// row and column order bits; `run_length` codes every row as raw packets.
struct TgaKind {
    int type;
    int depth;
    bool top_first;
    bool right_first;
    bool run_length;
    int map_bits; // colour-mapped files only
};

Bytes tga_file(int w, int h, const TgaKind &k, const Bytes &samples, uint8_t map_alpha = 255)
{
    const int channels = k.type == 2 ? 3 : 1;
    const int bytes = k.depth / 8;
    TgaFile f;
    f.id = {'i', 'd', '!'};
    f.colour_map_type = k.type == 1 ? 1 : 0;
    f.image_type = k.type | (k.run_length ? 8 : 0);
    f.map_length = k.type == 1 ? 256 : 0;
    f.map_bits = k.type == 1 ? k.map_bits : 0;
    f.width = w;
    f.height = h;
    f.depth = k.depth;
    f.descriptor = (k.top_first ? 0x20 : 0) | (k.right_first ? 0x10 : 0) | (bytes == 4 ? 8 : 0);
    for (int j = 0; k.type == 1 && j < 256; ++j) {
        f.map.insert(f.map.end(), {uint8_t(j), uint8_t(255 - j), uint8_t(j * 3)});
        if (k.map_bits == 32)
            f.map.push_back(j == 7 ? uint8_t(map_alpha / 2) : map_alpha);
    }
    for (int r = 0; r < h; ++r) {
        const int y = k.top_first ? r : h - 1 - r;
        Bytes row;
        for (int i = 0; i < w; ++i) {
            const int x = k.right_first ? w - 1 - i : i;
            const uint8_t *s = &samples[(size_t(y) * w + x) * channels];
            if (channels == 3)
                row.insert(row.end(), {s[2], s[1], s[0]});
            else
                row.push_back(s[0]);
            if (bytes == 4)
                row.push_back(uint8_t(x * 7 + y));
        }
        if (k.run_length)
            row = tga_raw_packets(row, size_t(bytes), 128);
        f.pixels.insert(f.pixels.end(), row.begin(), row.end());
    }
    return tga_bytes(f);
}

// An uncompressed chunky RGB TIFF: header, then the directory, the
// BitsPerSample values and the strip table, then the strips in order.
// `offsets` (when not empty) replaces the strip offsets written; `table`
// (when not 0) is the number of entries the strip table claims.
struct TiffKind {
    bool little;
    int strip_rows; // 0: no RowsPerStrip tag, one strip
    int orientation; // 0: no Orientation tag
    bool short_offsets;
};

Bytes tiff_file(int w, int h, const TiffKind &k, const Bytes &samples, std::vector<uint32_t> offsets = {},
                uint32_t table = 0)
{
    TiffMaker m(k.little);
    const int rows = k.strip_rows > 0 ? k.strip_rows : h;
    const uint32_t strips = uint32_t((h + rows - 1) / rows);
    const uint32_t count = table ? table : strips;
    const uint16_t type = k.short_offsets ? TIFF_FIELD_SHORT : TIFF_FIELD_LONG;
    const uint32_t size = k.short_offsets ? 2 : 4;
    const int entries = 8 + (k.strip_rows > 0) + (k.orientation > 0);
    const uint32_t bits_at = 8 + 2 + 12 * uint32_t(entries) + 4;
    const uint32_t table_at = bits_at + 6;
    const bool inline_table = count * size <= 4;
    const uint32_t pixels_at = table_at + (inline_table ? 0 : count * size);
    if (offsets.empty())
        for (uint32_t s = 0; s < count; ++s)
            offsets.push_back(pixels_at + s * uint32_t(rows) * 3 * uint32_t(w));
    std::vector<TiffTag> tags = {m.long_tag(256, uint32_t(w)), m.long_tag(257, uint32_t(h)),
                                 m.offset_tag(258, TIFF_FIELD_SHORT, 3, bits_at), m.short_tag(259, 1),
                                 m.short_tag(262, 2)};
    if (inline_table && count == 2)
        tags.push_back({273, TIFF_FIELD_SHORT, 2, m.shorts({offsets[0], offsets[1]})});
    else
        tags.push_back(m.offset_tag(273, count == 1 ? TIFF_FIELD_LONG : type, count, inline_table ? offsets[0] : table_at));
    if (k.orientation > 0)
        tags.push_back(m.short_tag(274, uint32_t(k.orientation)));
    tags.push_back(m.short_tag(277, 3));
    if (k.strip_rows > 0)
        tags.push_back(m.short_tag(278, uint32_t(k.strip_rows)));
    tags.push_back(m.short_tag(284, 1));
    m.directory(tags);
    m.append(m.shorts({8, 8, 8}));
    if (!inline_table) {
        const std::vector<uint32_t> stored(offsets.begin(), offsets.begin() + long(count));
        m.append(k.short_offsets ? m.short_table(stored) : m.long_table(stored));
    }
    m.append(samples);
    return m.bytes();
}

// A PCX file: 8 bits in one plane (a 256-colour palette after the lines)
// or in three planes, `bpl` bytes a plane's line (0: the width rounded up to
// even), each line coded on its own, or the whole picture as one stream
// when `one_stream`; `lines` of them (all when negative).
Bytes pcx_file(int w, int h, int planes, const Bytes &samples, int bpl = 0, bool one_stream = false,
               int lines = -1)
{
    PcxFile f;
    pcx_place(f, w, h, 3, 5);
    f.planes = planes;
    f.bytes_per_line = bpl == 0 ? (w + 1) & ~1 : bpl;
    const int stored = lines < 0 ? h : lines;
    Bytes all;
    for (int y = 0; y < stored; ++y) {
        Bytes line;
        for (int p = 0; p < planes; ++p)
            for (int x = 0; x < f.bytes_per_line; ++x)
                line.push_back(samples[(size_t(y) * w + size_t(std::min(x, w - 1))) * planes + p]);
        if (one_stream) {
            all.insert(all.end(), line.begin(), line.end());
        } else {
            const Bytes coded = pcx_runs(line);
            f.data.insert(f.data.end(), coded.begin(), coded.end());
        }
    }
    if (one_stream)
        f.data = pcx_runs(all);
    if (planes == 1) {
        f.marker = 12;
        for (int j = 0; j < 256; ++j)
            f.palette.insert(f.palette.end(), {uint8_t(255 - j), uint8_t(j), uint8_t(j / 3)});
    }
    return pcx_bytes(f);
}

struct StreamSize {
    int w, h;
    bool fits; // false: too thin for the frame ("failed to do fit")
};

// Sides of 1 and 2, extreme aspect ratios, factors just above and below 1.
const StreamSize STREAM_SIZES[] = {{1, 1, true},    {2, 2, true},       {2, 1, true},     {1, 3, true},
                                   {7, 5, true},    {5000, 3, false},   {3, 3000, false}, {1201, 899, true},
                                   {705, 577, true}, {703, 575, true}};

TEST_F(StreamTest, TgaKindsAndSizesGiveTheSameRunOnEveryPath)
{
    background();
    const TgaKind kinds[] = {
        {2, 24, false, false, false, 0}, {2, 24, true, false, false, 0}, {3, 8, false, false, false, 0},
        {3, 8, true, false, false, 0},   {1, 8, false, false, false, 24}, {1, 8, true, false, false, 24},
        // Declined: right to left, run-length coded, 32 bits.
        {2, 24, false, true, false, 0},  {3, 8, true, false, true, 0},   {2, 32, true, false, false, 0},
    };
    for (const TgaKind &k : kinds)
        for (const StreamSize &s : STREAM_SIZES) {
            const bool declined = k.right_first || k.run_length || k.depth == 32;
            if (declined && s.w != 1201 && s.w != 2)
                continue;
            const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) + "-" +
                                     std::to_string(k.type) + "-" + std::to_string(k.depth) +
                                     (k.top_first ? "-down" : "-up") + (k.right_first ? "-rl" : "") +
                                     (k.run_length ? "-rle" : "") + ".tga";
            const int channels = k.type == 2 ? 3 : 1;
            write_file(dir->file(name), tga_file(s.w, s.h, k, photo(s.w, s.h, channels, 11)));
            for (const auto &fit : {FITS[0], FITS[1], FITS[2], FITS[3]})
                EXPECT_EQ(expect_same_everywhere(name, "out.tga", fit).run.exit_code, s.fits ? 1 : 0) << name;
        }
    // A map whose alpha is not opaque gives a true-colour picture with alpha.
    write_file(dir->file("map-alpha.tga"),
               tga_file(900, 700, {1, 8, false, false, false, 32}, photo(900, 700, 1, 3), 200));
    expect_same_everywhere("map-alpha.tga", "out.bmp", {"/Z"});
    expect_same_everywhere("1201x899-2-24-up.tga", "out.jpg", {"/F", "/P1201x899-3-8-down.tga"});
}

// Files that end early: in the header, the ID, the colour map, the first
// row, between rows, in the middle of a row; the rows they lack are black.
TEST_F(StreamTest, ShortTgasGiveTheSameRunOnEveryPath)
{
    for (const TgaKind &k : {TgaKind{2, 24, false, false, false, 0}, TgaKind{2, 24, true, false, false, 0},
                             TgaKind{3, 8, false, false, false, 0}, TgaKind{1, 8, true, false, false, 24}}) {
        const std::string tag = std::to_string(k.type) + (k.top_first ? "-down" : "-up");
        const int channels = k.type == 2 ? 3 : 1;
        const Bytes whole = tga_file(999, 701, k, photo(999, 701, channels, 4));
        const size_t pixels = 21 + (k.type == 1 ? 768 : 0);
        const size_t stride = 999 * size_t(channels);
        for (size_t cut : {size_t(10), size_t(19), size_t(k.type == 1 ? 400 : 22), pixels, pixels + 10,
                           pixels + stride, pixels + 333 * stride, pixels + 333 * stride + stride / 2,
                           whole.size() - 1}) {
            const std::string name = "short-" + tag + "-" + std::to_string(cut) + ".tga";
            write_file(dir->file(name), Bytes(whole.begin(), whole.begin() + long(cut)));
            expect_same_everywhere(name, "out.tga", {"/Z"});
            expect_same_everywhere(name, "out.jpg", {"/F"});
        }
        // Damaged headers: refused (or read differently) before any row, alike.
        for (const std::pair<size_t, uint8_t> &d : std::vector<std::pair<size_t, uint8_t>>{
                 {2, 4}, {16, 12}, {12, 0}, {13, 0}, {0, 250}, {1, 0}}) {
            Bytes bad = whole;
            bad[d.first] = d.second;
            const std::string name = "bad-" + tag + "-" + std::to_string(d.first) + ".tga";
            write_file(dir->file(name), bad);
            expect_same_everywhere(name, "out.tga", {"/Z"});
        }
    }
    const Outcome header_only = expect_same_everywhere("short-2-up-21.tga", "out.tga", {"/Z"});
    EXPECT_EQ(header_only.run.exit_code, 1) << "a file without rows loads black";
}

TEST_F(StreamTest, TiffKindsAndSizesGiveTheSameRunOnEveryPath)
{
    background();
    const TiffKind kinds[] = {
        {true, 0, 0, false},  {false, 0, 1, false}, {true, 7, 0, false}, {false, 16, 0, true},
        {true, 1, 1, true},
        // Declined: turned or mirrored.
        {true, 5, 6, false},  {false, 0, 3, false}, {true, 0, 2, false},
    };
    for (const TiffKind &k : kinds)
        for (const StreamSize &s : STREAM_SIZES) {
            if (k.short_offsets && int64_t(s.w) * s.h * 3 > 60000)
                continue; // SHORT offsets reach 65535 bytes
            if (k.orientation > 1 && s.w != 1201 && s.w != 2)
                continue;
            const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) + (k.little ? "-ii" : "-mm") +
                                     "-" + std::to_string(k.strip_rows) + "-o" + std::to_string(k.orientation) +
                                     (k.short_offsets ? "-short" : "") + ".tif";
            write_file(dir->file(name), tiff_file(s.w, s.h, k, photo(s.w, s.h, 3, 8)));
            for (const auto &fit : {FITS[0], FITS[1], FITS[2], FITS[3]})
                EXPECT_EQ(expect_same_everywhere(name, "out.tif", fit).run.exit_code, s.fits ? 1 : 0) << name;
        }
    expect_same_everywhere("1201x899-ii-7-o0.tif", "out.jpg", {"/Z", "/P1201x899-mm-0-o1.tif"});
}

// Strips the file does not hold: outside it, past a table shorter than the
// picture, a table outside the file, and files cut in the middle of a strip.
TEST_F(StreamTest, TiffsWithMissingStripsGiveTheSameRunOnEveryPath)
{
    const int w = 901, h = 700, rows = 50; // 14 strips
    const TiffKind k{true, rows, 0, false};
    const Bytes samples = photo(w, h, 3, 12);
    const Bytes whole = tiff_file(w, h, k, samples);
    const uint32_t pixels_at = uint32_t(whole.size() - samples.size());
    const uint32_t strip = uint32_t(rows) * 3 * w;
    std::vector<uint32_t> plain;
    for (uint32_t s = 0; s < 14; ++s)
        plain.push_back(pixels_at + s * strip);
    const uint32_t outside = 0x7FFFFF00;
    struct Case {
        const char *name;
        std::vector<uint32_t> offsets;
        uint32_t table;
        size_t cut; // bytes kept; 0: all
    };
    std::vector<Case> cases = {
        {"middle-outside", plain, 0, 0},
        {"first-outside", plain, 0, 0},
        {"last-outside", plain, 0, 0},
        {"all-but-first-outside", plain, 0, 0},
        {"short-table", std::vector<uint32_t>(plain.begin(), plain.begin() + 5), 5, 0},
        {"one-entry", {pixels_at}, 1, 0},
        {"two-entries", {pixels_at, pixels_at + strip}, 2, 0},
        {"backwards", std::vector<uint32_t>(plain.rbegin(), plain.rend()), 0, 0},
        {"cut-in-strip", plain, 0, pixels_at + 3 * strip + strip / 3},
        {"cut-in-row", plain, 0, pixels_at + 3 * strip + 3 * w / 2},
        {"cut-at-pixels", plain, 0, pixels_at},
        {"cut-in-table", plain, 0, pixels_at - 20},
        {"cut-then-outside", plain, 0, pixels_at + 2 * strip + 100},
    };
    cases[0].offsets[6] = outside;
    cases[1].offsets[0] = outside;
    cases[2].offsets[13] = outside;
    for (size_t s = 1; s < 14; ++s)
        cases[3].offsets[s] = outside;
    cases[12].offsets[9] = outside;
    for (const Case &c : cases) {
        Bytes file = tiff_file(w, h, k, samples, c.offsets, c.table);
        if (c.cut)
            file.resize(c.cut);
        const std::string name = std::string("strips-") + c.name + ".tif";
        write_file(dir->file(name), file);
        expect_same_everywhere(name, "out.tif", {"/Z"});
        expect_same_everywhere(name, "out.bmp", {"/F", "/S5"});
    }
    // A strip table whose entries lie outside the file.
    Bytes far = whole;
    const size_t table_field = 8 + 2 + 5 * 12 + 8; // StripOffsets's value field
    far[table_field + 3] = 0x40;
    write_file(dir->file("strips-table-outside.tif"), far);
    expect_same_everywhere("strips-table-outside.tif", "out.tif", {"/Z"});
    // Compressed: libtiff's, loaded whole.
    Bytes packed = whole;
    packed[8 + 2 + 3 * 12 + 8] = 5;
    write_file(dir->file("lzw.tif"), packed);
    expect_same_everywhere("lzw.tif", "out.tif", {"/Z"});
}

TEST_F(StreamTest, PcxKindsAndSizesGiveTheSameRunOnEveryPath)
{
    background();
    for (int planes : {1, 3})
        for (const StreamSize &s : STREAM_SIZES) {
            const std::string name =
                std::to_string(s.w) + "x" + std::to_string(s.h) + "-" + std::to_string(planes) + ".pcx";
            write_file(dir->file(name), pcx_file(s.w, s.h, planes, photo(s.w, s.h, planes, 13)));
            for (const auto &fit : {FITS[0], FITS[1], FITS[2], FITS[3]})
                EXPECT_EQ(expect_same_everywhere(name, "out.pcx", fit).run.exit_code, s.fits ? 1 : 0) << name;
        }
    expect_same_everywhere("1201x899-1.pcx", "out.jpg", {"/Z", "/P1201x899-3.pcx"});
    // Declined: four planes (alpha) and one bit.
    Bytes rgba = pcx_file(800, 600, 3, photo(800, 600, 3, 2));
    rgba[65] = 4;
    write_file(dir->file("rgba.pcx"), rgba);
    expect_same_everywhere("rgba.pcx", "out.pcx", {"/Z"});
    Bytes bits1 = pcx_file(800, 600, 1, photo(800, 600, 1, 2));
    bits1[3] = 1;
    write_file(dir->file("bits1.pcx"), bits1);
    expect_same_everywhere("bits1.pcx", "out.pcx", {"/F"});
}

// Lines shorter or longer than the width, runs crossing a line's end, too
// few lines, files cut short, a missing palette marker.
TEST_F(StreamTest, DamagedPcxsGiveTheSameRunOnEveryPath)
{
    const int w = 777, h = 555;
    for (int planes : {1, 3}) {
        const Bytes samples = photo(w, h, planes, 21);
        struct Case {
            std::string name;
            Bytes file;
        };
        const std::string tag = std::to_string(planes);
        std::vector<Case> cases = {
            {"narrow", pcx_file(w, h, planes, samples, 500)},
            {"wide", pcx_file(w, h, planes, samples, 900)},
            {"one-stream", pcx_file(w, h, planes, samples, 0, true)},
            {"narrow-stream", pcx_file(w, h, planes, samples, 600, true)},
            {"no-lines", pcx_file(w, h, planes, samples, 0, false, 0)},
            {"few-lines", pcx_file(w, h, planes, samples, 0, false, 200)},
            {"zero-bpl", pcx_file(w, h, planes, samples, 0, false, 3)},
        };
        cases[6].file[66] = cases[6].file[67] = 0;
        const Bytes whole = pcx_file(w, h, planes, samples);
        for (size_t cut : {size_t(60), size_t(128), size_t(129), whole.size() / 3, whole.size() - 770,
                           whole.size() - 1})
            cases.push_back({"cut-" + std::to_string(cut), Bytes(whole.begin(), whole.begin() + long(cut))});
        Bytes marker = whole;
        marker[marker.size() - 769] = 13;
        cases.push_back({"marker", marker});
        Bytes flipped = whole;
        flipped[6] = 0xFF, flipped[7] = 0xFF; // ymin above ymax
        cases.push_back({"window", flipped});
        for (const Case &c : cases) {
            const std::string name = "bad-" + tag + "-" + c.name + ".pcx";
            write_file(dir->file(name), c.file);
            expect_same_everywhere(name, "out.pcx", {"/Z"});
            expect_same_everywhere(name, "out.tga", {"/F", "/S7"});
        }
    }
}

// The layouts the streaming path takes must not load the whole source: the
// streamed run's peak memory stays below the planar run's by most of the
// source planes' size (36 MB for colour, 12 MB for 8 bits).
TEST_F(StreamTest, StreamedFormatsLeaveTheSourcePlanesOut)
{
    const int w = 4000, h = 3000;
    const Bytes rgb = photo(w, h, 3, 31), grey = photo(w, h, 1, 32);
    struct Case {
        const char *name;
        Bytes file;
        int64_t planes_kib;
    };
    const Case cases[] = {
        {"big-up.tga", tga_file(w, h, {2, 24, false, false, false, 0}, rgb), 3 * 11718},
        {"big-down.tga", tga_file(w, h, {2, 24, true, false, false, 0}, rgb), 3 * 11718},
        {"big-grey.tga", tga_file(w, h, {3, 8, false, false, false, 0}, grey), 11718},
        {"big-mapped.tga", tga_file(w, h, {1, 8, true, false, false, 24}, grey), 11718},
        {"big-strips.tif", tiff_file(w, h, {true, 9, 1, false}, rgb), 3 * 11718},
        {"big-mm.tif", tiff_file(w, h, {false, 0, 0, false}, rgb), 3 * 11718},
        {"big-1.pcx", pcx_file(w, h, 1, grey), 11718},
        {"big-3.pcx", pcx_file(w, h, 3, rgb), 3 * 11718},
    };
    for (const Case &c : cases) {
        write_file(dir->file(c.name), c.file);
        int64_t peak[2] = {-1, -1};
        for (int streamed : {0, 1}) {
            setenv("QUORVEL_PIPELINE", PIPELINES[streamed], 1);
            const BoundedRun r = run_quorvel_bounded({c.name, "out.jpg", "/Z"}, dir->path(), RunBounds{});
            unsetenv("QUORVEL_PIPELINE");
            EXPECT_EQ(r.run.exit_code, 1) << c.name << " " << PIPELINES[streamed];
            peak[streamed] = r.peak_kib;
        }
        ASSERT_GE(peak[0], 0) << "not measured";
        EXPECT_LT(peak[1], peak[0] - c.planes_kib * 3 / 4) << c.name << ": peak KiB streamed and planar";
    }
}

} // namespace

namespace {

// The JPEG with an Exif orientation of 6 (turned a quarter clockwise) put in
// after its SOI marker.
Bytes with_orientation_6(const Bytes &plain)
{
    const Bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                        0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    Bytes turned(plain.begin(), plain.begin() + 2);
    turned.insert(turned.end(), {0xFF, 0xE1, 0, uint8_t(exif.size() + 2)});
    turned.insert(turned.end(), exif.begin(), exif.end());
    turned.insert(turned.end(), plain.begin() + 2, plain.end());
    return turned;
}

} // namespace

// --smooth on every path: JPEGs decoded at each DCT scale (1/1 to 1/8, by
// the frame size), turned by their Exif orientation, shrunk and enlarged,
// with /F, /S and /P and a pixel aspect; BMPs of 24 bits and of a palette,
// which goes through its colours into a true-colour frame.
TEST_F(StreamTest, SmoothGivesTheSameRunOnEveryPath)
{
    REQUIRE_TOOL("cjpeg");
    background();
    jpeg("s420.jpg", 3000, 2250, false, "");
    jpeg("sgrey.jpg", 3000, 2250, true, "-progressive");
    jpeg("s444.jpg", 1203, 899, false, "-sample 1x1");
    jpeg("small.jpg", 300, 200, false, "");
    write_file(dir->file("sturned.jpg"), with_orientation_6(read_file(dir->file("s420.jpg"))));
    const std::vector<std::vector<std::string>> fits = {
        {"/Z", "--smooth"},                          // 704 x 528: 1/2
        {"/Z", "/H352", "/V288", "--smooth"},        // 352 x 264: 1/4
        {"/Z", "/H176", "/V144", "--smooth"},        // 176 x 132: 1/8
        {"/F", "/S-5", "/R40", "--smooth"},          // 768 x 576: 1/1
        {"/Z", "/S9", "/Pback.bmp", "--smooth"},
        {"/Z", "--smooth", "--pixel-aspect=12:11"},
        {"/F", "/H300", "/V200", "--smooth", "--pixel-aspect=16:11"},
        {"--smooth", "--pixel-aspect=12:11"},        // no zoom, the width resampled
    };
    for (const char *name : {"s420.jpg", "sgrey.jpg", "s444.jpg", "small.jpg", "sturned.jpg"})
        for (const auto &fit : fits)
            expect_same_everywhere(name, "out.jpg", fit);
    bmp("s24.bmp", 1201, 899, 24, false);
    bmp("s8.bmp", 1201, 899, 8, true);
    for (const char *name : {"s24.bmp", "s8.bmp"})
        for (const auto &fit : {fits[0], fits[3], fits[4], fits[5]})
            expect_same_everywhere(name, "out.bmp", fit);
}

TEST_F(StreamTest, SmoothIsAnotherPictureAndPalettesComeOutTrueColour)
{
    REQUIRE_TOOL("cjpeg");
    jpeg("d420.jpg", 2900, 2200, false, "");
    bmp("d8.bmp", 1201, 899, 8, false);
    for (const char *name : {"d420.jpg", "d8.bmp"}) {
        const Outcome plain = expect_same_everywhere(name, "out.bmp", {"/Z"});
        const Outcome smooth = expect_same_everywhere(name, "out.bmp", {"/Z", "--smooth"});
        ASSERT_TRUE(plain.saved && smooth.saved) << name;
        EXPECT_FALSE(plain.file == smooth.file) << name;
        // The bits a pixel, at offset 28 of a BMP.
        const int plain_bits = plain.file[28], smooth_bits = smooth.file[28];
        EXPECT_EQ(smooth_bits, 24) << name;
        EXPECT_EQ(plain_bits, std::string(name) == "d8.bmp" ? 8 : 24) << name;
    }
}

// The program's own run decodes a JPEG reduced for --smooth: fitting it
// gives the bytes of fitting djpeg's decode at that scale, whose smooth
// resize starts from the same pixels.
TEST_F(StreamTest, SmoothRunDecodesTheJpegReduced)
{
    REQUIRE_TOOL("cjpeg");
    REQUIRE_TOOL("djpeg");
    jpeg("r420.jpg", 3000, 2250, false, "");
    struct Case { std::vector<std::string> fit; const char *scale; } cases[] = {
        {{"/Z", "--smooth"}, "1/2"},
        {{"/Z", "/H352", "/V288", "--smooth"}, "1/4"},
        {{"/Z", "/H176", "/V144", "--smooth"}, "1/8"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(shell_ok("djpeg -scale " + std::string(c.scale) + " -bmp " +
                             shell_quote(dir->file("r420.jpg")) + " > " + shell_quote(dir->file("r.bmp"))));
        const Outcome from_jpeg = expect_same_everywhere("r420.jpg", "out.bmp", c.fit);
        const Outcome from_decode = expect_same_everywhere("r.bmp", "out.bmp", c.fit);
        ASSERT_TRUE(from_jpeg.saved && from_decode.saved) << c.scale;
        EXPECT_TRUE(from_jpeg.file == from_decode.file) << c.scale;
    }
}

// A square on a frame of 12:11 pixels (704 x 576 shown 4:3) takes 528 x 576
// frame pixels: white exactly in columns 88 .. 615, black beside.
TEST_F(StreamTest, PixelAspectGivesTheStatedBox)
{
    Bytes white(size_t(1000) * 1000 * 3, 255);
    write_file(dir->file("square.bmp"), bmp_file(1000, 1000, 24, false, white));
    for (const char *smooth : {"", "--smooth"}) {
        std::vector<std::string> options = {"/Z", "--pixel-aspect=12:11"};
        if (*smooth)
            options.push_back(smooth);
        const Outcome o = expect_same_everywhere("square.bmp", "out.bmp", options);
        ASSERT_TRUE(o.saved) << o.run.err;
        ASSERT_EQ(o.file.size(), size_t(54 + 704 * 576 * 3));
        const uint8_t *row = &o.file[54 + size_t(300) * 704 * 3]; // a row in the middle
        int first = -1, last = -1;
        for (int x = 0; x < 704; ++x)
            if (row[3 * x] == 255) {
                if (first < 0)
                    first = x;
                last = x;
            }
        EXPECT_EQ(first, 88) << smooth;
        EXPECT_EQ(last, 615) << smooth;
        EXPECT_EQ(row[3 * 87], 0) << smooth;
        EXPECT_EQ(row[3 * 616], 0) << smooth;
    }
}
