// TGA files from and for other programs. GraphicsMagick, netpbm and Pillow
// follow the format's origin bit, so their decodes are the reference for the
// row order; ImageMagick 6.9 writes its rows top first under a header that
// says bottom first, and reads the origin bit not at all.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "formats/tga.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The TGA reader's picture, loaded whole.
int load_tga(const char *name, PlanarImage &img) { return read_whole(read_tga, name, img); }

const char *const PYTHON = "/usr/bin/python3"; // the one with Pillow
const int W = 37;
const int H = 23;

bool have_pillow()
{
    return run_shell(std::string(PYTHON) + " -c 'import PIL' 2>/dev/null").exit_code == 0;
}

#define REQUIRE_PILLOW()                                                                 \
    do {                                                                                 \
        REQUIRE_TOOL(PYTHON);                                                            \
        if (!have_pillow()) {                                                            \
            if (in_ci())                                                                 \
                FAIL() << "Pillow is missing in CI";                                     \
            else                                                                         \
                GTEST_SKIP() << "Pillow is not installed";                               \
        }                                                                                \
    } while (0)

// Interleaved rows in the other order.
Bytes upside_down(const Bytes &rgb, int width, int height)
{
    Bytes out;
    const size_t row = 3 * size_t(width);
    for (int y = height - 1; y >= 0; --y)
        out.insert(out.end(), rgb.begin() + long(y * row), rgb.begin() + long((y + 1) * row));
    return out;
}

// Writes a W x H true-colour test picture as a PPM file, and returns its
// pixels.
Bytes write_picture_ppm(const std::string &name, unsigned seed)
{
    ScopedImage picture;
    make_pattern(*picture, W, H, IMG_RGB, seed);
    const Bytes rgb = rgb_of(*picture);
    write_ppm(name, W, H, rgb);
    return rgb;
}

// The samples of a binary PPM file.
Bytes ppm_rgb(const Bytes &file)
{
    size_t pos = 2;
    int fields[3] = {0, 0, 0};
    for (int &field : fields) {
        while (pos < file.size() && isspace(file[pos]))
            ++pos;
        while (pos < file.size() && isdigit(file[pos]))
            field = field * 10 + (file[pos++] - '0');
    }
    ++pos;
    if (file.size() < pos || file[0] != 'P' || file[1] != '6' || fields[0] != W || fields[1] != H ||
        fields[2] != 255)
        return Bytes();
    return Bytes(file.begin() + long(pos), file.end());
}

// Pillow scripts: decode a file to raw RGB, or store a PPM as TGA with the
// keyword arguments given as JSON, in RGB or RGBA.
const char *const PILLOW_DECODE =
    "import sys\nfrom PIL import Image\n"
    "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\n";
const char *const PILLOW_ENCODE =
    "import json, sys\nfrom PIL import Image\n"
    "Image.open(sys.argv[1]).convert(sys.argv[4]).save(sys.argv[2], 'TGA', **json.loads(sys.argv[3]))\n";

// The command that runs a Pillow script, followed by its arguments.
std::string pillow(const TempDir &dir, const std::string &script_name, const char *script, const std::string &args)
{
    const std::string name = dir.file(script_name);
    write_file(name, Bytes(script, script + std::string(script).size()));
    return std::string(PYTHON) + " " + shell_quote(name) + " " + args;
}

struct Decoder {
    const char *what;
    bool pillow;
    const char *command; // %IN%: a TGA file, %OUT%: what the tool decodes
    bool ppm;
};

const Decoder decoders[] = {
    {"GraphicsMagick", false, "gm convert %IN% -depth 8 rgb:%OUT%", false},
    {"netpbm", false, "tgatoppm %IN% > %OUT% 2>/dev/null", true},
    {"Pillow", true, "%IN% %OUT%", false},
};

#define REQUIRE_DECODERS()                                                               \
    do {                                                                                 \
        REQUIRE_TOOL("gm");                                                              \
        REQUIRE_TOOL("tgatoppm");                                                        \
        REQUIRE_PILLOW();                                                                \
    } while (0)

