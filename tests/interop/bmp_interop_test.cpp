// BMP files from and for other programs: files that ImageMagick,
// GraphicsMagick and netpbm write load with exactly the pixels those tools
// decode; files this program writes decode in those tools to exactly the
// pixels written; the BMP Suite's files load or are refused safely.

#include <gtest/gtest.h>


#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The BMP reader's picture, loaded whole.
int load_bmp(const char *name, PlanarImage &img) { return read_whole(read_bmp, name, img); }

const char *const MAGICK = "/usr/bin/convert"; // /usr/local/bin/convert is another program

void set_u32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t((v >> (8 * i)) & 0xFF);
}

// ImageMagick's own decode of a file.
Bytes magick_rgb(const std::string &file, const TempDir &dir, const std::string &options = "")
{
    const std::string out = dir.file("magick.rgb");
    EXPECT_TRUE(
        shell_ok(fill_command(std::string(MAGICK) + " " + options + " %IN% -depth 8 rgb:%OUT%", file, out)));
    return read_file(out);
}

// The same picture stored top row first: negative height, rows reversed.
Bytes top_down(const Bytes &bmp)
{
    const uint32_t offset = get_u32(bmp, 10);
    const int32_t width = int32_t(get_u32(bmp, 18));
    const int32_t height = int32_t(get_u32(bmp, 22));
    const int bits = bmp[28];
    const size_t stride = (size_t(width) * size_t(bits / 8) + 3) / 4 * 4;
    Bytes out(bmp.begin(), bmp.begin() + offset);
    for (int32_t r = height - 1; r >= 0; --r) {
        const size_t at = offset + size_t(r) * stride;
        out.insert(out.end(), bmp.begin() + long(at), bmp.begin() + long(at + stride));
    }
    set_u32(out, 22, uint32_t(-height));
    return out;
}

// A 37 x 23 picture of many colours, and one of at most 256 colours, which
// palette writers can store without reducing them (ImageMagick when told not
// to dither).
void rich_picture(PlanarImage &img) { make_pattern(img, 37, 23, IMG_RGB, 1); }
void few_colour_picture(PlanarImage &img) { make_pattern(img, 37, 23, IMG_PAL, 2); }

struct WrittenBy {
    const char *what;
    const char *tool;
    const char *command; // %IN%: a PPM file, %OUT%: the BMP file
    bool few_colours;
    uint32_t header_size;
    int bits;
    bool lossless; // the tool keeps every colour of the picture
};

const WrittenBy written_by[] = {
    {"ImageMagick BMP4, 24 bits", MAGICK, "/usr/bin/convert %IN% %OUT%", false, 124, 24, true},
    {"ImageMagick BMP3, 24 bits", MAGICK, "/usr/bin/convert %IN% BMP3:%OUT%", false, 40, 24, true},
    {"ImageMagick BMP4, 8 bits", MAGICK, "/usr/bin/convert %IN% +dither -type palette -compress none %OUT%", true, 124, 8, true},
    {"ImageMagick BMP3, 8 bits", MAGICK, "/usr/bin/convert %IN% +dither -type palette -compress none BMP3:%OUT%", true, 40, 8, true},
    {"ImageMagick BMP4 reduced to 8 bits", MAGICK, "/usr/bin/convert %IN% -type palette -compress none %OUT%", false, 124, 8, false},
    {"ImageMagick grey, V4 header", MAGICK, "/usr/bin/convert %IN% -type grayscale %OUT%", false, 108, 24, false},
    {"GraphicsMagick, 24 bits", "gm", "gm convert %IN% %OUT%", false, 40, 24, true},
    {"GraphicsMagick, 8 bits", "gm", "gm convert %IN% +dither -type palette -compress none %OUT%", true, 40, 8, true},
    {"netpbm, 24 bits", "ppmtobmp", "ppmtobmp -bpp 24 %IN% > %OUT% 2>/dev/null", false, 40, 24, true},
    {"netpbm, 8 bits", "ppmtobmp", "ppmtobmp -bpp 8 %IN% > %OUT% 2>/dev/null", true, 40, 8, true},
};

