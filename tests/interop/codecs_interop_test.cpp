// HEIF, AVIF, WebP and JPEG XL files from and for the reference tools:
// files that cwebp, img2webp, heif-enc, avifenc and cjxl write load with the
// pixels that dwebp, heif-convert, avifdec and djxl decode from them
// (exactly where both sides run the same decoder's colour conversion or the
// file is lossless, within 2 a sample where two libraries convert YUV each
// their own way), lossless files with the source's own pixels, transparency
// included; the rotation a HEIF file declares and a JPEG XL file's
// orientation are applied; and the WebP files this program writes decode in
// dwebp to what it wrote (lossless exactly, lossy closely, smaller at a
// lower quality).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "formats/heif.h"
#include "formats/jxl.h"
#include "formats/png.h"
#include "formats/webp.h"
#include "kept_picture.h"
#include "test_support.h"

namespace {

const char *const MAGICK = "/usr/bin/convert"; // /usr/local/bin/convert is another program

// A sample of a picture as colour: palette and grey pictures through their
// colours.
int sample(const PlanarImage &img, int plane, size_t i)
{
    if (img.type == IMG_GRAY)
        return img.plane0[i];
    if (img.type == IMG_PAL)
        return img.palette[3 * size_t(img.plane0[i]) + size_t(plane)];
    return (plane == 0 ? img.plane0 : plane == 1 ? img.plane1 : img.plane2)[i];
}

// The largest difference between two pictures' colours and alphas, or a
// failure when their sizes or transparency differ.
testing::AssertionResult within(const PlanarImage &got, const PlanarImage &want, int tolerance)
{
    if (!got.valid || !want.valid)
        return testing::AssertionFailure() << "a picture did not load";
    if (got.width != want.width || got.height != want.height)
        return testing::AssertionFailure() << "size " << got.width << " x " << got.height << ", expected "
                                           << want.width << " x " << want.height;
    if ((got.alpha != nullptr) != (want.alpha != nullptr))
        return testing::AssertionFailure() << (got.alpha ? "alpha where none was expected" : "no alpha");
    const size_t n = size_t(got.width) * size_t(got.height);
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        for (int p = 0; p < 3; ++p) {
            const int d = std::abs(sample(got, p, i) - sample(want, p, i));
            if (d > worst) {
                worst = d;
                at = i;
            }
        }
        if (got.alpha && std::abs(got.alpha[i] - want.alpha[i]) > worst) {
            worst = std::abs(got.alpha[i] - want.alpha[i]);
            at = i;
        }
    }
    if (worst > tolerance)
        return testing::AssertionFailure() << "differs by " << worst << " at pixel " << at % size_t(got.width)
                                           << ", " << at / size_t(got.width) << " (tolerance " << tolerance << ")";
    return testing::AssertionSuccess() << "largest difference " << worst;
}

// The mean absolute difference of the colour samples of two pictures of one
// size.
double mean_difference(const PlanarImage &a, const PlanarImage &b)
{
    const size_t n = size_t(a.width) * size_t(a.height);
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        for (int p = 0; p < 3; ++p)
            sum += std::abs(sample(a, p, i) - sample(b, p, i));
    return sum / double(3 * n);
}

class CodecInterop : public testing::Test {
protected:
    TempDir dir;
    // Sources: a textured colour picture of odd sides (the chroma planes of
    // 4:2:0 files then end on half a pair), the same with an alpha ramp from
    // fully transparent at the left, a second frame, and grey.
    void SetUp() override
    {
        REQUIRE_TOOL(MAGICK);
        ASSERT_TRUE(shell_ok(std::string(MAGICK) + " -seed 7 -size 61x37 plasma:fractal -depth 8 " +
                             shell_quote(dir.file("src.png"))));
        ASSERT_TRUE(shell_ok(std::string(MAGICK) + " " + shell_quote(dir.file("src.png")) +
                             " -alpha set -channel A -fx 'i/w' +channel " + shell_quote(dir.file("alpha.png"))));
        ASSERT_TRUE(shell_ok(std::string(MAGICK) + " -size 61x37 gradient:yellow-navy -depth 8 " +
                             shell_quote(dir.file("second.png"))));
        ASSERT_TRUE(shell_ok(std::string(MAGICK) + " " + shell_quote(dir.file("src.png")) +
                             " -colorspace Gray -depth 8 " + shell_quote(dir.file("grey.png"))));
    }
    std::string f(const std::string &name) const { return dir.file(name); }
    // Runs a reference tool's command line, with %D% the scratch folder.
    testing::AssertionResult tool(std::string command) const
    {
        for (size_t at; (at = command.find("%D%")) != std::string::npos;)
            command.replace(at, 3, shell_quote(dir.path()));
        return shell_ok(command + " >/dev/null 2>&1");
    }
};

