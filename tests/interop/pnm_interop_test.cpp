// Netpbm files exchanged with netpbm, ImageMagick and Pillow: files they
// write load to the picture they were made from (the 8-bit source; 16-bit
// copies by their high byte, which is the source's level), those of other
// maxvals to netpbm's own scaling (pamdepth 255), and the program's PGM, PPM
// and PAM files read back in those tools to what it wrote. (Pillow reads no
// PAM.)
#include "formats/pnm.h"

#include <cstdio>

#include "formats/formats.h"
#include "test_support.h"

namespace {

// Each test drives command-line tools through the shell inside a temporary folder and compares
// pixels as interleaved 8-bit RGB, so grey, bitmap and palette pictures meet colour ones on equal
// terms. netpbm_rgb supplies netpbm's view of a file, both to build the expected sources and to
// judge the program's own output. Reading is checked first for opaque files, then for stacked
// colour and alpha planes, and last come files the program writes. The tools must run before the
// loads, since each load reads a file that a command has just made.
const char *const PYTHON = "/usr/bin/python3";
const char *const IM = "/usr/bin/convert";

// The colours of a file as netpbm reads it: raw 8-bit PPM through ppmtoppm
// after pamdepth 255 (netpbm's own scaling of other maxvals).
Bytes netpbm_rgb(const std::string &file, const TempDir &dir, int &width, int &height)
{
    // The name is reused by each call; that is harmless because the pixels are read into memory
    // before returning.
    const std::string out = dir.file("netpbm.ppm");
    // A pipeline's exit status is that of its last command, so a failing pamdepth shows only
    // through what ppmtoppm makes of its output.
    RunResult r = run_shell("pamdepth 255 " + shell_quote(file) + " 2>/dev/null | ppmtoppm > " + shell_quote(out));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Bytes ppm = read_file(out);
    int maxval = 0, consumed = 0;
    // %n stores how many characters were read but is not counted in the result, hence 3 and not 4.
    // A header that does not parse gives an empty result.
    if (sscanf(reinterpret_cast<const char *>(ppm.data()), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3)
        return {};
    // One whitespace byte separates the maxval from the samples. For "P6", "37 19" and "255" on
    // lines of their own, consumed is 12 and the samples start at byte 13.
    return Bytes(ppm.begin() + consumed + 1, ppm.end());
}

// The source is borrowed, so the picture it points to must outlive the list.
struct ToolFile {
    const char *what;
    std::string command; // writes the file named by the argument added to it
    int type;
    const PlanarImage *source; // the picture it holds exactly; null: as netpbm scales it to 255
};

TEST(PnmInterop, ToolFilesLoadToTheirSource)
{
    // pamtopnm is not run here itself; it stands for the netpbm tools that the commands below
    // call.
    REQUIRE_TOOL("pamtopnm");
    REQUIRE_TOOL(IM);
    REQUIRE_TOOL(PYTHON);
    TempDir dir;
    const std::string src = dir.file("src.ppm");
    const std::string grey = dir.file("grey.pgm");
    ASSERT_EQ(run_shell(std::string(IM) + " -seed 6 -size 37x19 plasma:fractal -depth 8 " + shell_quote(src)).exit_code, 0);
    ASSERT_EQ(run_shell("pgmramp -diagonal 23 17 > " + shell_quote(grey)).exit_code, 0);
    // The sources as netpbm reads them (8-bit files: nothing to scale).
    ScopedImage colour_source, grey_source, bits_source, made_source;
    // Even grey and bitmap files are handed over as three channels. That suits the comparison,
    // which takes only size and rgb_of from a source; the expected type comes from the table.
    auto source_of = [&](const std::string &file, PlanarImage &img) {
        int w = 0, h = 0;
        const Bytes rgb = netpbm_rgb(file, dir, w, h);
        picture_from_samples(img, w, h, 3, rgb);
    };
    source_of(src, *colour_source);
    source_of(grey, *grey_source);
    const std::string bits = dir.file("bits.pbm");
    ASSERT_EQ(run_shell("pgmtopbm -threshold " + shell_quote(grey) + " > " + shell_quote(bits)).exit_code, 0);
    source_of(bits, *bits_source);
    // The hex colour is 18, 192, 255; the table runs the same command again, so colour and size
    // must agree in both places.
    ASSERT_EQ(run_shell("ppmmake rgb:12/c0/ff 9 4 > " + shell_quote(dir.file("made.ppm"))).exit_code, 0);
    source_of(dir.file("made.ppm"), *made_source);
    const PlanarImage *c = &*colour_source, *k = &*grey_source, *b = &*bits_source;
    const std::string s = shell_quote(src), g = shell_quote(grey);
    // The quote opened here is closed by each table entry. The entry's input path becomes
    // sys.argv[1] and the output name added later sys.argv[2].
    const std::string pillow = std::string(PYTHON) + " -c 'import sys\nfrom PIL import Image\n";
    // Commands end in ">" or in an input path so that the added name lands as the output. At
    // maxval 65535 a level v becomes 257 * v, so 200 is stored as 0xC8C8 and its high byte is 200
    // again. Maxval 5 loses levels: 100 becomes 2, which scales back to 102, so the source cannot
    // be the reference there.
    const std::vector<ToolFile> files = {
        {"netpbm plain PPM", "pnmtoplainpnm " + s + " >", IMG_RGB, c},
        {"netpbm plain PGM", "pnmtoplainpnm " + g + " >", IMG_GRAY, k},
        {"netpbm raw PGM", "cat " + g + " >", IMG_GRAY, k},
        {"netpbm ppmmake", "ppmmake rgb:12/c0/ff 9 4 >", IMG_RGB, &*made_source},
        {"netpbm raw PBM", "pgmtopbm -threshold " + g + " >", IMG_GRAY, b},
        {"netpbm plain PBM", "pgmtopbm -threshold " + g + " | pnmtoplainpnm >", IMG_GRAY, b},
        {"netpbm 16-bit PPM", "pamdepth 65535 " + s + " >", IMG_RGB, c},
        {"netpbm 16-bit plain PGM", "pamdepth 65535 " + g + " | pnmtoplainpnm >", IMG_GRAY, k},
        {"netpbm maxval 1000 PGM", "pamdepth 1000 " + g + " >", IMG_GRAY, nullptr},
        {"netpbm maxval 5 PPM", "pamdepth 5 " + s + " >", IMG_RGB, nullptr},
        {"netpbm maxval 300 plain PPM", "pamdepth 300 " + s + " | pnmtoplainpnm >", IMG_RGB, nullptr},
        {"netpbm PAM RGB", "pamtopam < " + s + " >", IMG_RGB, c},
        {"netpbm PAM GRAYSCALE", "pamtopam < " + g + " >", IMG_GRAY, k},
        {"netpbm PAM BLACKANDWHITE", "pgmtopbm -threshold " + g + " | pamtopam >", IMG_GRAY, b},
        {"ImageMagick PPM", std::string(IM) + " " + s + " ppm:-  >", IMG_RGB, c},
        {"ImageMagick 16-bit PGM", std::string(IM) + " " + g + " -depth 16 pgm:- >", IMG_GRAY, k},
        {"ImageMagick plain PPM", std::string(IM) + " " + s + " -compress none ppm:- >", IMG_RGB, c},
        {"Pillow PPM", pillow + "Image.open(sys.argv[1]).save(sys.argv[2], \"PPM\")' " + s, IMG_RGB, c},
        {"Pillow PGM", pillow + "Image.open(sys.argv[1]).save(sys.argv[2], \"PPM\")' " + g, IMG_GRAY, k},
        {"Pillow PBM", pillow + "Image.open(sys.argv[1]).convert(\"1\", dither=0).save(sys.argv[2], \"PPM\")' " +
                           shell_quote(bits), IMG_GRAY, b},
    };
    for (const ToolFile &t : files) {
        SCOPED_TRACE(t.what);
        // Every variant gets the same extension, so the name does not tell the loader which format
        // it holds.
        const std::string name = dir.file("tool.pnm");
        RunResult r = run_shell(t.command + " " + shell_quote(name));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ScopedImage img;
        ASSERT_TRUE(load_image(name, *img, 0, 0));
        EXPECT_EQ(img->type, t.type);
        int w = 0, h = 0;
        const Bytes scaled = netpbm_rgb(name, dir, w, h);
        // The rescaled reading serves only entries without a source; the others are held to the
        // original picture.
        const Bytes theirs = t.source ? rgb_of(*t.source) : scaled;
        ASSERT_EQ(img->width, t.source ? t.source->width : w);
        ASSERT_EQ(img->height, t.source ? t.source->height : h);
        EXPECT_EQ(rgb_of(*img), theirs);
    }
}

TEST(PnmInterop, PamWithAlphaAsNetpbmSeparatesIt)
{
    REQUIRE_TOOL("pamstack");
    TempDir dir;
    // RGB_ALPHA and GRAYSCALE_ALPHA from netpbm's own tools: colour and
    // alpha planes stacked.
    const std::string colour = dir.file("c.ppm"), grey = dir.file("g.pgm"), alpha = dir.file("a.pgm");
    // The && chain lets one exit code vouch for all three files. They share the size 6 x 3 because
    // their planes are stacked pixel for pixel.
    ASSERT_EQ(run_shell("ppmmake rgb:c8/64/32 6 3 > " + shell_quote(colour) + " && pgmramp -lr 6 3 > " +
                        shell_quote(alpha) + " && pgmramp -tb 6 3 > " + shell_quote(grey))
                  .exit_code,
              0);
    for (const std::string &base : {colour, grey}) {
        const std::string pam = dir.file("t.pam");
        // sed renames the tuple type in the header to match the base picture; it exits with 0 even
        // if no line matches.
        RunResult r = run_shell("pamstack " + shell_quote(base) + " " + shell_quote(alpha) + " | pamtopam > " +
                                shell_quote(pam) + " && sed -i 's/^TUPLTYPE .*/TUPLTYPE " +
                                (base == colour ? "RGB_ALPHA" : "GRAYSCALE_ALPHA") + "/' " + shell_quote(pam));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ScopedImage img, a, c;
        ASSERT_TRUE(load_image(pam, *img, 0, 0));
        ASSERT_TRUE(load_image(alpha, *a, 0, 0));
        ASSERT_TRUE(load_image(base, *c, 0, 0));
        ASSERT_NE(img->alpha, nullptr);
        // 18 is the 6 x 3 pixels; alpha must arrive unscaled, equal to the grey file it was
        // stacked from.
        EXPECT_EQ(Bytes(img->alpha, img->alpha + 18), Bytes(a->plane0, a->plane0 + 18));
        const Bytes straight = rgb_of(*c);
        Bytes premultiplied;
        // Three interleaved samples share one alpha, hence i / 3: samples 3 to 5 use pixel 1. With
        // an alpha of 51, the colour 200, 100, 50 becomes 40, 20, 10.
        for (size_t i = 0; i < straight.size(); ++i)
            premultiplied.push_back(premultiply(straight[i], a->plane0[i / 3]));
        EXPECT_EQ(rgb_of(*img), premultiplied);
    }
}

TEST(PnmInterop, WrittenFilesReadInNetpbmImageMagickAndPillow)
{
    REQUIRE_TOOL("pamtopnm");
    REQUIRE_TOOL(IM);
    REQUIRE_TOOL(PYTHON);
    TempDir dir;
    ScopedImage rgb, grey, pal;
    make_pattern(*rgb, 29, 13, IMG_RGB, 11);
    make_pattern(*grey, 17, 9, IMG_GRAY, 12);
    make_pattern(*pal, 21, 5, IMG_PAL, 13);
    // Each picture type is saved under each extension, so a colour picture named .pgm must still
    // come back with its full colours.
    for (const PlanarImage *img : {&*rgb, &*grey, &*pal}) {
        for (const char *ext : {".ppm", ".pgm", ".pam"}) {
            SCOPED_TRACE(std::string(ext) + " of type " + std::to_string(img->type));
            const std::string name = dir.file(std::string("ours") + ext);
            ASSERT_TRUE(save_image(name, *img));
            const Bytes meant = rgb_of(*img);
            int w = 0, h = 0;
            EXPECT_EQ(netpbm_rgb(name, dir, w, h), meant) << "netpbm";
            const std::string out = dir.file("im.rgb");
            ASSERT_EQ(run_shell(std::string(IM) + " " + shell_quote(name) + " -depth 8 rgb:" + shell_quote(out)).exit_code, 0);
            EXPECT_EQ(read_file(out), meant) << "ImageMagick";
            if (std::string(ext) != ".pam") {
                RunResult r = run_shell(std::string(PYTHON) + " -c 'import sys\nfrom PIL import Image\n"
                                        "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' " +
                                        shell_quote(name));
                // The exit code is not looked at: a script that fails before writing leaves no
                // samples, which cannot equal the picture's.
                EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), meant) << "Pillow";
            }
        }
    }
}

} // namespace
