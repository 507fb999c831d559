// PNG files from and for other programs: files ImageMagick, GraphicsMagick
// and Pillow write (every colour type they make, 16-bit, interlaced) load
// with the pixels they were made from; every file this program writes
// decodes in all three to exactly its pixels, and pngcheck passes it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/formats.h"
#include "formats/png.h"
#include "test_support.h"

namespace {

const char *const PYTHON = "/usr/bin/python3"; // the one with Pillow
constexpr int W = 37, H = 23;

#define REQUIRE_PNG_TOOLS()                                                              \
    do {                                                                                 \
        REQUIRE_TOOL("/usr/bin/convert");                                                \
        REQUIRE_TOOL("gm");                                                              \
        REQUIRE_TOOL(PYTHON);                                                            \
        REQUIRE_TOOL("pngcheck");                                                        \
    } while (0)

// The straight colours of a test picture, interleaved: RGBA with every alpha
// (fully transparent and fully opaque among them), RGB, or grey.
Bytes samples(int channels)
{
    Bytes b;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int v[4] = {(x * 7 + y * 3) & 255, (200 - x * 5 + y) & 255, (x * y) & 255,
                              x < 3 ? 0 : x > 33 ? 255 : (x * 31 + y * 17) & 255};
            if (channels == 1)
                b.push_back(uint8_t(v[0]));
            else
                for (int c = 0; c < channels; ++c)
                    b.push_back(uint8_t(v[c]));
        }
    return b;
}

// A picture of 48 colours, for the palette files.
Bytes few_colours()
{
    Bytes b;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b.insert(b.end(), {uint8_t(x / 5 * 30), uint8_t(y / 4 * 40), uint8_t(((x / 5) ^ (y / 4)) * 20)});
    return b;
}

// What the reader makes of RGBA samples: premultiplied colours, then alpha.
Bytes premultiplied_planes(const Bytes &rgba)
{
    Bytes out;
    for (int c = 0; c < 4; ++c)
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const int a = rgba[i + 3];
            out.push_back(c == 3 ? uint8_t(a) : uint8_t((rgba[i + size_t(c)] * a + 127) / 255));
        }
    return out;
}

Bytes planes_with_alpha(const PlanarImage &img)
{
    Bytes out;
    for (int p = 0; p < 3; ++p) {
        const Bytes plane = plane_bytes(img, p);
        out.insert(out.end(), plane.begin(), plane.end());
    }
    if (img.alpha)
        out.insert(out.end(), img.alpha, img.alpha + size_t(img.width) * img.height);
    return out;
}

const char *const PILLOW_ENCODE =
    "import sys\nfrom PIL import Image\n"
    "mode, w, h = sys.argv[3], int(sys.argv[4]), int(sys.argv[5])\n"
    "src = {'RGBA': 'RGBA', 'RGB': 'RGB', 'L': 'L', 'LA': 'RGBA', 'P': 'RGB', 'I;16': 'L'}[mode]\n"
    "im = Image.frombytes(src, (w, h), open(sys.argv[1], 'rb').read())\n"
    "if mode == 'LA': im = im.convert('LA')\n"
    "if mode == 'P': im = im.quantize(256)\n"
    "if mode == 'I;16': im = im.point(lambda v: v * 257, 'I').convert('I;16')\n"
    "im.save(sys.argv[2], optimize=False)\n";

const char *const PILLOW_DECODE =
    "import sys\nfrom PIL import Image\n"
    "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert(sys.argv[3]).tobytes())\n";

class PngInterop : public testing::Test {
protected:
    TempDir dir;

    std::string script(const char *name, const char *text)
    {
        const std::string path = dir.file(name);
        write_file(path, Bytes(text, text + std::string(text).size()));
        return std::string(PYTHON) + " " + shell_quote(path);
    }

    ScopedImage *load(const std::string &path, ScopedImage &img)
    {
        EXPECT_TRUE(load_image(path.c_str(), *img, 0, 0)) << path;
        return &img;
    }
};

