// GIF files exchanged with Pillow and ImageMagick: files they write load to
// Pillow's first frame, pixel for pixel (transparency included), and the
// files this program writes decode in both to what it meant to write.
#include "formats/gif.h"

#include <cstdio>

#include "formats/formats.h"
#include "kept_picture.h"
#include "resample/quantize.h"
#include "test_support.h"

namespace {

const char *const PYTHON = "/usr/bin/python3"; // the one with Pillow
const char *const IM = "/usr/bin/convert";
const std::string REFERENCE = std::string(QUORVEL_SOURCE_DIR) + "/tests/interop/gif_reference.py";

struct Rgba {
    int width = 0, height = 0;
    Bytes pixels; // red, green, blue, alpha
};

Rgba pillow_first_frame(const std::string &file, const TempDir &dir)
{
    Rgba ref;
    const std::string out = dir.file("pillow.rgba");
    RunResult r = run_shell(std::string(PYTHON) + " " + shell_quote(REFERENCE) + " " + shell_quote(file) + " " +
                            shell_quote(out));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Bytes data = read_file(out);
    const auto nl = std::find(data.begin(), data.end(), uint8_t('\n'));
    if (nl == data.end() || sscanf(std::string(data.begin(), nl).c_str(), "%d %d", &ref.width, &ref.height) != 2)
        return ref;
    ref.pixels.assign(nl + 1, data.end());
    return ref;
}

// The picture as Pillow's RGBA would show it: colours divided back by an
// alpha of 0 or 255, so transparent pixels' colours do not count.
Bytes rgba_of(const PlanarImage &img)
{
    const Bytes rgb = rgb_of(img);
    Bytes out;
    for (size_t i = 0; i < size_t(img.width) * size_t(img.height); ++i) {
        const uint8_t a = img.alpha ? img.alpha[i] : 255;
        for (int c = 0; c < 3; ++c)
            out.push_back(a ? rgb[3 * i + size_t(c)] : 0);
        out.push_back(a);
    }
    return out;
}

Bytes without_hidden_colours(Bytes rgba)
{
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i + 3] == 0)
            rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
    return rgba;
}

struct ToolFile {
    const char *what;
    std::string command; // writes the file named by the argument added to it
    int type;            // the record's type this program gives
};

TEST(GifInterop, ToolFilesLoadToPillowsFirstFrame)
{
    REQUIRE_TOOL(PYTHON);
    REQUIRE_TOOL(IM);
    const std::string im = IM;
    const std::string pillow = std::string(PYTHON) + " -c 'import sys\nfrom PIL import Image\n";
    const std::string crafted = std::string(PYTHON) + " -c 'import sys\nsys.path.insert(0, \"" + QUORVEL_SOURCE_DIR +
                                "/tests/fuzz\")\nimport make_bad_gif_pnm as m\n";
    const std::string write = "\nopen(sys.argv[1], \"wb\").write(d)' ";
    const std::vector<ToolFile> files = {
        {"ImageMagick, global palette", im + " -size 37x23 gradient:red-blue -colors 50", IMG_PAL},
        {"ImageMagick, interlaced", im + " -seed 3 -size 29x31 plasma:fractal -colors 200 -interlace GIF", IMG_PAL},
        {"ImageMagick, grey", im + " -size 17x9 gradient:black-white -colorspace Gray -colors 9", IMG_PAL},
        {"ImageMagick, transparent parts",
         im + " -size 21x13 xc:none -fill red -draw \"rectangle 2,2 10,7\" -fill blue -draw \"rectangle 12,3 19,11\"",
         IMG_RGB},
        {"ImageMagick, a frame inside a larger screen",
         im + " -size 10x8 gradient:green-yellow -colors 16 -repage 30x20+5+7", IMG_PAL},
        {"ImageMagick, transparent frame inside a larger screen",
         im + " -size 10x8 xc:none -fill red -draw \"rectangle 1,1 5,5\" -repage 30x20+5+7", IMG_RGB},
        {"ImageMagick, animation: the first frame",
         im + " -delay 10 -size 12x10 xc:orange xc:navy -loop 0", IMG_PAL},
        {"Pillow, palette with a transparent index",
         pillow + "im = Image.new(\"P\", (19, 7)); im.putpalette(bytes(range(256)) * 3)\n"
                  "im.putdata([(x * 7 + x // 19) % 40 for x in range(19 * 7)]); im.save(sys.argv[1], transparency=3)' ",
         IMG_RGB},
        {"Pillow, interlaced, local colour map",
         pillow + "a = Image.new(\"RGB\", (23, 17), (200, 10, 10)); b = Image.radial_gradient(\"L\").resize((23, 17)).convert(\"RGB\")\n"
                  "b.save(sys.argv[1], save_all=True, append_images=[a], interlace=True)' ",
         IMG_PAL},
        {"Pillow, grey", pillow + "Image.linear_gradient(\"L\").resize((31, 5)).save(sys.argv[1])' ", IMG_PAL},
        // Crafted with the bad-file generator's GIF writer: frames reaching
        // past the logical screen, which widen the picture.
        {"a frame past the screen",
         crafted + "d = m.gif(10, 10, [(5, 5, 10, 10, m.lzw([i * 3 % 256 for i in range(100)]), None)])" + write, IMG_PAL},
        {"a transparent frame past the screen",
         crafted + "d = m.gif(10, 10, [(5, 5, 10, 10, m.lzw([i * 3 % 256 for i in range(100)]), 3)])" + write, IMG_RGB},
        {"no colour map: indexes as grey",
         crafted + "g = m.gif(6, 4, [(0, 0, 6, 4, m.lzw(list(range(0, 240, 10))), None)])\n"
                   "d = g[:10] + bytes([0x77]) + g[11:13] + g[13 + 768:]" + write, IMG_GRAY},
    };
    TempDir dir;
    for (const ToolFile &t : files) {
        SCOPED_TRACE(t.what);
        const std::string name = dir.file("tool.gif");
        RunResult r = run_shell(t.command + " " + shell_quote(name));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ScopedImage img;
        ASSERT_TRUE(load_image(name, *img, 0, 0));
        const Rgba ref = pillow_first_frame(name, dir);
        EXPECT_EQ(img->type, t.type);
        ASSERT_EQ(img->width, ref.width);
        ASSERT_EQ(img->height, ref.height);
        EXPECT_EQ(rgba_of(*img), without_hidden_colours(ref.pixels));
        // The rows reach a sink top first, each once, and make the record.
        KeptPicture kept;
        ASSERT_TRUE(load_picture(name, kept, 0, 0));
        for (size_t i = 1; i < kept.rows.size(); ++i)
            EXPECT_LT(kept.rows[i - 1].y, kept.rows[i].y);
        EXPECT_EQ(rgba_of(kept.img), rgba_of(*img));
    }
}