struct ReferenceCase {
    const char *name;
    const char *tool;     // the encoder, which must be there
    const char *encode;   // writes %D%/file.<ext>
    const char *file;
    const char *decode;   // the reference decoder: writes %D%/ref.png
    int tolerance;        // against the reference decoder
    const char *source;   // for a lossless file: the source it must equal; else null
    int rotated;          // the picture stands on its side: sides swapped from the source's
};

const ReferenceCase CASES[] = {
    {"webp-lossy", "cwebp", "cwebp -q 80 %D%/src.png -o %D%/f.webp", "f.webp", "dwebp %D%/f.webp -o %D%/ref.png",
     0, nullptr, 0},
    {"webp-lossy-alpha", "cwebp", "cwebp -q 60 %D%/alpha.png -o %D%/f.webp", "f.webp",
     "dwebp %D%/f.webp -o %D%/ref.png", 0, nullptr, 0},
    {"webp-lossless", "cwebp", "cwebp -lossless %D%/src.png -o %D%/f.webp", "f.webp",
     "dwebp %D%/f.webp -o %D%/ref.png", 0, "src.png", 0},
    {"webp-lossless-alpha", "cwebp", "cwebp -lossless -exact %D%/alpha.png -o %D%/f.webp", "f.webp",
     "dwebp %D%/f.webp -o %D%/ref.png", 0, "alpha.png", 0},
    {"webp-lossless-grey", "cwebp", "cwebp -lossless %D%/grey.png -o %D%/f.webp", "f.webp",
     "dwebp %D%/f.webp -o %D%/ref.png", 0, "grey.png", 0},
    // dwebp reads no animation: the first frame is its lossless source.
    {"webp-animation-first-frame", "img2webp",
     "img2webp -lossless %D%/src.png -lossy -q 50 %D%/second.png -o %D%/f.webp", "f.webp", nullptr, 0, "src.png", 0},
    {"webp-animation-alpha-first-frame", "img2webp",
     "img2webp -lossless %D%/alpha.png %D%/second.png -o %D%/f.webp", "f.webp", nullptr, 0, "alpha.png", 0},
    // The same libheif decodes on both sides.
    {"heic", "heif-enc", "heif-enc -q 85 %D%/src.png -o %D%/f.heic", "f.heic",
     "heif-convert %D%/f.heic %D%/ref.png", 0, nullptr, 0},
    {"heic-alpha", "heif-enc", "heif-enc -q 85 %D%/alpha.png -o %D%/f.heic", "f.heic",
     "heif-convert %D%/f.heic %D%/ref.png", 0, nullptr, 0},
    {"heic-10-bit", "heif-enc", "/usr/bin/convert %D%/src.png -depth 16 %D%/src16.png && heif-enc -b 10 -q 85 %D%/src16.png -o %D%/f.heic",
     "f.heic", "heif-convert %D%/f.heic %D%/ref.png", 2, nullptr, 0},
    {"heic-named-heif", "heif-enc", "heif-enc -q 85 %D%/src.png -o %D%/f.heif", "f.heif",
     "heif-convert %D%/f.heif %D%/ref.png", 0, nullptr, 0},
    // libavif's YUV conversion against libheif's.
    {"avif", "avifenc", "avifenc -s 8 --min 10 --max 20 %D%/src.png %D%/f.avif", "f.avif",
     "avifdec %D%/f.avif %D%/ref.png", 2, nullptr, 0},
    {"avif-alpha", "avifenc", "avifenc -s 8 --min 10 --max 20 %D%/alpha.png %D%/f.avif", "f.avif",
     "avifdec %D%/f.avif %D%/ref.png", 2, nullptr, 0},
    {"avif-444", "avifenc", "avifenc -s 8 -y 444 --min 10 --max 20 %D%/src.png %D%/f.avif", "f.avif",
     "avifdec %D%/f.avif %D%/ref.png", 2, nullptr, 0},
    {"avif-10-bit", "avifenc", "avifenc -s 8 -d 10 --min 10 --max 20 %D%/src.png %D%/f.avif", "f.avif",
     "avifdec -d 8 %D%/f.avif %D%/ref.png", 2, nullptr, 0},
    {"avif-12-bit", "avifenc", "avifenc -s 8 -d 12 --min 10 --max 20 %D%/src.png %D%/f.avif", "f.avif",
     "avifdec -d 8 %D%/f.avif %D%/ref.png", 2, nullptr, 0},
    // The first frame of an animation (from a GIF, lossless): the GIF's own
    // first frame.
    {"jxl-animation-first-frame", "cjxl",
     "/usr/bin/convert -delay 10 %D%/src.png -flop %D%/src.png %D%/anim.gif && "
     "/usr/bin/convert %D%/anim.gif'[0]' %D%/first.png && cjxl -d 0 %D%/anim.gif %D%/f.jxl",
     "f.jxl", nullptr, 0, "first.png", 0},
    {"jxl-lossless", "cjxl", "cjxl -d 0 %D%/src.png %D%/f.jxl", "f.jxl", "djxl %D%/f.jxl %D%/ref.png", 0, "src.png",
     0},
    {"jxl-lossless-alpha", "cjxl", "cjxl -d 0 %D%/alpha.png %D%/f.jxl", "f.jxl", "djxl %D%/f.jxl %D%/ref.png", 0,
     "alpha.png", 0},
    {"jxl-lossless-grey", "cjxl", "cjxl -d 0 %D%/grey.png %D%/f.jxl", "f.jxl", "djxl %D%/f.jxl %D%/ref.png", 0,
     "grey.png", 0},
    {"jxl-lossy", "cjxl", "cjxl -d 1.5 %D%/src.png %D%/f.jxl", "f.jxl", "djxl %D%/f.jxl %D%/ref.png", 2, nullptr, 0},
    {"jxl-lossy-alpha", "cjxl", "cjxl -d 1.5 %D%/alpha.png %D%/f.jxl", "f.jxl", "djxl %D%/f.jxl %D%/ref.png", 2,
     nullptr, 0},
};