TEST(BmpInterop, FilesFromOtherProgramsLoadAsTheyDecode)
{
    REQUIRE_TOOL(MAGICK);
    for (const WrittenBy &c : written_by) {
        SCOPED_TRACE(c.what);
        REQUIRE_TOOL(c.tool);
        TempDir dir;
        ScopedImage picture;
        if (c.few_colours)
            few_colour_picture(*picture);
        else
            rich_picture(*picture);
        const Bytes original = rgb_of(*picture);
        const std::string ppm = dir.file("in.ppm");
        write_ppm(ppm, 37, 23, original);
        const std::string bottom_up = dir.file("bottom-up.bmp");
        ASSERT_TRUE(shell_ok(fill_command(c.command, ppm, bottom_up)));

        const Bytes written = read_file(bottom_up);
        ASSERT_GE(written.size(), 54u);
        ASSERT_EQ(get_u32(written, 14), c.header_size) << "not the variant meant";
        ASSERT_EQ(written[28], c.bits) << "not the variant meant";
        ASSERT_EQ(get_u32(written, 30), 0u) << "not the variant meant";
        ASSERT_EQ(int32_t(get_u32(written, 22)), 23);

        const std::string flipped = dir.file("top-down.bmp");
        write_file(flipped, top_down(written));
        for (const std::string &file : {bottom_up, flipped}) {
            SCOPED_TRACE(file == flipped ? "top-down" : "bottom-up");
            const Bytes reference = magick_rgb(file, dir);
            ASSERT_EQ(reference.size(), 3u * 37u * 23u);
            if (c.lossless) {
                ASSERT_EQ(reference, original) << "the tool's own decode differs from the picture";
            }
            ScopedImage img;
            ASSERT_TRUE(load_bmp(file.c_str(), *img));
            EXPECT_EQ(img->type, c.bits == 8 ? IMG_PAL : IMG_RGB);
            EXPECT_EQ(img->width, 37);
            EXPECT_EQ(img->height, 23);
            EXPECT_EQ(rgb_of(*img), reference);
        }
    }
}

// Variants that other programs write and that this reader once refused:
// each loads with the colours ImageMagick decodes.
TEST(BmpInterop, OtherVariantsFromOtherProgramsLoadAsTheyDecode)
{
    REQUIRE_TOOL(MAGICK);
    REQUIRE_TOOL("ppmtobmp");
    struct Case {
        const char *what;
        const char *command;
        int bits;             // -1: the 12-byte OS/2 header
        uint32_t compression;
    };
    const Case cases[] = {
        {"ImageMagick RLE8", "/usr/bin/convert %IN% -type palette -compress RLE BMP3:%OUT%", 8, 1},
        {"ImageMagick 16 bits", "/usr/bin/convert %IN% -define bmp:subtype=RGB565 %OUT%", 16, 3},
        {"ImageMagick 32 bits", "/usr/bin/convert %IN% -alpha on %OUT%", 32, 3},
        {"ImageMagick OS/2", "/usr/bin/convert %IN% BMP2:%OUT%", -1, 0},
        {"netpbm OS/2", "ppmtobmp -os2 %IN% > %OUT% 2>/dev/null", -1, 0},
    };
    TempDir dir;
    ScopedImage picture;
    few_colour_picture(*picture);
    const std::string ppm = dir.file("in.ppm");
    write_ppm(ppm, 37, 23, rgb_of(*picture));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bmp = dir.file("variant.bmp");
        ASSERT_TRUE(shell_ok(fill_command(c.command, ppm, bmp)));
        const Bytes file = read_file(bmp);
        ASSERT_GE(file.size(), 30u);
        if (c.bits < 0) {
            ASSERT_EQ(get_u32(file, 14), 12u) << "not the variant meant";
        } else {
            ASSERT_EQ(file[28], c.bits) << "not the variant meant";
            ASSERT_EQ(get_u32(file, 30), c.compression) << "not the variant meant";
        }
        const Bytes reference = magick_rgb(bmp, dir);
        ScopedImage img;
        ASSERT_TRUE(load_bmp(bmp.c_str(), *img));
        const int bits = c.bits < 0 ? file[24] : c.bits; // the OS/2 writers choose
        EXPECT_EQ(img->type, bits <= 8 ? IMG_PAL : IMG_RGB);
        EXPECT_EQ(img->width, 37);
        EXPECT_EQ(img->height, 23);
        // Every pixel is opaque: no alpha plane.
        EXPECT_EQ(img->alpha, nullptr);
        EXPECT_EQ(rgb_of(*img), reference);
    }
}