Bytes decode_with(const Decoder &d, const std::string &file, const TempDir &dir)
{
    const std::string out = dir.file("decoded");
    const std::string command =
        d.pillow ? pillow(dir, "decode.py", PILLOW_DECODE, d.command) : std::string(d.command);
    EXPECT_TRUE(shell_ok(fill_command(command, file, out)));
    const Bytes data = read_file(out);
    return d.ppm ? ppm_rgb(data) : data;
}

std::string encode_command(bool with_pillow, const char *command, const TempDir &dir)
{
    return with_pillow ? pillow(dir, "encode.py", PILLOW_ENCODE, command) : std::string(command);
}

struct WrittenBy {
    const char *what;
    const char *tool;
    bool pillow;
    const char *command; // %IN%: a PPM file, %OUT%: the TGA file
    bool has_id; // netpbm stores the input's name as the image ID
    bool top_first;
};

const WrittenBy written_by[] = {
    {"GraphicsMagick", "gm", false, "gm convert %IN% %OUT%", false, false},
    {"netpbm ppmtotga", "ppmtotga", false, "ppmtotga -rgb -norle %IN% > %OUT% 2>/dev/null", true, false},
    {"netpbm pamtotga", "pamtotga", false, "pamtotga -rgb -norle %IN% > %OUT% 2>/dev/null", true, false},
    {"Pillow, bottom row first", PYTHON, true, "%IN% %OUT% '{}' RGB", false, false},
    {"Pillow, top row first", PYTHON, true, "%IN% %OUT% '{\"orientation\": 1}' RGB", false, true},
};

// Loads a file and checks it against every reference decoder.
void expect_loads_as_decoded(const std::string &file, const Bytes &expected, const TempDir &dir)
{
    for (const Decoder &d : decoders) {
        SCOPED_TRACE(d.what);
        EXPECT_EQ(decode_with(d, file, dir), expected) << "the reference decoders disagree";
    }
    ScopedImage img;
    ASSERT_TRUE(load_tga(file.c_str(), *img));
    EXPECT_EQ(img->type, IMG_RGB);
    EXPECT_EQ(img->width, W);
    EXPECT_EQ(img->height, H);
    EXPECT_EQ(rgb_of(*img), expected);
}

TEST(TgaInterop, FilesFromOtherProgramsLoadAsTheyDecode)
{
    REQUIRE_DECODERS();
    for (const WrittenBy &c : written_by) {
        SCOPED_TRACE(c.what);
        REQUIRE_TOOL(c.tool);
        TempDir dir;
        const std::string ppm = dir.file("in.ppm");
        const Bytes original = write_picture_ppm(ppm, 7);
        const std::string tga = dir.file("in.tga");
        ASSERT_TRUE(shell_ok(fill_command(encode_command(c.pillow, c.command, dir), ppm, tga)));

        Bytes file = read_file(tga);
        ASSERT_GE(file.size(), 18u);
        ASSERT_EQ(file[0] != 0, c.has_id) << "not the variant meant";
        ASSERT_EQ(file[2], 2) << "not the variant meant";
        ASSERT_EQ(file[16], 24) << "not the variant meant";
        ASSERT_EQ((file[17] & 0x20) != 0, c.top_first) << "not the variant meant";
        expect_loads_as_decoded(tga, original, dir);

        // The same picture with its rows the other way round and the origin
        // bit flipped.
        const size_t start = 18 + file[0];
        const Bytes pixels(file.begin() + long(start), file.begin() + long(start + 3 * W * H));
        const Bytes flipped_rows = upside_down(pixels, W, H);
        std::copy(flipped_rows.begin(), flipped_rows.end(), file.begin() + long(start));
        file[17] ^= 0x20;
        const std::string flipped = dir.file("flipped.tga");
        write_file(flipped, file);
        SCOPED_TRACE("rows and origin bit flipped");
        expect_loads_as_decoded(flipped, original, dir);
    }
}