class ReferenceFile : public CodecInterop, public testing::WithParamInterface<ReferenceCase> {};

TEST_P(ReferenceFile, LoadsAsTheReferenceDecoderDecodesIt)
{
    const ReferenceCase &c = GetParam();
    REQUIRE_BUILT_WITH(c.file);
    REQUIRE_TOOL(c.tool);
    ASSERT_TRUE(tool(c.encode));
    ScopedImage got;
    ASSERT_TRUE(load_image(f(c.file), *got, 0, 0)) << c.file;
    if (c.decode) {
        ASSERT_TRUE(tool(c.decode));
        ScopedImage ref;
        ASSERT_TRUE(load_image(f("ref.png").c_str(), *ref, 0, 0));
        EXPECT_TRUE(within(*got, *ref, c.tolerance));
    }
    if (c.source) {
        ScopedImage src;
        ASSERT_TRUE(load_image(f(c.source).c_str(), *src, 0, 0));
        EXPECT_TRUE(within(*got, *src, 0)) << "against the lossless file's source";
        // Only JPEG XL keeps a grey picture grey.
        if (src->type == IMG_GRAY && std::string(c.file).find(".jxl") != std::string::npos) {
            EXPECT_EQ(got->type, IMG_GRAY);
        }
    }
}

std::string case_name(const testing::TestParamInfo<ReferenceCase> &info)
{
    std::string n;
    for (const char *p = info.param.name; *p; ++p)
        n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Encoders, ReferenceFile, testing::ValuesIn(CASES), case_name);