// ---------------------------------------------------------------- our files

struct Decoder {
    const char *tool;
    const char *command; // %IN%: our BMP file, %OUT%: what the tool decodes
    bool pnm;            // %OUT% is a PGM or PPM file, else raw RGB
};

const Decoder decoders[] = {
    {MAGICK, "/usr/bin/convert %IN% -depth 8 rgb:%OUT%", false},
    {"gm", "gm convert %IN% -depth 8 rgb:%OUT%", false},
    {"bmptopnm", "bmptopnm %IN% > %OUT% 2>/dev/null", true},
};

Bytes decode_with(const Decoder &d, const std::string &file, const TempDir &dir)
{
    const std::string out = dir.file("decoded");
    EXPECT_TRUE(shell_ok(fill_command(d.command, file, out)));
    Bytes data = read_file(out);
    if (!d.pnm)
        return data;
    const PnmImage pnm = read_pnm(data);
    EXPECT_TRUE(pnm.ok);
    EXPECT_EQ(pnm.width, 37);
    EXPECT_EQ(pnm.height, 23);
    return pnm.rgb;
}

TEST(BmpInterop, OurFilesDecodeToThePixelsWritten)
{
    REQUIRE_TOOL(MAGICK);
    for (int type : {IMG_RGB, IMG_PAL, IMG_GRAY}) {
        SCOPED_TRACE(type == IMG_RGB ? "24 bits" : type == IMG_PAL ? "8 bits, palette" : "8 bits, grey");
        ScopedImage img;
        make_pattern(*img, 37, 23, type, 5);
        TempDir dir;
        const std::string name = dir.file("ours.bmp");
        ASSERT_TRUE(type == IMG_RGB ? save_bmp24(name.c_str(), *img) : save_bmp8(name.c_str(), *img));
        const Bytes expected = rgb_of(*img);
        for (const Decoder &d : decoders) {
            SCOPED_TRACE(d.tool);
            REQUIRE_TOOL(d.tool);
            EXPECT_EQ(decode_with(d, name, dir), expected);
        }
    }
}

// ---------------------------------------------------------------- BMP Suite

// The suite's files of the variants this program reads: uncompressed, 8 or
// 24 bits, an information header of 40 bytes or more. Each loads with
// exactly the pixels of ImageMagick's decode of the reference file, which is
// the file itself except for the OS/2 2.x files: ImageMagick 6.9 misreads
// their 64-byte header, while Pillow decodes them to exactly the picture of
// pal8.bmp, as the suite intends.
struct SuiteFile {
    const char *name;
    const char *reference;
};

const SuiteFile suite_supported[] = {
    {"g/pal8.bmp", "g/pal8.bmp"},                   // 252 colours
    {"g/pal8-0.bmp", "g/pal8-0.bmp"},               // colours used 0: a full table
    {"g/pal8gs.bmp", "g/pal8gs.bmp"},               // grey table
    {"g/pal8nonsquare.bmp", "g/pal8nonsquare.bmp"}, // 127 x 32
    {"g/pal8topdown.bmp", "g/pal8topdown.bmp"},     // negative height
    {"g/pal8v4.bmp", "g/pal8v4.bmp"},               // 108-byte header
    {"g/pal8v5.bmp", "g/pal8v5.bmp"},               // 124-byte header
    {"g/pal8w124.bmp", "g/pal8w124.bmp"},           // rows of 0, 3 and 2 padding bytes
    {"g/pal8w125.bmp", "g/pal8w125.bmp"},
    {"g/pal8w126.bmp", "g/pal8w126.bmp"},
    {"g/rgb24.bmp", "g/rgb24.bmp"},
    {"g/rgb24pal.bmp", "g/rgb24pal.bmp"},           // 24 bits with a table it does not need
    {"q/pal8offs.bmp", "q/pal8offs.bmp"},           // a gap before the rows; the offset says where
    {"q/pal8os2v2.bmp", "g/pal8.bmp"},              // OS/2 2.x, 64-byte header
    {"q/pal8os2v2-sz.bmp", "g/pal8.bmp"},           // the same, image size field 0
    {"q/pal8os2v2-40sz.bmp", "q/pal8os2v2-40sz.bmp"}, // OS/2 2.x cut to 40 bytes
    {"q/rgb24largepal.bmp", "q/rgb24largepal.bmp"}, // 24 bits, a table of 300 entries first
};

