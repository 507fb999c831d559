// The JPEG reader and writer against the reference tools: djpeg and cjpeg
// (libjpeg-turbo's own programs) and ImageMagick.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/image.h"
#include "formats/formats.h"
#include "formats/jpeg.h"
#include "test_support.h"

namespace {

// Detailed enough that every step of decoding (upsampling at the edges
// included) shows: gradients crossed with a hash.
Bytes busy_samples(int width, int height, int channels)
{
    Bytes s;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Unsigned arithmetic lets the products wrap around without undefined behaviour,
                // and makes the pattern the same on each run.
                unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(c) * 83492791u;
                // The inner condition keeps a picture one pixel wide from dividing by zero. The
                // mask makes the gradient wrap past 255, which adds sharp edges.
                int smooth = (x * 255 / (width > 1 ? width - 1 : 1) + y * 3 + c * 85) & 0xFF;
                // Three parts gradient to one part hash; the largest sum, 255 * 3 + 255, still
                // gives 255, so the cast loses nothing. The pixel at 0,0 comes out as 0, 127, 191:
                // for channel 1 the gradient is 85 and the hash byte 255, and (255 + 255) / 4 =
                // 127.
                s.push_back(uint8_t((smooth * 3 + int((h >> 7) & 0xFF)) / 4));
            }
    return s;
}

// Runs a command and fails the test when it does not succeed.
std::string run_ok(const std::string &command)
{
    RunResult r = run_shell(command);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The caller
    // therefore runs on after a failed command and gets whatever it printed.
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.err;
    return r.out;
}

// djpeg's decode of a file, as PPM (colour) or PGM (grey).
PnmImage djpeg_decode(const std::string &jpeg, const std::string &out)
{
    run_ok("djpeg -pnm -outfile " + shell_quote(out) + " " + shell_quote(jpeg));
    return read_pnm(read_file(out));
}

// The reference is djpeg's decode and not the picture the file was made from, since JPEG is lossy.
// Its channel count also sets the record type expected: three channels mean IMG_RGB, otherwise
// IMG_GRAY.
void expect_load_matches_djpeg(const std::string &jpeg, const TempDir &dir)
{
    PnmImage reference = djpeg_decode(jpeg, dir.file("reference.pnm"));
    ASSERT_TRUE(reference.ok) << "djpeg gave no PNM for " << jpeg;
    ScopedImage img;
    ASSERT_TRUE(load_image(jpeg.c_str(), *img, 0, 0));
    EXPECT_EQ(img->type, reference.channels == 3 ? IMG_RGB : IMG_GRAY);
    ASSERT_EQ(img->width, reference.width);
    ASSERT_EQ(img->height, reference.height);
    const Bytes ours = interleaved(*img);
    // Equal sizes keep the loop below from reading past the end of the reference.
    ASSERT_EQ(ours.size(), reference.samples.size());
    size_t first = 0;
    while (first < ours.size() && ours[first] == reference.samples[first])
        ++first;
    EXPECT_EQ(first, ours.size()) << "first differing sample at " << first;
}

} // namespace

// ------------------------------------------------------ reading vs djpeg

struct CjpegCase {
    // Becomes the last part of the test's name, where GoogleTest accepts letters, digits and
    // underscores, and must be unique within the list.
    const char *name;
    int width, height, channels;
    // Pasted into the shell command without quotes, so that one string can carry several options;
    // an empty one leaves cjpeg at its defaults.
    const char *options;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as CjpegCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const CjpegCase &c, std::ostream *os) { *os << c.name << " (cjpeg " << c.options << ")"; }

// The instantiation prefix "Files/" keeps these parameterized tests in a suite apart from the
// plain TESTs below that use the same name.
class JpegReadsLikeDjpeg : public ::testing::TestWithParam<CjpegCase> {};