// A HEIF file whose picture is declared turned a quarter: heif-enc cannot
// say so, so its file gets an irot property in place of its pixi property
// (both 16 bytes here), which leaves every offset in the file as it was.
TEST_F(CodecInterop, HeifRotationIsApplied)
{
    REQUIRE_BUILT_WITH("x.heic");
    REQUIRE_TOOL("heif-enc");
    REQUIRE_TOOL("heif-convert");
    ASSERT_TRUE(tool("heif-enc -q 90 %D%/src.png -o %D%/plain.heic"));
    Bytes file = read_file(f("plain.heic"));
    const Bytes pixi = {0, 0, 0, 16, 'p', 'i', 'x', 'i'};
    auto at = std::search(file.begin(), file.end(), pixi.begin(), pixi.end());
    if (at == file.end())
        GTEST_SKIP() << "this heif-enc writes no 16-byte pixi property to turn into irot";
    const Bytes irot = {0, 0, 0, 16, 'i', 'r', 'o', 't', 1, 0, 0, 0, 0, 0, 0, 0}; // 90 degrees anticlockwise
    std::copy(irot.begin(), irot.end(), at);
    write_file(f("turned.heic"), file);

    ScopedImage plain, turned, ref;
    ASSERT_TRUE(load_image(f("plain.heic"), *plain, 0, 0));
    ASSERT_TRUE(load_image(f("turned.heic"), *turned, 0, 0));
    ASSERT_TRUE(tool("heif-convert %D%/turned.heic %D%/ref.png"));
    ASSERT_TRUE(load_image(f("ref.png").c_str(), *ref, 0, 0));
    EXPECT_TRUE(within(*turned, *ref, 0));
    ASSERT_EQ(turned->width, plain->height);
    ASSERT_EQ(turned->height, plain->width);
    // Turned anticlockwise: the plain picture's top right corner is the top
    // left one now, its column x the row width - 1 - x.
    int differ = 0;
    for (int y = 0; y < turned->height; ++y)
        for (int x = 0; x < turned->width; ++x) {
            const size_t t = size_t(y) * size_t(turned->width) + size_t(x);
            const size_t p = size_t(x) * size_t(plain->width) + size_t(plain->width - 1 - y);
            differ += std::abs(turned->plane0[t] - plain->plane0[p]) > 2 || std::abs(turned->plane2[t] - plain->plane2[p]) > 2;
        }
    EXPECT_EQ(differ, 0);
}