// Files of the supported variants whose pixels are not compared here: they
// load (no crash, no refusal). The pixels of these and of every other file
// are compared in realworld_bmp_test.cpp.
const char *const suite_loaded_only[] = {
    "b/pal8badindex.bmp", // indices past the table: those pixels are black
};

// The suite's files that are refused; every other file loads.
const char *const suite_refused[] = {
    "b/badbitcount.bmp",    // 30000 bits per pixel
    "b/badpalettesize.bmp", // a table of 305402420 colours
    "b/badwidth.bmp",       // negative width
    "b/reallybig.bmp",      // above the size limit
    "q/pal1huffmsb.bmp",    // OS/2 Huffman coding
    "q/pal8oversizepal.bmp", // 300 colours at 8 bits
    "q/rgb24jpeg.bmp",      // JPEG inside
    "q/rgb24png.bmp",       // PNG inside
    "q/rgb24rle24.bmp",     // OS/2 24-bit RLE
    "q/rgba64.bmp",         // 64 bits per pixel
};

TEST(BmpSuite, SupportedFilesMatchImageMagick)
{
    REQUIRE_TESTSUITES();
    REQUIRE_TOOL(MAGICK);
    const std::string suite = testsuites_dir() + "/bmpsuite/";
    TempDir dir;
    for (const SuiteFile &f : suite_supported) {
        SCOPED_TRACE(f.name);
        const std::string file = suite + f.name;
        ScopedImage img;
        ASSERT_TRUE(load_bmp(file.c_str(), *img));
        // Some of these files have a wrong file-size field, which ImageMagick
        // refuses unless told to ignore it; the reader does not use it.
        const Bytes reference = magick_rgb(suite + f.reference, dir, "-define bmp:ignore-filesize=true");
        ASSERT_EQ(reference.size(), 3 * size_t(img->width) * size_t(img->height));
        EXPECT_EQ(rgb_of(*img), reference);
    }
}

TEST(BmpSuite, EveryFileLoadsOrIsRefused)
{
    REQUIRE_TESTSUITES();
    const std::string suite = testsuites_dir() + "/bmpsuite/";
    std::set<std::string> should_load(std::begin(suite_loaded_only), std::end(suite_loaded_only));
    for (const SuiteFile &f : suite_supported)
        should_load.insert(f.name);
    const std::set<std::string> refused(std::begin(suite_refused), std::end(suite_refused));
    std::set<std::string> loaded_files;
    size_t seen = 0;
    for (const char *folder : {"g", "q", "b", "x"}) {
        for (const std::string &n : folder_entries(suite + folder, ".bmp")) {
            const std::string name = std::string(folder) + "/" + n;
            SCOPED_TRACE(name);
            ++seen;
            ScopedImage img;
            const int loaded = load_bmp((suite + name).c_str(), *img);
            EXPECT_EQ(loaded != 0, refused.count(name) == 0);
            if (should_load.count(name)) {
                EXPECT_TRUE(loaded);
            }
            if (loaded) {
                loaded_files.insert(name);
                EXPECT_TRUE(img->valid);
                EXPECT_GT(img->width, 0);
                EXPECT_GT(img->height, 0);
            } else {
                EXPECT_FALSE(img->allocated);
            }
        }
    }
    EXPECT_EQ(loaded_files.size() + refused.size(), seen);
    EXPECT_GE(seen, 80u) << "the suite looks incomplete";
}

} // namespace