TEST_P(JpegReadsLikeDjpeg, FilesFromCjpeg)
{
    REQUIRE_TOOL("cjpeg");
    REQUIRE_TOOL("djpeg");
    const CjpegCase &c = GetParam();
    TempDir dir;
    const std::string source = dir.file("source.pnm");
    const std::string jpeg = dir.file("in.jpg");
    write_file(source, pnm_file(c.width, c.height, c.channels, busy_samples(c.width, c.height, c.channels)));
    run_ok(std::string("cjpeg ") + c.options + " -outfile " + shell_quote(jpeg) + " " + shell_quote(source));
    expect_load_matches_djpeg(jpeg, dir);
}

// With 4:2:0 sampling a coding unit covers 16x16 pixels. 64x48 is exactly 4 by 3 of them, while
// 37x23 leaves 5 columns and 7 rows over, so the odd sizes bring in padding and chroma upsampling
// at the edges.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegReadsLikeDjpeg,
    ::testing::Values(CjpegCase{"colour_420_odd", 37, 23, 3, "-quality 85"},
                      CjpegCase{"colour_420", 64, 48, 3, "-quality 75"},
                      CjpegCase{"colour_444_odd", 37, 23, 3, "-sample 1x1"},
                      CjpegCase{"colour_422", 61, 40, 3, "-sample 2x1"},
                      CjpegCase{"colour_440", 40, 61, 3, "-sample 1x2"},
                      CjpegCase{"grey_odd", 37, 23, 1, "-quality 90"},
                      CjpegCase{"grey_from_colour", 33, 17, 3, "-grayscale"},
                      CjpegCase{"progressive", 53, 29, 3, "-progressive"},
                      CjpegCase{"progressive_grey", 53, 29, 1, "-progressive"},
                      CjpegCase{"arithmetic", 45, 31, 3, "-arithmetic"},
                      CjpegCase{"restarts_optimised", 90, 70, 3, "-restart 1 -optimize"},
                      CjpegCase{"rgb_coded", 30, 20, 3, "-rgb"},
                      CjpegCase{"one_pixel", 1, 1, 3, ""},
                      CjpegCase{"larger_odd", 1001, 667, 3, "-quality 92"}),
    [](const ::testing::TestParamInfo<CjpegCase> &info) { return std::string(info.param.name); });

TEST(JpegReadsLikeDjpeg, TestSuiteFiles)
{
    REQUIRE_TESTSUITES();
    REQUIRE_TOOL("djpeg");
    TempDir dir;
    const std::string suite = testsuites_dir() + "/jpeg/";
    for (const char *name : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg"}) {
        SCOPED_TRACE(name);
        expect_load_matches_djpeg(suite + name, dir);
    }

    // testorig.ppm is the picture testorig.jpg was made from: lossy, so only
    // close, but a swapped channel or a shifted row would be far off.
    PnmImage original = read_pnm(read_file(suite + "testorig.ppm"));
    ASSERT_TRUE(original.ok);
    ScopedImage img;
    ASSERT_TRUE(load_image((suite + "testorig.jpg").c_str(), *img, 0, 0));
    ASSERT_EQ(img->width, original.width);
    ASSERT_EQ(img->height, original.height);
    const Bytes ours = interleaved(*img);
    ASSERT_EQ(ours.size(), original.samples.size());
    double sum = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        sum += std::abs(int(ours[i]) - int(original.samples[i]));
    // The mean difference per sample must stay under 4 of 255 levels.
    EXPECT_LT(sum / double(ours.size()), 4.0);
    // Identical samples would mean the two files do not form a lossy pair, and the closeness check
    // above would show nothing.
    EXPECT_NE(ours, original.samples);
}

TEST(JpegReadsLikeDjpeg, TwelveBitFileIsRefused)
{
    REQUIRE_TESTSUITES();
    ScopedImage img;
    EXPECT_EQ(load_image((testsuites_dir() + "/jpeg/monkey12.jpg").c_str(), *img, 0, 0), 0);
    // A refused load must also leave no picture storage behind in the record.
    EXPECT_FALSE(img->allocated);
}

