// TIFF files exchanged with ImageMagick, GraphicsMagick, netpbm and libtiff's
// own tools: what they write loads with exactly the pixels they decode, and
// what this program writes they read back exactly.

#include "formats/tiff.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <utility>
#include <string>
#include <vector>

#include "read_whole.h"
#include "test_support.h"

namespace {

const char *const IM = "/usr/bin/convert";

// Interleaved RGB bytes of a picture with many distinct colours, so that no
// tool is tempted to write it as grey or as a palette.
Bytes colourful(int w, int h)
{
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            out.push_back(uint8_t((x * 7 + y * 3) & 0xFF));
            out.push_back(uint8_t((x * 13 + y * 29 + x * y) & 0xFF));
            out.push_back(uint8_t((255 - x * 5 + y * 17) & 0xFF));
        }
    return out;
}

// The first picture of a file as ImageMagick decodes it, 8-bit RGB.
Bytes decode_with(const std::string &command_prefix, const std::string &file, const TempDir &dir)
{
    const std::string out = dir.file("decoded.rgb");
    RunResult r = run_shell(command_prefix + " " + shell_quote(file + "[0]") + " -depth 8 " +
                            shell_quote("rgb:" + out) + " 2>/dev/null");
    EXPECT_EQ(r.exit_code, 0) << command_prefix << " could not decode " << file;
    return read_file(out);
}

Bytes decode_with_imagemagick(const std::string &file, const TempDir &dir)
{
    return decode_with(IM, file, dir);
}

// The number of strips that tiffdump sees in the first directory: its line
// reads "StripOffsets (273) LONG (4) 23<8 1118 ...>".
int strip_count(const std::string &file)
{
    RunResult r = run_shell("tiffdump " + shell_quote(file) + " 2>/dev/null");
    const size_t line = r.out.find("StripOffsets (273) ");
    if (line == std::string::npos)
        return -1;
    const size_t type_end = r.out.find(") ", r.out.find('(', line + 19));
    if (type_end == std::string::npos)
        return -1;
    return std::atoi(r.out.c_str() + type_end + 2);
}

class TiffInterop : public testing::Test {
protected:
    TempDir dir;
};

// ---------------------------------------------------------------------------
// Files from other programs.

struct ForeignWriter {
    const char *name;
    const char *tool;
    std::string command; // with {in}, {out} and {mid} for the file names
    char byte_order;     // 'I' or 'M'
    bool many_strips;
};