// The colours the program means a picture to have once written as GIF:
// palette entries, grey levels, or the entries the quantizer gives (255 of
// them and a transparent one for a picture with alpha, whose colours here
// are opaque or transparent black, so not to be divided by their alpha).
Bytes intended_rgba(const PlanarImage &img)
{
    if (img.type != IMG_RGB)
        return rgba_of(img);
    ScopedImage reduced;
    EXPECT_TRUE(quantize_popularity(*reduced, img, img.alpha ? 255 : 256, 0));
    Bytes out = rgba_of(*reduced);
    if (img.alpha)
        for (size_t i = 0; i < size_t(img.width) * size_t(img.height); ++i)
            out[4 * i + 3] = img.alpha[i];
    return without_hidden_colours(out);
}

TEST(GifInterop, WrittenFilesDecodeInPillowAndImageMagick)
{
    REQUIRE_TOOL(PYTHON);
    REQUIRE_TOOL(IM);
    TempDir dir;
    ScopedImage pal, grey, rgb, clear;
    make_pattern(*pal, 33, 17, IMG_PAL, 5);
    make_pattern(*grey, 21, 9, IMG_GRAY, 6);
    make_pattern(*rgb, 40, 30, IMG_RGB, 7);
    // Transparent and opaque halves: what a transparent picture written
    // unchanged holds.
    make_pattern(*clear, 16, 8, IMG_RGB, 8);
    ASSERT_TRUE(alloc_alpha(*clear));
    for (int i = 0; i < 16 * 8; ++i) {
        const bool shown = (i % 16) < 8;
        clear->alpha[i] = shown ? 255 : 0;
        if (!shown)
            clear->plane0[i] = clear->plane1[i] = clear->plane2[i] = 0;
    }
    const PlanarImage *pictures[] = {&*pal, &*grey, &*rgb, &*clear};
    for (const PlanarImage *img : pictures) {
        SCOPED_TRACE(img->type);
        const std::string name = dir.file("ours.gif");
        ASSERT_TRUE(save_image(name, *img));
        const Bytes meant = intended_rgba(*img);
        const Rgba ref = pillow_first_frame(name, dir);
        ASSERT_EQ(ref.width, img->width);
        ASSERT_EQ(ref.height, img->height);
        EXPECT_EQ(without_hidden_colours(ref.pixels), meant) << "against Pillow";
        const std::string out = dir.file("im.rgba");
        RunResult r = run_shell(std::string(IM) + " " + shell_quote(name) + " -depth 8 rgba:" + shell_quote(out));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(without_hidden_colours(read_file(out)), meant) << "against ImageMagick";
        ScopedImage back;
        ASSERT_TRUE(load_image(name, *back, 0, 0));
        EXPECT_EQ(rgba_of(*back), meant) << "read back";
    }
}

} // namespace