TEST(JpegReadsLikeDjpeg, FilesFromImageMagick)
{
    REQUIRE_TOOL("/usr/bin/convert");
    REQUIRE_TOOL("djpeg");
    TempDir dir;
    const std::string source = dir.file("source.ppm");
    write_file(source, pnm_file(57, 38, 3, busy_samples(57, 38, 3)));

    const std::string progressive = dir.file("plane.jpg");
    run_ok("/usr/bin/convert " + shell_quote(source) + " -interlace Plane " + shell_quote(progressive));
    // Checks the input rather than the loader: had ImageMagick written a sequential file, the
    // comparison below would pass without touching progressive decoding.
    EXPECT_NE(run_ok("identify -verbose " + shell_quote(progressive)).find("Interlace: JPEG"),
              std::string::npos)
        << "ImageMagick did not write a progressive file";
    expect_load_matches_djpeg(progressive, dir);

    const std::string cmyk = dir.file("cmyk.jpg");
    run_ok("/usr/bin/convert " + shell_quote(source) + " -colorspace CMYK " + shell_quote(cmyk));
    // Likewise makes sure that the file really is CMYK before it is compared.
    EXPECT_NE(run_ok("identify -format '%[colorspace]' " + shell_quote(cmyk)).find("CMYK"),
              std::string::npos);
    expect_load_matches_djpeg(cmyk, dir); // djpeg writes CMYK as RGB
}

// ------------------------------------------------------ writing

// What cjpeg makes of the same pixels with the same settings (quality,
// baseline tables, everything else the library's default) is the very file
// save_jpeg must write.
TEST(JpegWritesLikeCjpeg, SameBytesAsCjpegForTheSamePixels)
{
    REQUIRE_TOOL("cjpeg");
    TempDir dir;
    struct Case {
        int width, height, channels, quality;
    } cases[] = {{37, 23, 3, 75}, {64, 48, 3, 0}, {64, 48, 3, 100}, {37, 23, 1, 75}, {1, 1, 3, 50},
                 {301, 7, 1, 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " channels " +
                     std::to_string(c.channels) + " quality " + std::to_string(c.quality));
        const Bytes samples = busy_samples(c.width, c.height, c.channels);
        write_file(dir.file("source.pnm"), pnm_file(c.width, c.height, c.channels, samples));
        // The -baseline option matters at low quality. The library treats quality 0 as 1 and
        // scales its tables by 5000 percent, so an entry of 16 would become 800; baseline caps it
        // at 255, which fits in 8 bits.
        run_ok("cjpeg -baseline -quality " + std::to_string(c.quality) + " -outfile " +
               shell_quote(dir.file("cjpeg.jpg")) + " " + shell_quote(dir.file("source.pnm")));
        ScopedImage img;
        picture_from_samples(*img, c.width, c.height, c.channels, samples);
        ASSERT_TRUE(save_jpeg(dir.file("ours.jpg").c_str(), *img, c.quality));
        // Whole files are compared, so headers, tables and entropy coding have to agree as well as
        // the pixels.
        EXPECT_EQ(read_file(dir.file("ours.jpg")), read_file(dir.file("cjpeg.jpg")));
    }
}

TEST(JpegWritesLikeCjpeg, PaletteGoesOutAsItsColours)
{
    REQUIRE_TOOL("cjpeg");
    TempDir dir;
    const int w = 45, h = 26;
    ScopedImage pal;
    ASSERT_TRUE(alloc_image(*pal, w, h, IMG_PAL));
    // The three channels run differently (up, down and scrambled), so swapped channels or a wrong
    // entry change the colours.
    for (int i = 0; i < 256; ++i) {
        pal->palette[3 * i] = uint8_t(i);
        pal->palette[3 * i + 1] = uint8_t(255 - i);
        pal->palette[3 * i + 2] = uint8_t((i * 97) & 0xFF);
    }
    Bytes colours;
    for (int i = 0; i < w * h; ++i) {
        // i / w is the row, so the pattern shifts from row to row. Pixel 46, in row 1, gets (1426
        // + 1) & 0xFF = 147 and with it the colour 147, 108, 179, which also goes into the
        // reference picture.
        const int index = (i * 31 + i / w) & 0xFF;
        pal->plane0[i] = uint8_t(index);
        colours.insert(colours.end(), pal->palette + 3 * index, pal->palette + 3 * index + 3);
    }
    // The pixels were filled in by hand, so the record is marked as holding a picture before it is
    // saved.
    pal->valid = YES;
    write_file(dir.file("colours.ppm"), pnm_file(w, h, 3, colours));
    run_ok("cjpeg -baseline -quality 75 -outfile " + shell_quote(dir.file("cjpeg.jpg")) + " " +
           shell_quote(dir.file("colours.ppm")));
    ASSERT_TRUE(save_jpeg(dir.file("ours.jpg").c_str(), *pal, 75));
    EXPECT_EQ(read_file(dir.file("ours.jpg")), read_file(dir.file("cjpeg.jpg")));
}

