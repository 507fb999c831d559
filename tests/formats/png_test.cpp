// PNG reader and writer: every PngSuite file against Pillow's decode, the
// corrupt ones refused, our own files read back plane for plane (alpha
// included), damaged and cut files refused, the size limit before any
// allocation, and progress output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "formats/formats.h"
#include "build_png.h"
#include "core/picture_record.h"
#include "formats/png.h"
#include "kept_picture.h"
#include "test_support.h"

namespace {

// The PNG reader into a record, as load_image loads a .png file, for files
// of any name.
int load_png(const char *name, PlanarImage &img)
{
    PictureRecord record(img);
    const int loaded = read_png(name, record, 0, 0);
    if (!loaded && record.began())
        free_image(img);
    return loaded;
}

const char *const PYTHON = "/usr/bin/python3"; // the one with Pillow

std::vector<std::string> pngsuite_files(bool corrupt)
{
    std::vector<std::string> names;
    const std::string folder = testsuites_dir() + "/pngsuite";
    DIR *d = opendir(folder.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".png" && (n[0] == 'x') == corrupt)
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Appends a chunk with its length and CRC.
void put_chunk(Bytes &b, const char *type, const Bytes &data)
{
    const Bytes c = png_chunk(type, data);
    b.insert(b.end(), c.begin(), c.end());
}

Bytes be32(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A PNG file of the given header whose image data is `scanlines` (filter
// bytes included), compressed.
Bytes png_file(uint32_t width, uint32_t height, int depth, int colour_type, const Bytes &scanlines,
               const std::vector<std::pair<const char *, Bytes>> &before_idat = {}, bool interlaced = false)
{
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr = be32(width);
    const Bytes h = be32(height);
    ihdr.insert(ihdr.end(), h.begin(), h.end());
    ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colour_type), 0, 0, uint8_t(interlaced ? 1 : 0)});
    put_chunk(b, "IHDR", ihdr);
    for (const auto &c : before_idat)
        put_chunk(b, c.first, c.second);
    uLongf size = compressBound(uLong(scanlines.size()));
    Bytes packed(size);
    compress(packed.data(), &size, scanlines.data(), uLong(scanlines.size()));
    packed.resize(size);
    put_chunk(b, "IDAT", packed);
    put_chunk(b, "IEND", {});
    return b;
}

class Png : public testing::Test {
protected:
    TempDir dir;
};

// ---------------------------------------------------------------- the sink

// The scanlines of an Adam7-interlaced file (filter bytes 0) holding the
// picture whose rows, as a plain file stores them without filter bytes,
// are `rows`, at `bits` a pixel.
Bytes adam7_scanlines(const std::vector<Bytes> &rows, size_t width, size_t bits)
{
    static const size_t X0[7] = {0, 4, 0, 2, 0, 1, 0}, Y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const size_t DX[7] = {8, 8, 4, 4, 2, 2, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
    Bytes out;
    for (int p = 0; p < 7; ++p) {
        if (width <= X0[p])
            continue;
        const size_t count = (width - X0[p] + DX[p] - 1) / DX[p];
        for (size_t y = Y0[p]; y < rows.size(); y += DY[p]) {
            Bytes line((count * bits + 7) / 8, 0);
            for (size_t i = 0; i < count; ++i)
                for (size_t k = 0; k < bits; ++k) {
                    const size_t from = (X0[p] + i * DX[p]) * bits + k, to = i * bits + k;
                    if (rows[y][from / 8] & (0x80 >> (from % 8)))
                        line[to / 8] = uint8_t(line[to / 8] | (0x80 >> (to % 8)));
                }
            out.push_back(0);
            out.insert(out.end(), line.begin(), line.end());
        }
    }
    return out;
}

struct PngSinkCase {
    const char *name;
    int width, depth, colour_type;
    std::vector<Bytes> rows; // as stored, without filter bytes
    std::vector<std::pair<const char *, Bytes>> chunks;
    // What the sink is to get.
    int type, layout;
    bool alpha;
    std::vector<Bytes> handed;
};

void PrintTo(const PngSinkCase &c, std::ostream *os) { *os << c.name; }

const Bytes PALETTE = {10, 20, 30, 40, 50, 60, 70, 80, 90};

std::vector<PngSinkCase> png_sink_cases()
{
    return {
        {"grey_1bit", 3, 1, 0, {{0xA0}, {0x40}}, {}, IMG_GRAY, ROW_GREY, false, {{255, 0, 255}, {0, 255, 0}}},
        {"grey_2bit", 3, 2, 0, {{0x1B}, {0xE4}}, {}, IMG_GRAY, ROW_GREY, false, {{0, 85, 170}, {255, 170, 85}}},
        {"grey_8bit", 3, 8, 0, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {}, IMG_GRAY, ROW_GREY, false,
         {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
        {"grey_16bit_high_bytes", 2, 16, 0, {{0x12, 0x34, 0xFF, 0x00}}, {}, IMG_GRAY, ROW_GREY, false, {{0x12, 0xFF}}},
        {"grey_trns_matches_full_sample", 2, 16, 0, {{0x12, 0x34, 0x12, 0x35}}, {{"tRNS", {0x12, 0x34}}}, IMG_RGB,
         ROW_RGBA, true, {{0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255}}},
        {"palette_4bit_indices", 3, 4, 3, {{0x01, 0x20}}, {{"PLTE", PALETTE}}, IMG_PAL, ROW_GREY, false, {{0, 1, 2}}},
        {"palette_trns_straight_colours", 3, 8, 3, {{0, 1, 2}}, {{"PLTE", PALETTE}, {"tRNS", {128, 0}}}, IMG_RGB,
         ROW_RGBA, true, {{10, 20, 30, 128, 40, 50, 60, 0, 70, 80, 90, 255}}},
        {"grey_alpha_8bit", 2, 8, 4, {{9, 200, 7, 0}}, {}, IMG_RGB, ROW_RGBA, true, {{9, 9, 9, 200, 7, 7, 7, 0}}},
        {"rgb_16bit", 1, 16, 2, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, {}, IMG_RGB, ROW_RGB, false,
         {{1, 3, 5}, {7, 9, 11}}},
        {"rgba_8bit", 1, 8, 6, {{1, 2, 3, 4}}, {}, IMG_RGB, ROW_RGBA, true, {{1, 2, 3, 4}}},
    };
}

class PngSink : public testing::TestWithParam<PngSinkCase> {
protected:
    TempDir dir;
};

// Every colour type and depth reaches the sink in its layout, straight
// alpha with the rule that drops an alpha opaque everywhere, palette
// pictures as indices with their palette; rows in order, the same from a
// plain file and from an interlaced one, and from the first wanted row on
// when the sink skips the top of the picture.
TEST_P(PngSink, RowsComeInOrderInTheLayoutOfTheColourType)
{
    const PngSinkCase &c = GetParam();
    const int channels = c.colour_type == 2 ? 3 : c.colour_type == 4 ? 2 : c.colour_type == 6 ? 4 : 1;
    const size_t bits = size_t(c.depth) * size_t(channels);
    const int height = int(c.rows.size());
    for (bool interlaced : {false, true}) {
        for (int skip : {0, height - 1}) {
            SCOPED_TRACE(std::string(interlaced ? "interlaced" : "plain") + ", rows from " + std::to_string(skip));
            Bytes scanlines;
            if (interlaced) {
                scanlines = adam7_scanlines(c.rows, size_t(c.width), bits);
            } else {
                for (const Bytes &r : c.rows) {
                    scanlines.push_back(0);
                    scanlines.insert(scanlines.end(), r.begin(), r.end());
                }
            }
            write_file(dir.file("in.png"),
                       png_file(uint32_t(c.width), uint32_t(height), c.depth, c.colour_type, scanlines, c.chunks,
                                interlaced));
            KeptPicture sink;
            sink.skip_below = skip;
            ASSERT_TRUE(load_picture(dir.file("in.png"), sink, 0, 0));
            EXPECT_EQ(sink.begins, 1);
            EXPECT_EQ(sink.ends, 1);
            EXPECT_EQ(sink.format.width, c.width);
            EXPECT_EQ(sink.format.height, height);
            EXPECT_EQ(sink.format.type, c.type);
            EXPECT_EQ(sink.format.has_alpha, c.alpha);
            EXPECT_FALSE(sink.format.premultiplied);
            if (c.alpha) {
                EXPECT_EQ(sink.format.alpha, AlphaRule::OPAQUE_DROPPED);
            }
            if (c.type == IMG_PAL) {
                Bytes palette(768, 0);
                std::copy(PALETTE.begin(), PALETTE.end(), palette.begin());
                EXPECT_EQ(sink.palette, palette);
            }
            ASSERT_EQ(sink.rows.size(), size_t(height - skip));
            for (size_t i = 0; i < sink.rows.size(); ++i) {
                EXPECT_EQ(sink.rows[i].y, skip + int(i));
                EXPECT_EQ(sink.rows[i].layout, c.layout);
                EXPECT_EQ(sink.rows[i].pixels, c.handed[size_t(skip) + i]) << "row " << skip + int(i);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PngSink, testing::ValuesIn(png_sink_cases()),
                         [](const testing::TestParamInfo<PngSinkCase> &info) { return std::string(info.param.name); });

// A scanline stored as the sink's row (8-bit grey, indices, RGB) is decoded
// straight into the space the sink offers; any other is converted into the
// reader's own row, the space left alone.
TEST_F(Png, StoredRowsAreDecodedIntoTheSinksSpace)
{
    struct Spacious : KeptPicture {
        Bytes space;
        int offered = 0, used = 0;
        uint8_t *row_space(int, int layout) override
        {
            ++offered;
            space.assign(size_t(format.width) * size_t(row_layout_bytes(layout)), 0xEE);
            return space.data();
        }
        void row(int y, const uint8_t *pixels, int layout) override
        {
            used += pixels == space.data();
            KeptPicture::row(y, pixels, layout);
        }
    };
    struct Case {
        const char *what;
        int depth, colour_type;
        Bytes scanlines;
        std::vector<std::pair<const char *, Bytes>> chunks;
        bool straight;
    } cases[] = {
        {"grey 8", 8, 0, {0, 1, 2, 0, 3, 4}, {}, true},
        {"indices 8", 8, 3, {0, 1, 0, 0, 0, 1}, {{"PLTE", PALETTE}}, true},
        {"rgb 8", 8, 2, {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12}, {}, true},
        {"grey 4", 4, 0, {0, 0x12, 0, 0x34}, {}, false},
        {"grey 8 with tRNS", 8, 0, {0, 1, 2, 0, 3, 4}, {{"tRNS", {0, 1}}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("in.png"), png_file(2, 2, c.depth, c.colour_type, c.scanlines, c.chunks));
        Spacious sink;
        ASSERT_TRUE(load_picture(dir.file("in.png"), sink, 0, 0));
        ASSERT_EQ(sink.rows.size(), 2u);
        EXPECT_EQ(sink.used, c.straight ? 2 : 0);
        EXPECT_EQ(sink.offered, c.straight ? 2 : 0);
        const size_t bytes = c.colour_type == 2 ? 6 : 2;
        for (size_t y = 0; y < 2 && c.straight; ++y) {
            EXPECT_EQ(sink.rows[y].pixels, Bytes(c.scanlines.begin() + long(y * (bytes + 1) + 1),
                                                 c.scanlines.begin() + long((y + 1) * (bytes + 1))));
        }
    }
}

// The iCCP chunk's profile, inflated, goes with the format.
TEST_F(Png, ProfileGoesWithTheFormat)
{
    const Bytes profile = {'a', 'c', 's', 'p', 1, 2, 3, 4, 5, 6, 7, 8};
    uLongf size = compressBound(uLong(profile.size()));
    Bytes packed(size);
    compress(packed.data(), &size, profile.data(), uLong(profile.size()));
    packed.resize(size);
    Bytes iccp = {'i', 'c', 'c', 0, 0};
    iccp.insert(iccp.end(), packed.begin(), packed.end());
    write_file(dir.file("icc.png"), png_file(1, 1, 8, 0, {0, 7}, {{"iCCP", iccp}}));
    KeptPicture sink;
    ASSERT_TRUE(load_picture(dir.file("icc.png"), sink, 0, 0));
    EXPECT_TRUE(sink.format.has_profile);
    EXPECT_EQ(sink.profile, profile);
    write_file(dir.file("plain.png"), png_file(1, 1, 8, 0, {0, 7}));
    KeptPicture without;
    ASSERT_TRUE(load_picture(dir.file("plain.png"), without, 0, 0));
    EXPECT_FALSE(without.format.has_profile);
}

// A file cut short in its image data is refused: a plain file's sink has
// had the rows before the cut but never hears end(); an interlaced file's
// is never begun, its passes never complete. The data is in two IDAT
// chunks, the file cut in the second.
TEST_F(Png, FileCutInItsDataNeverEnds)
{
    std::vector<Bytes> rows;
    Bytes scanlines;
    for (int y = 0; y < 40; ++y) {
        rows.emplace_back();
        for (int x = 0; x < 40; ++x)
            rows.back().push_back(uint8_t(x * 7 + y * 13));
        scanlines.push_back(0);
        scanlines.insert(scanlines.end(), rows.back().begin(), rows.back().end());
    }
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const Bytes data = interlaced ? adam7_scanlines(rows, 40, 8) : scanlines;
        uLongf size = compressBound(uLong(data.size()));
        Bytes packed(size);
        compress(packed.data(), &size, data.data(), uLong(data.size()));
        packed.resize(size);
        const Bytes whole = png_file(40, 40, 8, 0, data, {}, interlaced);
        // The header up to the IDAT chunk, then the first half of the data
        // in a chunk of its own, and half of the second half's chunk.
        const size_t idat = whole.size() - 12 - (packed.size() + 12);
        Bytes cut(whole.begin(), whole.begin() + long(idat));
        put_chunk(cut, "IDAT", Bytes(packed.begin(), packed.begin() + long(packed.size() / 2)));
        Bytes second;
        put_chunk(second, "IDAT", Bytes(packed.begin() + long(packed.size() / 2), packed.end()));
        cut.insert(cut.end(), second.begin(), second.begin() + long(second.size() / 2));
        write_file(dir.file("cut.png"), cut);
        KeptPicture sink;
        EXPECT_EQ(load_picture(dir.file("cut.png"), sink, 0, 0), 0);
        EXPECT_EQ(sink.ends, 0);
        EXPECT_EQ(sink.begins, interlaced ? 0 : 1);
        if (!interlaced) {
            EXPECT_GT(sink.rows.size(), 0u);
            EXPECT_LT(sink.rows.size(), 40u);
        }
    }
}

// The PngSuite's interlaced files hand over the rows of their plain twins.
TEST_F(Png, InterlacedSuiteFilesHandOverTheRowsOfTheirPlainTwins)
{
    REQUIRE_TESTSUITES();
    const std::string folder = testsuites_dir() + "/pngsuite/";
    int pairs = 0;
    for (const std::string &name : pngsuite_files(false)) {
        if (name.compare(0, 4, "basi") != 0)
            continue;
        SCOPED_TRACE(name);
        KeptPicture interlaced, plain;
        ASSERT_TRUE(load_picture(folder + name, interlaced, 0, 0));
        ASSERT_TRUE(load_picture(folder + "basn" + name.substr(4), plain, 0, 0));
        EXPECT_EQ(interlaced.format.type, plain.format.type);
        EXPECT_EQ(interlaced.format.has_alpha, plain.format.has_alpha);
        ASSERT_EQ(interlaced.rows.size(), plain.rows.size());
        for (size_t i = 0; i < plain.rows.size(); ++i) {
            EXPECT_EQ(interlaced.rows[i].y, plain.rows[i].y);
            EXPECT_EQ(interlaced.rows[i].layout, plain.rows[i].layout);
            EXPECT_EQ(interlaced.rows[i].pixels, plain.rows[i].pixels) << "row " << i;
        }
        ++pairs;
    }
    EXPECT_EQ(pairs, 15);
}

// ---------------------------------------------------------------- PngSuite

TEST_F(Png, EveryValidPngSuiteFileLoadsAsPillowDecodesIt)
{
    REQUIRE_TESTSUITES();
    REQUIRE_TOOL(PYTHON);
    const std::vector<std::string> names = pngsuite_files(false);
    ASSERT_GE(names.size(), 150u);
    const std::string folder = testsuites_dir() + "/pngsuite/";
    std::string command = std::string(PYTHON) + " " +
                          shell_quote(std::string(QUORVEL_SOURCE_DIR) + "/tests/support/pillow_png.py") +
                          " " + shell_quote(dir.path());
    for (const std::string &n : names)
        command += " " + shell_quote(folder + n);
    ASSERT_TRUE(shell_ok(command));

    int with_alpha = 0, palettes = 0, greys = 0;
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        const Bytes ref = read_file(dir.file(n + ".ref"));
        const auto eol = std::find(ref.begin(), ref.end(), '\n');
        ASSERT_NE(eol, ref.end());
        char kind[16] = {0};
        int w = 0, h = 0;
        ASSERT_EQ(sscanf(std::string(ref.begin(), eol).c_str(), "%15s %d %d", kind, &w, &h), 3);
        const Bytes planes(eol + 1, ref.end());

        ScopedImage img;
        ASSERT_TRUE(load_image((folder + n).c_str(), *img, 0, 0));
        ASSERT_EQ(img->width, w);
        ASSERT_EQ(img->height, h);
        const std::string k = kind;
        const size_t area = size_t(w) * size_t(h);
        Bytes got;
        if (k == "gray") {
            ++greys;
            EXPECT_EQ(img->type, IMG_GRAY);
            got = plane_bytes(*img, 0);
        } else if (k == "pal") {
            ++palettes;
            EXPECT_EQ(img->type, IMG_PAL);
            got = plane_bytes(*img, 0);
            got.insert(got.end(), img->palette, img->palette + 768);
        } else {
            EXPECT_EQ(img->type, IMG_RGB);
            for (int p = 0; p < 3; ++p) {
                const Bytes plane = plane_bytes(*img, p);
                got.insert(got.end(), plane.begin(), plane.end());
            }
            if (k == "alpha") {
                ++with_alpha;
                ASSERT_NE(img->alpha, nullptr);
                got.insert(got.end(), img->alpha, img->alpha + area);
            } else {
                EXPECT_EQ(img->alpha, nullptr);
            }
        }
        EXPECT_TRUE(got == planes) << kind << " planes differ from Pillow's";
    }
    // Every kind of picture the reader makes was among them.
    EXPECT_GE(with_alpha, 20);
    EXPECT_GE(palettes, 20);
    EXPECT_GE(greys, 20);
}

TEST_F(Png, EveryCorruptPngSuiteFileIsRefused)
{
    REQUIRE_TESTSUITES();
    const std::vector<std::string> names = pngsuite_files(true);
    ASSERT_EQ(names.size(), 14u);
    for (const std::string &n : names) {
        ScopedImage img;
        EXPECT_EQ(load_image((testsuites_dir() + "/pngsuite/" + n).c_str(), *img, 0, 0), 0) << n;
        EXPECT_FALSE(img->valid) << n;
        EXPECT_FALSE(img->allocated) << n;
    }
}

// ---------------------------------------------------------------- writing

TEST_F(Png, WrittenFilesReadBackPlaneForPlane)
{
    const std::string path = dir.file("out.png");
    for (int type : {IMG_RGB, IMG_GRAY, IMG_PAL}) {
        SCOPED_TRACE(type);
        ScopedImage img;
        make_pattern(*img, 37, 23, type, 5);
        ASSERT_TRUE(save_png(path.c_str(), *img));
        ScopedImage back;
        ASSERT_TRUE(load_image(path.c_str(), *back, 0, 0));
        EXPECT_EQ(back->type, type);
        EXPECT_EQ(back->alpha, nullptr);
        for (int p = 0; p < (type == IMG_RGB ? 3 : 1); ++p) {
            EXPECT_EQ(plane_bytes(*back, p), plane_bytes(*img, p));
        }
        if (type == IMG_PAL) {
            EXPECT_EQ(Bytes(back->palette, back->palette + 768), Bytes(img->palette, img->palette + 768));
        }
    }
}

// Every pair of premultiplied value and alpha a picture can hold (value at
// most alpha) is written and read back unchanged.
TEST_F(Png, AlphaPicturesReadBackUnchanged)
{
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 256, 256, IMG_RGB));
    ASSERT_TRUE(alloc_alpha(*img));
    img->valid = YES;
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v) {
            const size_t at = size_t(a) * 256 + size_t(v);
            img->alpha[at] = uint8_t(a);
            img->plane0[at] = uint8_t(std::min(v, a));
            img->plane1[at] = uint8_t(std::min(255 - v, a));
            img->plane2[at] = uint8_t(a / 2);
        }
    const std::string path = dir.file("alpha.png");
    ASSERT_TRUE(save_png(path.c_str(), *img));
    ScopedImage back;
    ASSERT_TRUE(load_image(path.c_str(), *back, 0, 0));
    ASSERT_EQ(back->type, IMG_RGB);
    ASSERT_NE(back->alpha, nullptr);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(plane_bytes(*back, p), plane_bytes(*img, p)) << "plane " << p;
    }
    EXPECT_EQ(Bytes(back->alpha, back->alpha + 65536), Bytes(img->alpha, img->alpha + 65536));
}

TEST(PngUnpremultiply, NearestStraightValueThatPremultipliesBack)
{
    for (int a = 1; a < 256; ++a)
        for (int p = 0; p <= a; ++p) {
            const int c = unpremultiply(p, a);
            ASSERT_EQ((c * a + 127) / 255, p) << p << " at alpha " << a;
            // The nearest: no value nearer to p * 255 / a also premultiplies to p.
            ASSERT_LE(std::abs(2 * (c * a - p * 255)), a) << p << " at alpha " << a;
        }
    EXPECT_EQ(unpremultiply(0, 0), 0);
    EXPECT_EQ(unpremultiply(200, 100), 255);
}

TEST_F(Png, WriteErrorsAndUnwritablePicturesFail)
{
    ScopedImage img;
    make_pattern(*img, 8, 8, IMG_RGB);
    if (file_exists("/dev/full")) {
        EXPECT_EQ(save_png("/dev/full", *img), 0);
    }
    EXPECT_EQ(save_png(dir.file("missing/out.png").c_str(), *img), 0);
    ScopedImage empty;
    EXPECT_EQ(save_png(dir.file("empty.png").c_str(), *empty), 0);
}

// ---------------------------------------------------------------- refusals

TEST_F(Png, EveryCutOfAFileIsRefused)
{
    ScopedImage img;
    make_pattern(*img, 20, 9, IMG_RGB);
    const std::string path = dir.file("whole.png");
    ASSERT_TRUE(save_png(path.c_str(), *img));
    const Bytes whole = read_file(path);
    // Only IEND's CRC, the last four bytes, is never read: the chunk is
    // empty and its type has been seen by then.
    for (size_t n = 0; n < whole.size(); ++n) {
        ScopedImage back;
        const int loaded = load_bytes(load_png, Bytes(whole.begin(), whole.begin() + long(n)), *back);
        if (n < whole.size() - 4) {
            ASSERT_EQ(loaded, 0) << n << " bytes";
            EXPECT_FALSE(back->allocated) << n << " bytes";
        } else {
            EXPECT_TRUE(loaded) << n << " bytes";
        }
    }
    ScopedImage back;
    EXPECT_TRUE(load_bytes(load_png, whole, *back));
}

TEST_F(Png, DamagedChunksAreRefused)
{
    Bytes scanlines;
    for (int y = 0; y < 4; ++y)
        scanlines.insert(scanlines.end(), {0, uint8_t(y), 1, 2, 3});
    const Bytes good = png_file(4, 4, 8, 0, scanlines);
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_png, good, *img));
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{0, 1, 2, 3, 1, 1, 2, 3, 2, 1, 2, 3, 3, 1, 2, 3}));

    // One byte changed in IHDR's data, IDAT's CRC, IEND's type.
    for (size_t at : {size_t(20), size_t(good.size() - 13), size_t(good.size() - 5)}) {
        Bytes bad = good;
        bad[at] ^= 0x10;
        ScopedImage back;
        EXPECT_EQ(load_bytes(load_png, bad, *back), 0) << "byte " << at;
    }
    // Too few scanlines in the data, and an unknown filter type.
    ScopedImage back;
    EXPECT_EQ(load_bytes(load_png, png_file(4, 5, 8, 0, scanlines), *back), 0);
    Bytes bad_filter = scanlines;
    bad_filter[5] = 5;
    EXPECT_EQ(load_bytes(load_png, png_file(4, 4, 8, 0, bad_filter), *back), 0);
    // A palette picture without its palette.
    EXPECT_EQ(load_bytes(load_png, png_file(4, 4, 8, 3, scanlines), *back), 0);
}