// Puts the quoted file names in for {in}, {out} and {mid} (a scratch file),
// scanning left to right so that no name is looked at again.
std::string fill_in(const std::string &command, const std::string &in, const std::string &out)
{
    const std::pair<const char *, std::string> names[] = {
        {"{in}", in}, {"{out}", out}, {"{mid}", out + ".mid.tif"}};
    std::string result;
    size_t pos = 0;
    while (pos < command.size()) {
        bool replaced = false;
        for (const auto &n : names) {
            const size_t len = strlen(n.first);
            if (command.compare(pos, len, n.first) == 0) {
                result += shell_quote(n.second);
                pos += len;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result += command[pos++];
    }
    return result;
}

void check_foreign(const ForeignWriter &w, int width, int height, const TempDir &dir)
{
    SCOPED_TRACE(std::string(w.name) + " " + std::to_string(width) + "x" + std::to_string(height));
    const Bytes rgb = colourful(width, height);
    const std::string ppm = dir.file("source.ppm");
    const std::string tif = dir.file("foreign.tif");
    write_ppm(ppm, width, height, rgb);
    RunResult made = run_shell(fill_in(w.command, ppm, tif) + " 2>/dev/null");
    ASSERT_EQ(made.exit_code, 0) << w.command;

    const Bytes file = read_file(tif);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file[0], uint8_t(w.byte_order));
    EXPECT_EQ(file[1], uint8_t(w.byte_order));
    const int strips = strip_count(tif);
    if (w.many_strips)
        EXPECT_GT(strips, 1);
    else
        EXPECT_EQ(strips, 1);

    const Bytes reference = decode_with_imagemagick(tif, dir);
    ASSERT_EQ(reference.size(), rgb.size());
    EXPECT_TRUE(reference == rgb) << "the tool changed the pixels";

    ScopedImage img;
    ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
    EXPECT_EQ(img->type, IMG_RGB);
    ASSERT_EQ(img->width, width);
    ASSERT_EQ(img->height, height);
    EXPECT_TRUE(interleaved(*img) == reference);
}

const std::vector<ForeignWriter> &foreign_writers()
{
    // ImageMagick 6.9 writes TIFF in the machine's order whatever -endian
    // says; tiff:endian is what chooses the order.
    const std::string im = std::string(IM) + " {in} -type TrueColor -compress none ";
    static const std::vector<ForeignWriter> writers = {
        {"ImageMagick LSB", IM, im + "-endian LSB -define tiff:endian=lsb {out}", 'I', false},
        {"ImageMagick MSB", IM, im + "-endian MSB -define tiff:endian=msb {out}", 'M', false},
        {"ImageMagick LSB 7 rows per strip", IM,
         im + "-endian LSB -define tiff:endian=lsb -define tiff:rows-per-strip=7 {out}", 'I', true},
        {"ImageMagick MSB 7 rows per strip", IM,
         im + "-endian MSB -define tiff:endian=msb -define tiff:rows-per-strip=7 {out}", 'M', true},
        {"ImageMagick MSB 1 row per strip", IM,
         im + "-endian MSB -define tiff:endian=msb -define tiff:rows-per-strip=1 {out}", 'M', true},
        {"GraphicsMagick", "gm", "gm convert {in} -type TrueColor -compress None {out}", 'I', false},
        {"GraphicsMagick MSB 5 rows per strip", "gm",
         "gm convert {in} -type TrueColor -compress None -endian MSB -define tiff:rows-per-strip=5 {out}", 'M',
         true},
        {"netpbm pamtotiff", "pamtotiff", "pamtotiff -truecolor -none -rowsperstrip 100000 {in} > {out}",
         'I', false},
        {"netpbm pamtotiff 4 rows per strip", "pamtotiff",
         "pamtotiff -truecolor -none -rowsperstrip 4 {in} > {out}", 'I', true},
        {"netpbm pnmtotiff 3 rows per strip", "pnmtotiff", "pnmtotiff -truecolor -rowsperstrip 3 {in} > {out}",
         'I', true},
        {"libtiff tiffcp big-endian 6 rows per strip", "tiffcp",
         im + "{mid} && tiffcp -B -c none -r 6 {mid} {out}", 'M', true},
    };
    return writers;
}

TEST_F(TiffInterop, FilesFromOtherProgramsLoadWithTheirPixels)
{
    REQUIRE_TOOL(IM);
    REQUIRE_TOOL("tiffdump");
    for (const ForeignWriter &w : foreign_writers()) {
        REQUIRE_TOOL(w.tool);
        check_foreign(w, 37, 23, dir);
        check_foreign(w, 300, 200, dir);
    }
}

TEST_F(TiffInterop, NetpbmDecodesTheSameAsImageMagick)
{
    // A second, independent decode of a multi-strip big-endian file.
    REQUIRE_TOOL(IM);
    REQUIRE_TOOL("tifftopnm");
    const int w = 45, h = 31;
    const std::string ppm = dir.file("s.ppm"), tif = dir.file("s.tif");
    write_ppm(ppm, w, h, colourful(w, h));
    ASSERT_EQ(run_shell(std::string(IM) + " " + shell_quote(ppm) +
                        " -type TrueColor -compress none -define tiff:endian=msb -define tiff:rows-per-strip=4 " +
                        shell_quote(tif))
                  .exit_code,
              0);
    const std::string back = dir.file("back.ppm");
    ASSERT_EQ(run_shell("tifftopnm " + shell_quote(tif) + " > " + shell_quote(back) + " 2>/dev/null").exit_code, 0);
    const Bytes netpbm = decode_with_imagemagick(back, dir);

    ScopedImage img;
    ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
    EXPECT_TRUE(interleaved(*img) == netpbm);
}

// ---------------------------------------------------------------------------
// Files this program writes.

TEST_F(TiffInterop, WrittenFilesReadBackInOtherPrograms)
{
    REQUIRE_TOOL(IM);
    REQUIRE_TOOL("gm");
    REQUIRE_TOOL("tiffinfo");
    REQUIRE_TOOL("tifftopnm");
    for (int type : {IMG_RGB, IMG_GRAY, IMG_PAL}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const int w = 61, h = 17;
        ScopedImage img;
        make_pattern(*img, w, h, type, unsigned(type));
        Bytes expected;
        for (int i = 0; i < w * h; ++i) {
            const uint8_t v = img->plane0[i];
            if (type == IMG_RGB) {
                expected.insert(expected.end(), {v, img->plane1[i], img->plane2[i]});
            } else if (type == IMG_GRAY) {
                expected.insert(expected.end(), {v, v, v});
            } else {
                const uint8_t *c = img->palette + 3 * v;
                expected.insert(expected.end(), {c[0], c[1], c[2]});
            }
        }

        const std::string tif = dir.file("ours.tif");
        ASSERT_TRUE(save_tiff(tif.c_str(), *img));

        EXPECT_TRUE(decode_with_imagemagick(tif, dir) == expected) << "ImageMagick";
        EXPECT_TRUE(decode_with("gm convert", tif, dir) == expected) << "GraphicsMagick";
        const std::string pnm = dir.file("ours.ppm");
        ASSERT_EQ(run_shell("tifftopnm " + shell_quote(tif) + " > " + shell_quote(pnm) + " 2>/dev/null").exit_code,
                  0);
        EXPECT_TRUE(decode_with_imagemagick(pnm, dir) == expected) << "netpbm";

        // tiffinfo warns that StripByteCounts is missing; what counts is
        // that it parses the directory and sees the right picture.
        RunResult info = run_shell("tiffinfo " + shell_quote(tif));
        EXPECT_EQ(info.exit_code, 0);
        EXPECT_NE(info.out.find("Image Width: 61 Image Length: 17"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Bits/Sample: 8"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Samples/Pixel: 3"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Photometric Interpretation: RGB color"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Resolution: 72, 72 pixels/inch"), std::string::npos) << info.out;
    }
}

// ---------------------------------------------------------------------------
// Through the real executable.

TEST_F(TiffInterop, LibtiffVariantsConvertThroughTheExecutable)
{
    // Files the program's own reader refuses reach libtiff: a picture of
    // the frame's size comes out with ImageMagick's pixels.
    REQUIRE_TOOL(IM);
    const int w = 704, h = 576;
    const Bytes rgb = colourful(w, h);
    const std::string ppm = dir.file("s.ppm");
    write_ppm(ppm, w, h, rgb);
    struct Variant {
        const char *name;
        const char *options;
    } variants[] = {
        {"lzw", "-compress lzw"},
        {"planar", "-compress none -interlace plane"},
        {"16bit", "-compress zip -depth 16"},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        // Names are given relative to the folder: a leading slash would
        // make them options.
        const std::string in = std::string(v.name) + ".tif";
        const std::string out = std::string(v.name) + "-out.tif";
        ASSERT_EQ(run_shell(std::string(IM) + " " + shell_quote(ppm) + " -type TrueColor " + v.options + " " +
                            shell_quote(dir.file(in)))
                      .exit_code,
                  0);
        RunResult r = run_quorvel({in, out}, dir.path());
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.out.find("Done " + out + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(decode_with_imagemagick(dir.file(out), dir) == rgb);
    }
}

TEST_F(TiffInterop, FrameSizedFileIsConvertedThroughTheExecutable)
{
    // A picture of the frame's size is written unchanged: ImageMagick's
    // multi-strip big-endian file in, this program's single strip out.
    REQUIRE_TOOL(IM);
    const int w = 704, h = 576;
    const Bytes rgb = colourful(w, h);
    const std::string ppm = dir.file("s.ppm"), in = "in.tif", out = "out.tif";
    write_ppm(ppm, w, h, rgb);
    ASSERT_EQ(run_shell(std::string(IM) + " " + shell_quote(ppm) +
                        " -type TrueColor -compress none -define tiff:endian=msb -define tiff:rows-per-strip=80 " +
                        shell_quote(dir.file(in)))
                  .exit_code,
              0);
    RunResult r = run_quorvel({in, out}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("Done " + out + "\n"), std::string::npos);
    EXPECT_EQ(read_file(dir.file(out)).size(), 180u + 3u * w * h);
    EXPECT_TRUE(decode_with_imagemagick(dir.file(out), dir) == rgb);
}

} // namespace