// No quality is passed to save_image, so this pins down the default the dispatcher's route uses.
TEST(JpegWritesLikeCjpeg, SavedFilesAreBaselineAtQuality75ForTheTools)
{
    REQUIRE_TOOL("djpeg");
    REQUIRE_TOOL("identify");
    TempDir dir;
    struct Case {
        int channels;
        const char *format;     // identify's quality and sampling factors
        const char *colourspace;
    } cases[] = {{3, "75 2x2,1x1,1x1", "sRGB"}, {1, "75 1x1", "Gray"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        const Bytes samples = busy_samples(37, 23, c.channels);
        ScopedImage img;
        picture_from_samples(*img, 37, 23, c.channels, samples);
        const std::string path = dir.file("saved.jpg");
        ASSERT_TRUE(save_image(path, *img)); // through the dispatcher

        // identify estimates the quality from the quantization tables. The factors are listed per
        // component: 2x2,1x1,1x1 is luma at full resolution and chroma halved both ways.
        EXPECT_EQ(run_ok("identify -format '%Q %[jpeg:sampling-factor]' " + shell_quote(path)), c.format);
        const std::string verbose = run_ok("identify -verbose " + shell_quote(path));
        EXPECT_NE(verbose.find("Interlace: None"), std::string::npos) << verbose;
        EXPECT_NE(verbose.find(std::string("Colorspace: ") + c.colourspace), std::string::npos) << verbose;

        // Just the shape is checked here; the byte comparisons with cjpeg cover the content.
        PnmImage decoded = djpeg_decode(path, dir.file("decoded.pnm"));
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.channels, c.channels);
        EXPECT_EQ(decoded.width, 37);
        EXPECT_EQ(decoded.height, 23);
    }
}

// ------------------------------------------------------ the program

TEST(JpegProgramInterop, PictureOfTheFrameSizeIsRewrittenAsJpeg)
{
    REQUIRE_TOOL("cjpeg");
    REQUIRE_TOOL("djpeg");
    TempDir dir;
    write_file(dir.file("source.ppm"), pnm_file(704, 576, 3, busy_samples(704, 576, 3)));
    // cjpeg runs inside the directory, so that the program can then be given the bare names in.jpg
    // and out.JIF.
    run_ok("cd " + shell_quote(dir.path()) + " && cjpeg -outfile in.jpg source.ppm");

    RunResult r = run_quorvel({"in.jpg", "out.JIF"}, dir.path());
    // An exit code of 1 is what this test expects from a completed run, together with the "Done"
    // line; it does not signal failure here.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("Done out.JIF\n"), std::string::npos) << r.out;
    // Unchanged pixels, re-encoded at quality 75: what cjpeg makes of djpeg's decode.
    run_ok("cd " + shell_quote(dir.path()) + " && djpeg -ppm in.jpg | cjpeg -quality 75 > expected.jpg");
    // Equal bytes show that decoding matched djpeg, that the pixels were not resampled, and that
    // the upper-case ending JIF selected the JPEG writer.
    EXPECT_EQ(read_file(dir.file("out.JIF")), read_file(dir.file("expected.jpg")));
}