// A header claiming a picture above the size limit is refused before the
// picture is allocated: the record a caller passes stays as it was.
TEST_F(Png, HugeHeaderIsRefusedBeforeAllocating)
{
    ScopedImage img;
    make_pattern(*img, 3, 2, IMG_GRAY);
    const Bytes plane = plane_bytes(*img, 0);
    for (uint32_t side : {uint32_t(1) << 15, uint32_t(1) << 30, uint32_t(0x7FFFFFFF)}) {
        EXPECT_EQ(load_bytes(load_png, png_file(side, side, 8, 2, {0, 1, 2, 3}), *img), 0) << side;
        EXPECT_TRUE(img->valid);
        EXPECT_EQ(plane_bytes(*img, 0), plane);
    }
    EXPECT_EQ(load_bytes(load_png, png_file(0, 4, 8, 0, {0, 1}), *img), 0);
}

TEST_F(Png, ProgressCountsRowsBetweenBusyAndIdle)
{
    ScopedImage img;
    make_pattern(*img, 3, 4, IMG_RGB);
    const std::string path = dir.file("p.png");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_png(path.c_str(), *img));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), (std::vector<int>{999, 0, 25, 50, 75, 0}));
    ScopedImage back;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load_image(path.c_str(), *back, 0, 0));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), (std::vector<int>{999, 0, 25, 50, 75, 0}));
    // A file refused at its header shows nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_bytes(load_png, Bytes{0x89, 'P', 'N', 'G'}, *back), 0);
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), std::vector<int>{});
}

} // namespace