TEST(TgaInterop, ImageMagickFilesLoadAsTheOtherToolsDecodeThem)
{
    REQUIRE_DECODERS();
    REQUIRE_TOOL("/usr/bin/convert");
    TempDir dir;
    const std::string ppm = dir.file("in.ppm");
    const Bytes original = write_picture_ppm(ppm, 8);
    const std::string tga = dir.file("magick.tga");
    ASSERT_TRUE(shell_ok(fill_command("/usr/bin/convert %IN% %OUT%", ppm, tga)));
    const Bytes file = read_file(tga);
    ASSERT_GE(file.size(), 18u);
    ASSERT_EQ(file[2], 2);
    ASSERT_EQ(file[16], 24);
    // ImageMagick 6.9 stores the top row first and says bottom first: the
    // tools that follow the header show the picture upside down, and so
    // does this reader. Their decode is the reference, whichever way up.
    const Bytes expected = decode_with(decoders[0], tga, dir);
    EXPECT_TRUE(expected == original || expected == upside_down(original, W, H))
        << "the file does not hold the picture";
    expect_loads_as_decoded(tga, expected, dir);
}

// Run-length coded, 32-bit, colour-mapped and grey files of other programs
// load to what GraphicsMagick and Pillow decode, in the type of their kind.
TEST(TgaInterop, OtherVariantsFromOtherProgramsLoadAsTheyDecode)
{
    REQUIRE_TOOL("/usr/bin/convert");
    REQUIRE_TOOL("gm");
    REQUIRE_TOOL("ppmtotga");
    REQUIRE_PILLOW();
    struct Case {
        const char *what;
        bool pillow;
        const char *command;
        int image_type;
        int depth;
        int type; // of the picture loaded
    };
    const Case cases[] = {
        {"netpbm RLE", false, "ppmtotga -rgb %IN% > %OUT% 2>/dev/null", 10, 24, IMG_RGB},
        {"Pillow RLE", true, "%IN% %OUT% '{\"compression\": \"tga_rle\"}' RGB", 10, 24, IMG_RGB},
        {"Pillow 32 bits", true, "%IN% %OUT% '{}' RGBA", 2, 32, IMG_RGB},
        {"ImageMagick colour-mapped", false, "/usr/bin/convert %IN% -type palette %OUT%", 1, 8, IMG_PAL},
        {"GraphicsMagick grey", false, "gm convert %IN% -type Grayscale %OUT%", 3, 8, IMG_GRAY},
    };
    TempDir dir;
    const std::string ppm = dir.file("in.ppm");
    write_picture_ppm(ppm, 9);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tga = dir.file("variant.tga");
        ASSERT_TRUE(shell_ok(fill_command(encode_command(c.pillow, c.command, dir), ppm, tga)));
        const Bytes file = read_file(tga);
        ASSERT_GE(file.size(), 18u);
        ASSERT_EQ(file[2], c.image_type) << "not the variant meant";
        ASSERT_EQ(file[16], c.depth) << "not the variant meant";
        ScopedImage img;
        ASSERT_TRUE(load_tga(tga.c_str(), *img));
        EXPECT_EQ(img->type, c.type);
        EXPECT_EQ(img->width, W);
        EXPECT_EQ(img->height, H);
        const Bytes ours = rgb_of(*img);
        EXPECT_EQ(ours, decode_with(decoders[0], tga, dir)) << "against GraphicsMagick";
        EXPECT_EQ(ours, decode_with(decoders[2], tga, dir)) << "against Pillow";
    }
}

TEST(TgaInterop, OurFilesDecodeToThePixelsWritten)
{
    REQUIRE_DECODERS();
    for (int type : {IMG_RGB, IMG_PAL, IMG_GRAY}) {
        SCOPED_TRACE(type == IMG_RGB ? "true colour" : type == IMG_PAL ? "palette" : "grey");
        ScopedImage img;
        make_pattern(*img, W, H, type, 10);
        TempDir dir;
        const std::string name = dir.file("ours.tga");
        ASSERT_TRUE(save_tga(name.c_str(), *img));
        const Bytes expected = rgb_of(*img);
        for (const Decoder &d : decoders) {
            SCOPED_TRACE(d.what);
            EXPECT_EQ(decode_with(d, name, dir), expected);
        }
    }
}

} // namespace
