// PCX files exchanged with ImageMagick and GraphicsMagick.
#include "formats/pcx.h"

#include "resample/quantize.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The PCX reader's picture, loaded whole.
int load_pcx(const char *name, PlanarImage &img) { return read_whole(read_pcx, name, img); }

const char *const IM = "/usr/bin/convert";

// The colours of a decoded file as the tool sees them, 8 bits a component.
Bytes tool_colours(const std::string &decoder, const std::string &file, const TempDir &dir)
{
    const std::string out = dir.file("decoded.rgb");
    RunResult r = run_shell(decoder + " " + shell_quote(file) + " -depth 8 rgb:" + shell_quote(out));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Bytes colours = read_file(out);
    run_shell("rm -f " + shell_quote(out));
    return colours;
}

// The colours a palette picture shows, pixel by pixel.
Bytes palette_colours(const PlanarImage &img)
{
    Bytes out;
    for (int i = 0; i < img.width * img.height; ++i)
        for (int c = 0; c < 3; ++c)
            out.push_back(img.palette[3 * img.plane0[i] + c]);
    return out;
}

// The colours this program means a picture to have once written as PCX:
// palette entries, grey levels, or the entries the quantizer gives.
Bytes intended_colours(const PlanarImage &img)
{
    if (img.type == IMG_PAL)
        return palette_colours(img);
    if (img.type == IMG_GRAY) {
        Bytes out;
        for (int i = 0; i < img.width * img.height; ++i)
            out.insert(out.end(), 3, img.plane0[i]);
        return out;
    }
    ScopedImage reduced;
    int ok = quantize_popularity(*reduced, img, 256, 0);
    EXPECT_TRUE(ok);
    return ok ? palette_colours(*reduced) : Bytes();
}

struct ToolFile {
    std::string command; // writes the file named by the argument added to it
    int width, height;
};

void check_tool_files(const std::vector<ToolFile> &files)
{
    TempDir dir;
    for (const ToolFile &t : files) {
        SCOPED_TRACE(t.command);
        const std::string name = dir.file("tool.pcx");
        RunResult r = run_shell(t.command + " " + shell_quote(name));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Bytes file = read_file(name);
        // Only 8-bit one-plane files are this program's; make sure the tool
        // still writes those for the command.
        ASSERT_GE(file.size(), 128u + 769u);
        ASSERT_EQ(file[3], 8);
        ASSERT_EQ(file[65], 1);

        ScopedImage img;
        ASSERT_TRUE(load_pcx(name.c_str(), *img));
        EXPECT_EQ(img->type, IMG_PAL);
        EXPECT_EQ(img->width, t.width);
        EXPECT_EQ(img->height, t.height);
        const Bytes ours = palette_colours(*img);
        EXPECT_EQ(ours, tool_colours(IM, name, dir)) << "against ImageMagick";
        if (have_tool("gm")) {
            EXPECT_EQ(ours, tool_colours("gm convert", name, dir)) << "against GraphicsMagick";
        }
    }
}

TEST(PcxInterop, ReadsImageMagickFiles)
{
    REQUIRE_TOOL(IM);
    const std::string im = IM;
    check_tool_files({
        {im + " rose: -crop 37x23+0+0 +repage -colors 200 -type palette", 37, 23},
        {im + " rose: -colors 256", 70, 46},
        {im + " -size 150x10 gradient:red-blue -colors 200 -type palette", 150, 10},
        {im + " rose: -resize 255x3! -colors 256 -type palette", 255, 3},
        {im + " rose: -crop 1x46+10+0 +repage -colors 50 -type palette", 1, 46},
        {im + " -size 1x1 xc:orange -type palette", 1, 1},
    });
}

TEST(PcxInterop, ReadsGraphicsMagickFiles)
{
    REQUIRE_TOOL(IM);
    REQUIRE_TOOL("gm");
    check_tool_files({
        {"gm convert rose: -crop 37x23+0+0 +repage -colors 200 -type palette", 37, 23},
        {"gm convert -size 150x10 gradient:red-blue -colors 200 -type palette", 150, 10},
        {"gm convert rose: -resize 255x3! -colors 256", 255, 3},
        {"gm convert rose: -colorspace gray -colors 100", 70, 46},
        {"gm convert rose: -crop 1x46+10+0 +repage -colors 50 -type palette", 1, 46},
        {"gm convert -size 1x1 xc:orange", 1, 1},
    });
}

// ImageMagick writes pictures of few colours or grey ones as 24-bit files of
// three planes; they load as true colour, as ImageMagick decodes them.
TEST(PcxInterop, ReadsThreePlaneFiles)
{
    REQUIRE_TOOL(IM);
    TempDir dir;
    const std::string name = dir.file("rgb.pcx");
    RunResult r = run_shell(std::string(IM) + " rose: " + shell_quote(name));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes file = read_file(name);
    ASSERT_GE(file.size(), 66u);
    ASSERT_EQ(file[65], 3);
    ScopedImage img;
    ASSERT_TRUE(load_pcx(name.c_str(), *img));
    EXPECT_EQ(img->type, IMG_RGB);
    EXPECT_EQ(rgb_of(*img), tool_colours(IM, name, dir));
}

// A grey picture with long runs, values of 192 and more, and rows that end
// on a run, so that counts of 63, joined padding and forced count bytes all
// reach the tools.
void make_runs(PlanarImage &img, int width, int height)
{
    ASSERT_TRUE(alloc_image(img, width, height, IMG_GRAY));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.plane0[y * width + x] = uint8_t(x < width / 2 ? 180 + y * 7 : 255 - (x / 70));
    img.valid = YES;
}

TEST(PcxInterop, ToolsDecodeWhatWeWrite)
{
    REQUIRE_TOOL(IM);
    REQUIRE_TOOL("gm");
    struct Picture {
        const char *name;
        int type;
        int width, height;
        bool runs;
    };
    const Picture pictures[] = {
        {"palette 37 x 23", IMG_PAL, 37, 23, false},
        {"palette 1 x 1", IMG_PAL, 1, 1, false},
        {"palette 38 x 5", IMG_PAL, 38, 5, false},
        {"palette 39 x 4", IMG_PAL, 39, 4, false},
        {"palette 40 x 3", IMG_PAL, 40, 3, false},
        {"grey 37 x 23", IMG_GRAY, 37, 23, false},
        {"grey runs 301 x 9", IMG_GRAY, 301, 9, true},
        {"grey runs 126 x 4", IMG_GRAY, 126, 4, true},
        {"true colour 37 x 23", IMG_RGB, 37, 23, false},
        {"true colour 641 x 99", IMG_RGB, 641, 99, false},
    };
    TempDir dir;
    for (const Picture &p : pictures) {
        SCOPED_TRACE(p.name);
        ScopedImage img;
        if (p.runs)
            make_runs(*img, p.width, p.height);
        else
            make_pattern(*img, p.width, p.height, p.type, unsigned(p.width + p.height));
        const std::string name = dir.file("ours.pcx");
        ASSERT_TRUE(save_pcx(name.c_str(), *img));
        const Bytes expected = intended_colours(*img);
        ASSERT_EQ(expected.size(), size_t(3 * p.width * p.height));
        EXPECT_EQ(tool_colours(IM, name, dir), expected) << "ImageMagick";
        EXPECT_EQ(tool_colours("gm convert", name, dir), expected) << "GraphicsMagick";
    }
}

} // namespace