// Each tool writes the same samples in the PNG variants it makes; the
// reader must give them back: exact grey and RGB, palette colours, high
// bytes of 16-bit samples, premultiplied colours and alpha.
TEST_F(PngInterop, FilesFromOtherProgramsLoadWithTheirPixels)
{
    REQUIRE_PNG_TOOLS();
    const Bytes rgba = samples(4), rgb = samples(3), grey = samples(1);
    write_file(dir.file("in.rgba"), rgba);
    write_file(dir.file("in.rgb"), rgb);
    write_file(dir.file("in.gray"), grey);
    const Bytes few = few_colours();
    write_file(dir.file("in.few"), few);
    const std::string pillow = script("encode.py", PILLOW_ENCODE);
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    const std::string wh = std::to_string(W) + " " + std::to_string(H);

    enum Want { RGB, GREY, RGBA, PALETTE };
    struct Case {
        const char *what;
        std::string command; // writes out.png
        Want want;
        int colour_type;     // as written, checked to be sure of the variant
        int depth;
        bool interlaced;
    };
    const std::string im = "/usr/bin/convert -size " + size + " -depth 8 ";
    const std::string gm = "gm convert -size " + size + " -depth 8 ";
    const std::vector<Case> cases = {
        {"ImageMagick RGB", im + "rgb:%IN%rgb PNG24:%OUT%", RGB, 2, 8, false},
        {"ImageMagick RGB 16-bit", im + "rgb:%IN%rgb -depth 16 PNG48:%OUT%", RGB, 2, 16, false},
        {"ImageMagick RGB interlaced", im + "rgb:%IN%rgb -interlace PNG PNG24:%OUT%", RGB, 2, 8, true},
        {"ImageMagick RGBA", im + "rgba:%IN%rgba PNG32:%OUT%", RGBA, 6, 8, false},
        {"ImageMagick RGBA 16-bit", im + "rgba:%IN%rgba -depth 16 PNG64:%OUT%", RGBA, 6, 16, false},
        {"ImageMagick grey", im + "gray:%IN%gray -define png:color-type=0 %OUT%", GREY, 0, 8, false},
        {"ImageMagick palette", im + "rgb:%IN%few PNG8:%OUT%", PALETTE, 3, 8, false},
        {"ImageMagick RGBA interlaced", im + "rgba:%IN%rgba -interlace PNG PNG32:%OUT%", RGBA, 6, 8, true},
        {"ImageMagick palette interlaced", im + "rgb:%IN%few -interlace PNG PNG8:%OUT%", PALETTE, 3, 8, true},
        {"GraphicsMagick RGB", gm + "rgb:%IN%rgb -type TrueColor %OUT%", RGB, 2, 8, false},
        {"GraphicsMagick RGBA", gm + "rgba:%IN%rgba -type TrueColorMatte %OUT%", RGBA, 6, 8, false},
        {"GraphicsMagick grey 16-bit", gm + "gray:%IN%gray -depth 16 %OUT%", GREY, 0, 16, false},
        {"GraphicsMagick palette", gm + "rgb:%IN%few -type Palette %OUT%", PALETTE, 3, 8, false},
        {"Pillow RGB", pillow + " %IN%rgb %OUT% RGB " + wh, RGB, 2, 8, false},
        {"Pillow RGBA", pillow + " %IN%rgba %OUT% RGBA " + wh, RGBA, 6, 8, false},
        {"Pillow grey", pillow + " %IN%gray %OUT% L " + wh, GREY, 0, 8, false},
        {"Pillow grey 16-bit", pillow + " %IN%gray %OUT% 'I;16' " + wh, GREY, 0, 16, false},
        {"Pillow grey + alpha", pillow + " %IN%rgba %OUT% LA " + wh, RGBA, 4, 8, false},
        {"Pillow palette", pillow + " %IN%few %OUT% P " + wh, PALETTE, 3, 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out.png");
        // fill_command quotes its names; the extensions follow the quote.
        ASSERT_TRUE(shell_ok(fill_command(c.command, dir.file("in."), out).c_str()));
        const Bytes file = read_file(out);
        ASSERT_GT(file.size(), 33u);
        EXPECT_EQ(file[25], c.colour_type);
        EXPECT_EQ(file[24], c.depth);
        EXPECT_EQ(file[28] != 0, c.interlaced);
        ScopedImage img;
        ASSERT_TRUE(load_image(out.c_str(), *img, 0, 0));
        ASSERT_EQ(img->width, W);
        ASSERT_EQ(img->height, H);
        switch (c.want) {
        case RGB:
            EXPECT_EQ(img->type, IMG_RGB);
            EXPECT_EQ(img->alpha, nullptr);
            EXPECT_TRUE(interleaved(*img) == rgb);
            break;
        case GREY:
            EXPECT_EQ(img->type, IMG_GRAY);
            EXPECT_TRUE(plane_bytes(*img, 0) == grey);
            break;
        case PALETTE:
            EXPECT_EQ(img->type, IMG_PAL);
            EXPECT_TRUE(rgb_of(*img) == few);
            break;
        case RGBA: {
            EXPECT_EQ(img->type, IMG_RGB);
            Bytes want = rgba;
            if (c.colour_type == 4) // grey + alpha: Pillow's grey of the colours
                for (size_t i = 0; i < want.size(); i += 4)
                    want[i] = want[i + 1] = want[i + 2] =
                        uint8_t((want[i] * 19595 + want[i + 1] * 38470 + want[i + 2] * 7471 + 0x8000) >> 16);
            EXPECT_TRUE(planes_with_alpha(*img) == premultiplied_planes(want));
            break;
        }
        }
    }
}

// What the writer makes decodes in every tool to the record's pixels:
// straight colours that premultiply back to the planes, and the alpha.
TEST_F(PngInterop, WrittenFilesDecodeToOurPixelsEverywhere)
{
    REQUIRE_PNG_TOOLS();
    const std::string pillow = script("decode.py", PILLOW_DECODE);
    struct Decoder {
        const char *what;
        const char *rgba; // %IN%: our PNG, %OUT%: 8-bit RGBA samples
    };
    const std::vector<Decoder> decoders = {
        {"ImageMagick", "/usr/bin/convert %IN% -depth 8 rgba:%OUT%"},
        {"GraphicsMagick", "gm convert %IN% -depth 8 rgba:%OUT%"},
        {"Pillow", "PILLOW %IN% %OUT% RGBA"},
    };

    std::vector<std::pair<const char *, int>> kinds = {{"rgb", IMG_RGB}, {"grey", IMG_GRAY}, {"palette", IMG_PAL},
                                                        {"rgba", IMG_RGB}};
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.first);
        ScopedImage img;
        make_pattern(*img, W, H, kind.second, 7);
        if (std::string(kind.first) == "rgba") {
            ASSERT_TRUE(alloc_alpha(*img));
            const Bytes rgba = samples(4);
            for (size_t i = 0; i < size_t(W) * H; ++i) {
                img->alpha[i] = rgba[4 * i + 3];
                for (uint8_t *p : {img->plane0, img->plane1, img->plane2})
                    p[i] = uint8_t((p[i] * img->alpha[i] + 127) / 255);
            }
        }
        const std::string file = dir.file(std::string(kind.first) + ".png");
        ASSERT_TRUE(save_png(file.c_str(), *img));
        EXPECT_TRUE(shell_ok("pngcheck -q " + shell_quote(file)));

        // Our pixels as RGBA: the straight colours of a transparent picture
        // are checked through premultiplication, the only thing they mean.
        const Bytes rgb = rgb_of(*img);
        for (const Decoder &d : decoders) {
            SCOPED_TRACE(d.what);
            std::string command = d.rgba;
            if (command.rfind("PILLOW", 0) == 0)
                command = pillow + command.substr(6);
            const std::string out = dir.file("decoded");
            ASSERT_TRUE(shell_ok(fill_command(command, file, out)));
            const Bytes got = read_file(out);
            ASSERT_EQ(got.size(), size_t(W) * H * 4);
            int bad = 0;
            for (size_t i = 0; i < size_t(W) * H; ++i) {
                const int a = img->alpha ? img->alpha[i] : 255;
                if (got[4 * i + 3] != a)
                    ++bad;
                for (int c = 0; c < 3; ++c)
                    if ((got[4 * i + size_t(c)] * a + 127) / 255 != rgb[3 * i + size_t(c)])
                        ++bad;
            }
            EXPECT_EQ(bad, 0);
        }
    }
}

} // namespace