// cjxl takes a JPEG's Exif orientation into the JPEG XL header; the reader
// hands the rows as stored with the orientation in the format, and a load
// stands the picture as shown.
TEST_F(CodecInterop, JxlOrientationIsApplied)
{
    REQUIRE_BUILT_WITH("x.jxl");
    REQUIRE_TOOL("cjxl");
    REQUIRE_TOOL("djxl");
    ASSERT_TRUE(tool(std::string(MAGICK) + " %D%/src.png -quality 95 %D%/plain.jpg"));
    Bytes jpeg = read_file(f("plain.jpg"));
    // APP1 Exif with one entry: orientation 6 (turned a quarter clockwise to view).
    const Bytes exif = {0xFF, 0xE1, 0, 36, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                        1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
    write_file(f("turned.jpg"), jpeg);
    ASSERT_TRUE(tool("cjxl -j 0 -d 0 %D%/plain.jpg %D%/plain.jxl && cjxl -j 0 -d 0 %D%/turned.jpg %D%/turned.jxl"));
    ScopedImage plain, turned, ref;
    ASSERT_TRUE(load_image(f("plain.jxl"), *plain, 0, 0));
    ASSERT_TRUE(load_image(f("turned.jxl"), *turned, 0, 0));
    KeptPicture stored;
    ASSERT_TRUE(load_picture(f("turned.jxl"), stored, 0, 0));
    EXPECT_EQ(stored.format.orientation, 6);
    EXPECT_EQ(stored.format.width, plain->width);
    EXPECT_EQ(stored.format.height, plain->height);
    ASSERT_TRUE(tool("djxl %D%/turned.jxl %D%/ref.png"));
    ASSERT_TRUE(load_image(f("ref.png").c_str(), *ref, 0, 0));
    EXPECT_TRUE(within(*turned, *ref, 0));
    ASSERT_EQ(turned->width, plain->height);
    ASSERT_EQ(turned->height, plain->width);
    // Turned clockwise: row y of the result is column y of the plain
    // picture read from the bottom up.
    int differ = 0;
    for (int y = 0; y < turned->height; ++y)
        for (int x = 0; x < turned->width; ++x) {
            const size_t t = size_t(y) * size_t(turned->width) + size_t(x);
            const size_t p = size_t(plain->height - 1 - x) * size_t(plain->width) + size_t(y);
            differ += turned->plane0[t] != plain->plane0[p] || turned->plane1[t] != plain->plane1[p];
        }
    EXPECT_EQ(differ, 0);
}

// The ICC profile a file embeds reaches the sink in the picture's format,
// byte for byte as the source PNG carried it: cwebp (with -metadata icc),
// heif-enc and avifenc copy it, and cjxl keeps it for a lossless file.
TEST_F(CodecInterop, EmbeddedProfileReachesTheSink)
{
    const std::string icc = "/usr/share/color/icc/colord/ProPhotoRGB.icc";
    if (!file_exists(icc)) {
        if (in_ci())
            FAIL() << icc << " is missing in CI (colord-data)";
        GTEST_SKIP() << icc << " is not installed (colord-data)";
    }
    ASSERT_TRUE(tool(std::string(MAGICK) + " %D%/src.png -profile /usr/share/color/icc/colord/sRGB.icc -profile " +
                     icc + " %D%/icc.png && " + MAGICK + " %D%/icc.png %D%/icc.icc"));
    const Bytes expected = read_file(f("icc.icc"));
    ASSERT_GT(expected.size(), 128u);
    struct Case {
        const char *tool;
        const char *encode;
        const char *file;
    };
    const Case cases[] = {
        {"cwebp", "cwebp -metadata icc %D%/icc.png -o %D%/icc.webp", "icc.webp"},
        {"heif-enc", "heif-enc %D%/icc.png -o %D%/icc.heic", "icc.heic"},
        {"avifenc", "avifenc %D%/icc.png %D%/icc.avif", "icc.avif"},
        {"cjxl", "cjxl -d 0 %D%/icc.png %D%/icc.jxl", "icc.jxl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (!built_with(c.file) || !have_tool(c.tool))
            continue;
        ASSERT_TRUE(tool(c.encode));
        KeptPicture sink;
        ASSERT_TRUE(load_picture(f(c.file), sink, 0, 0));
        EXPECT_TRUE(sink.img.valid);
        EXPECT_EQ(sink.begins, 1);
        EXPECT_TRUE(sink.format.has_profile);
        EXPECT_TRUE(sink.profile == expected) << sink.profile.size() << " bytes against " << expected.size();
    }
    // A file without one hands none.
    ASSERT_TRUE(tool("cwebp %D%/src.png -o %D%/plain.webp"));
    KeptPicture sink;
    ASSERT_TRUE(load_picture(f("plain.webp"), sink, 0, 0));
    EXPECT_FALSE(sink.format.has_profile);
    EXPECT_TRUE(sink.profile.empty());
}

// ---------------------------------------------------------------- this program's WebP files

struct WrittenCase {
    const char *name;
    const char *source;
    int type;      // what the picture is made into before it is written
    int lossless;
};

class WrittenWebp : public CodecInterop, public testing::WithParamInterface<WrittenCase> {};

TEST_P(WrittenWebp, DecodesInDwebpToWhatWasWritten)
{
    REQUIRE_BUILT_WITH("x.webp");
    REQUIRE_TOOL("dwebp");
    const WrittenCase &c = GetParam();
    ScopedImage img;
    ASSERT_TRUE(load_image(f(c.source).c_str(), *img, 0, 0));
    if (c.type == IMG_PAL) {
        // The palette file a PCX round trip gives.
        ASSERT_TRUE(save_image(f("pal.pcx"), *img));
        free_image(*img);
        ASSERT_TRUE(load_image(f("pal.pcx"), *img, 0, 0));
        ASSERT_EQ(img->type, IMG_PAL);
    }
    ASSERT_EQ(img->type, c.type);
    WriteOptions options;
    options.lossless = c.lossless;
    options.quality = 90;
    ASSERT_TRUE(save_image(f("out.webp"), *img, options));
    ASSERT_TRUE(tool("dwebp %D%/out.webp -o %D%/ref.png"));
    ScopedImage ref;
    ASSERT_TRUE(load_image(f("ref.png").c_str(), *ref, 0, 0));
    if (c.lossless) {
        EXPECT_TRUE(within(*ref, *img, 0));
    } else {
        // Lossy at quality 90, on a picture of fine detail: close on
        // average, and nowhere far off.
        EXPECT_TRUE(within(*ref, *img, 80));
        EXPECT_LT(mean_difference(*ref, *img), 8.0);
        if (img->alpha) {
            // Alpha is stored losslessly at every quality.
            EXPECT_TRUE(std::equal(img->alpha, img->alpha + size_t(img->width) * size_t(img->height), ref->alpha));
        }
    }
}

const WrittenCase WRITTEN[] = {
    {"rgb-lossless", "src.png", IMG_RGB, YES},
    {"alpha-lossless", "alpha.png", IMG_RGB, YES},
    {"grey-lossless", "grey.png", IMG_GRAY, YES},
    {"palette-lossless", "src.png", IMG_PAL, YES},
    {"rgb-lossy", "src.png", IMG_RGB, 0},
    {"alpha-lossy", "alpha.png", IMG_RGB, 0},
};

std::string written_name(const testing::TestParamInfo<WrittenCase> &info)
{
    std::string n;
    for (const char *p = info.param.name; *p; ++p)
        n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Pictures, WrittenWebp, testing::ValuesIn(WRITTEN), written_name);

// --quality reaches the writer: on the command line, lower qualities make
// smaller files that dwebp decodes further from the source.
TEST_F(CodecInterop, QualityFromTheCommandLineReachesTheWebpWriter)
{
    REQUIRE_BUILT_WITH("x.webp");
    REQUIRE_TOOL("dwebp");
    ScopedImage src;
    ASSERT_TRUE(load_image(f("src.png").c_str(), *src, 0, 0));
    long previous = 0;
    double previous_error = 1e9;
    for (const char *q : {"10", "50", "95"}) {
        const std::string out = std::string("q") + q + ".webp";
        // A frame of the picture's own size: the picture is written as it is.
        const RunResult r = run_quorvel({"src.png", out, "/H61", "/V37", std::string("--quality=") + q}, dir.path());
        ASSERT_EQ(r.exit_code, 1) << r.err;
        const long size = long(read_file(f(out)).size());
        EXPECT_GT(size, previous) << "quality " << q;
        previous = size;
        ASSERT_TRUE(tool("dwebp %D%/" + out + " -o %D%/ref.png"));
        ScopedImage ref;
        ASSERT_TRUE(load_image(f("ref.png").c_str(), *ref, 0, 0));
        const double error = mean_difference(*ref, *src);
        EXPECT_LT(error, previous_error) << "quality " << q;
        previous_error = error;
    }
    const RunResult r = run_quorvel({"alpha.png", "lossless.webp", "/H61", "/V37", "--lossless"}, dir.path());
    ASSERT_EQ(r.exit_code, 1) << r.err;
    ASSERT_TRUE(tool("dwebp %D%/lossless.webp -o %D%/ref.png"));
    ScopedImage alpha, ref;
    ASSERT_TRUE(load_image(f("alpha.png").c_str(), *alpha, 0, 0));
    ASSERT_TRUE(load_image(f("ref.png").c_str(), *ref, 0, 0));
    EXPECT_TRUE(within(*ref, *alpha, 0)) << "a transparent picture written unchanged, lossless";
}

} // namespace
