// Colour profiles: pictures made from one sRGB original in wide colour
// spaces, tagged with their profiles, must come out as the original does;
// sRGB-tagged files as untagged ones, to the byte; CMYK through its profile
// as ImageMagick turns it; damaged profiles left out. The profiles are
// colord's and ones made here with Little CMS, through the program's own
// binding of it; the files are written by Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "build_png.h"
#include "core/picture_record.h"
#include "driver/colour.h"
#include "resample/orient.h"
#include "formats/formats.h"
#include "resample/lcms.h"
#include "test_support.h"

namespace {

const std::string ROOT = QUORVEL_SOURCE_DIR;
const std::string COLORD = "/usr/share/color/icc/colord/";
const char *const PYTHON = "/usr/bin/python3"; // the one with Pillow

#define REQUIRE_COLOUR_TOOLS()                                                                  \
    do {                                                                                        \
        ASSERT_NE(lcms(), nullptr) << "Little CMS (liblcms2-2) is missing";                    \
        REQUIRE_TOOL(PYTHON);                                                                   \
        if (!file_exists(COLORD + "AdobeRGB1998.icc")) {                                        \
            if (in_ci())                                                                        \
                FAIL() << "colord-data is missing in CI";                                       \
            GTEST_SKIP() << "colord-data (" << COLORD << ") is not installed";                 \
        }                                                                                       \
    } while (0)

const LcmsCalls &cms() { return *lcms(); }

Bytes saved(cmsHPROFILE p)
{
    cmsUInt32Number n = 0;
    cms().SaveProfileToMem(p, nullptr, &n);
    Bytes b(n);
    cms().SaveProfileToMem(p, b.data(), &n);
    cms().CloseProfile(p);
    return b;
}

void describe(cmsHPROFILE p, const char *text)
{
    cmsMLU *mlu = cms().MLUalloc(nullptr, 1);
    cms().MLUsetASCII(mlu, "en", "US", text);
    cms().WriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cms().MLUfree(mlu);
}

// An RGB matrix profile of D65 white with the sRGB curve, tabulated in
// `entries` steps (a large table makes a profile larger than one JPEG
// segment holds), or of sRGB's own primaries when `primaries` is null.
Bytes rgb_profile(const cmsCIExyYTRIPLE &primaries, int entries, const char *description)
{
    std::vector<cmsUInt16Number> table(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const double v = double(i) / (entries - 1);
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[size_t(i)] = cmsUInt16Number(std::lround(linear * 65535));
    }
    cmsToneCurve *curves[3];
    for (auto &c : curves)
        c = cms().BuildTabulatedToneCurve16(nullptr, cmsUInt32Number(entries), table.data());
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsHPROFILE p = cms().CreateRGBProfile(&d65, &primaries, curves);
    for (auto &c : curves)
        cms().FreeToneCurve(c);
    describe(p, description);
    return saved(p);
}

const cmsCIExyYTRIPLE P3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
const cmsCIExyYTRIPLE SRGB = {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};

// A press-like CMYK profile: inks that absorb imperfectly, dot gain, and a
// black of L* about 8 on paper of L* 95; Lab tables both ways (the way back
// a plain under-colour inverse, which Little CMS uses to find the black).
double ink(double amount) { return 1.0 - std::pow(1.0 - amount, 1.6); } // dot gain

void press_lab(const double cmyk[4], cmsCIELab &lab)
{
    const double c = ink(cmyk[0]), m = ink(cmyk[1]), y = ink(cmyk[2]), k = ink(cmyk[3]);
    // Reflectance of red, green, blue light; each ink leaks into its neighbours.
    double r = (1 - 0.88 * c) * (1 - 0.10 * m) * (1 - 0.02 * y);
    double g = (1 - 0.20 * c) * (1 - 0.85 * m) * (1 - 0.08 * y);
    double b = (1 - 0.12 * c) * (1 - 0.25 * m) * (1 - 0.90 * y);
    const double paper = 0.88, black = 1 - 0.93 * k;
    r *= paper * black;
    g *= paper * black;
    b *= paper * black;
    // Linear sRGB (D50-adapted matrix) into XYZ.
    cmsCIEXYZ xyz = {0.4360747 * r + 0.3850649 * g + 0.1430804 * b, 0.2225045 * r + 0.7168786 * g + 0.0606169 * b,
                     0.0139322 * r + 0.0971045 * g + 0.7141733 * b};
    cms().XYZ2Lab(cms().D50_XYZ(), &lab, &xyz);
}

int sample_forward(const cmsUInt16Number in[], cmsUInt16Number out[], void *)
{
    const double cmyk[4] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
    cmsCIELab lab;
    press_lab(cmyk, lab);
    cms().Float2LabEncoded(out, &lab);
    return 1;
}

int sample_back(const cmsUInt16Number in[], cmsUInt16Number out[], void *)
{
    cmsCIELab lab;
    cms().LabEncoded2Float(&lab, in);
    cmsCIEXYZ xyz;
    cms().Lab2XYZ(cms().D50_XYZ(), &xyz, &lab);
    // Roughly: the light each ink must hold back, without black.
    const double light[3] = {3.1338561 * xyz.X - 1.6168667 * xyz.Y - 0.4906146 * xyz.Z,
                             -0.9787684 * xyz.X + 1.9161415 * xyz.Y + 0.0334540 * xyz.Z,
                             0.0719453 * xyz.X - 0.2289914 * xyz.Y + 1.4052427 * xyz.Z};
    for (int i = 0; i < 3; ++i) {
        const double a = std::clamp(1.0 - light[i] / 0.88, 0.0, 1.0);
        out[i] = cmsUInt16Number(std::lround(a * 65535));
    }
    out[3] = 0;
    return 1;
}

Bytes press_profile()
{
    cmsHPROFILE p = cms().CreateProfilePlaceholder(nullptr);
    cms().SetProfileVersion(p, 2.1);
    cms().SetDeviceClass(p, cmsSigOutputClass);
    cms().SetColorSpace(p, cmsSigCmykData);
    cms().SetPCS(p, cmsSigLabData);
    cmsPipeline *forward = cms().PipelineAlloc(nullptr, 4, 3);
    cmsStage *clut = cms().StageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
    cms().StageSampleCLut16bit(clut, sample_forward, nullptr, 0);
    cms().PipelineInsertStage(forward, cmsAT_BEGIN, clut);
    cms().WriteTag(p, cmsSigAToB0Tag, forward);
    cms().PipelineFree(forward);
    cmsPipeline *back = cms().PipelineAlloc(nullptr, 3, 4);
    cmsStage *inverse = cms().StageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
    cms().StageSampleCLut16bit(inverse, sample_back, nullptr, 0);
    cms().PipelineInsertStage(back, cmsAT_BEGIN, inverse);
    cms().WriteTag(p, cmsSigBToA0Tag, back);
    cms().PipelineFree(back);
    cms().WriteTag(p, cmsSigMediaWhitePointTag, const_cast<cmsCIEXYZ *>(cms().D50_XYZ()));
    describe(p, "Test press CMYK");
    return saved(p);
}

// Samples of a picture turned from sRGB into the profile's space, relative
// colorimetric, as a camera or editor would store them.
Bytes srgb_into(const Bytes &rgb, const Bytes &icc)
{
    cmsHPROFILE from = cms().Create_sRGBProfile();
    cmsHPROFILE to = cms().OpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHTRANSFORM t = cms().CreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    Bytes out(rgb.size());
    cms().DoTransform(t, rgb.data(), out.data(), cmsUInt32Number(rgb.size() / 3));
    cms().DeleteTransform(t);
    cms().CloseProfile(to);
    cms().CloseProfile(from);
    return out;
}

// The mean CIEDE2000 difference of two sRGB pictures of one size.
double mean_delta_e(const PlanarImage &a, const PlanarImage &b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.width != b.width || a.height != b.height)
        return 1e9;
    Bytes ra = rgb_of(a), rb = rgb_of(b);
    const size_t n = ra.size() / 3;
    std::vector<cmsCIELab> la(n), lb(n);
    cmsHPROFILE srgb = cms().Create_sRGBProfile(), lab = cms().CreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cms().CreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cms().DoTransform(t, ra.data(), la.data(), cmsUInt32Number(n));
    cms().DoTransform(t, rb.data(), lb.data(), cmsUInt32Number(n));
    cms().DeleteTransform(t);
    cms().CloseProfile(lab);
    cms().CloseProfile(srgb);
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += cms().CIE2000DeltaE(&la[i], &lb[i], 1, 1, 1);
    return sum / double(n);
}

double mean_delta_e(const std::string &a, const std::string &b)
{
    ScopedImage ia, ib;
    EXPECT_TRUE(load_image(a, *ia, 0, 0)) << a;
    EXPECT_TRUE(load_image(b, *ib, 0, 0)) << b;
    return mean_delta_e(*ia, *ib);
}

// Writes the samples (mode L, RGB or CMYK) as `out` with the profile (empty:
// none), through Pillow.
void tagged_file(const TempDir &dir, const Bytes &samples, int width, int height, const std::string &mode,
                 const Bytes &icc, const std::string &out, const std::string &options = "")
{
    write_file(dir.file("samples.raw"), samples);
    std::string profile = "-";
    if (!icc.empty()) {
        profile = dir.file("profile.icc");
        write_file(profile, icc);
    }
    const std::string command = std::string(PYTHON) + " " + shell_quote(ROOT + "/tests/support/tagged_picture.py") +
                                " " + shell_quote(dir.file("samples.raw")) + " " + std::to_string(width) + " " +
                                std::to_string(height) + " " + mode + " " + shell_quote(profile) + " " +
                                shell_quote(out) + " " + options;
    ASSERT_TRUE(shell_ok(command));
}

// The shipped sample photo (480 x 320), as red, green, blue.
Bytes sample_rgb(int &width, int &height)
{
    ScopedImage img;
    EXPECT_TRUE(load_image(ROOT + "/examples/sample.jpg", *img, 0, 0));
    width = img->width;
    height = img->height;
    return rgb_of(*img);
}

// The sample fitted into a frame half its size, which it fills (a resize of
// 2 to 1), written as PNG.
// Names are the files' in `dir`, where the program runs (a name that begins
// with a slash would be an option).
RunResult fit_half(const TempDir &dir, const std::string &in, const std::string &out,
                   std::vector<std::string> more = {})
{
    std::vector<std::string> args{in, out, "/Z", "/H240", "/V160"};
    args.insert(args.end(), more.begin(), more.end());
    return run_quorvel(args, dir.path());
}

struct Space {
    const char *name;
    Bytes icc;
};

std::vector<Space> wide_spaces()
{
    return {{"Display P3 (made here, 3 x 16384-step curves)", rgb_profile(P3, 16384, "Display P3")},
            {"Adobe RGB (colord)", read_file(COLORD + "AdobeRGB1998.icc")},
            {"ProPhoto RGB (colord)", read_file(COLORD + "ProPhotoRGB.icc")}};
}

struct Container {
    const char *file;    // the fixture's name
    const char *options; // for Pillow
    double most;         // the mean ΔE allowed
};

const Container CONTAINERS[] = {
    {"in.png", "", 0.6},
    {"in.tif", "", 0.6},                        // uncompressed: the program's own TIFF reader
    {"lzw.tif", "compression=tiff_lzw", 0.6},   // libtiff's
    {"in.jpg", "quality=95", 1.5},
};

TEST(ColourSpaces, WideSpacePicturesComeOutAsTheOriginal)
{
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    int w = 0, h = 0;
    const Bytes original = sample_rgb(w, h);
    tagged_file(dir, original, w, h, "RGB", {}, dir.file("original.png"));
    RunResult first = fit_half(dir, "original.png", "reference.png");
    ASSERT_EQ(first.exit_code, 1) << first.err << first.out;
    for (const Space &space : wide_spaces()) {
        const Bytes numbers = srgb_into(original, space.icc);
        for (const Container &c : CONTAINERS) {
            SCOPED_TRACE(std::string(space.name) + ", " + c.file);
            const std::string in = dir.file(c.file), out = dir.file("out.png"), kept = dir.file("kept.png");
            tagged_file(dir, numbers, w, h, "RGB", space.icc, in, c.options);
            RunResult r = fit_half(dir, c.file, "out.png");
            ASSERT_EQ(r.exit_code, 1) << r.err;
            const double turned = mean_delta_e(out, dir.file("reference.png"));
            // The frame is sRGB, written without a profile.
            const Bytes written = read_file(out);
            EXPECT_EQ(std::search(written.begin(), written.end(), std::begin("iCCP"), std::begin("iCCP") + 4),
                      written.end());
            ASSERT_EQ(fit_half(dir, c.file, "kept.png", {"--keep-numbers"}).exit_code, 1);
            const double as_stored = mean_delta_e(kept, dir.file("reference.png"));
            std::cerr << space.name << " " << c.file << ": mean CIEDE2000 " << turned << " (numbers kept: "
                      << as_stored << ")\n";
            EXPECT_LE(turned, c.most);
            // The fixture is far enough from sRGB for the test to mean
            // something: well past the largest difference allowed.
            EXPECT_GT(as_stored, 2.0);
        }
    }
}

TEST(ColourSpaces, StreamedAndPlanarPathsTurnAlike)
{
    // A JPEG and a TIFF whose rows stream into the resize, and the same files
    // loaded whole: the frames must be the same to the byte, zoomed to fit
    // and filling (the overhang, which the frame does not show, is left).
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    int w = 0, h = 0;
    const Bytes original = sample_rgb(w, h);
    const Bytes icc = read_file(COLORD + "AdobeRGB1998.icc");
    const Bytes numbers = srgb_into(original, icc);
    tagged_file(dir, numbers, w, h, "RGB", icc, dir.file("in.jpg"), "quality=90");
    tagged_file(dir, numbers, w, h, "RGB", icc, dir.file("in.tif"));
    for (const char *name : {"in.jpg", "in.tif"}) {
        for (const char *zoom : {"/Z", "/F"}) {
            SCOPED_TRACE(std::string(name) + " " + zoom);
            std::string outputs[3];
            const char *pipelines[3] = {"planar", "one-thread", "two-threads"};
            for (int k = 0; k < 3; ++k) {
                RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && QUORVEL_PIPELINE=" + pipelines[k] +
                                        " " + shell_quote(QUORVEL_EXE) + " " + name + " out.png " + zoom +
                                        " /H300 /V180");
                ASSERT_EQ(r.exit_code, 1) << r.err;
                const Bytes b = read_file(dir.file("out.png"));
                outputs[k].assign(b.begin(), b.end());
            }
            EXPECT_TRUE(outputs[0] == outputs[1]);
            EXPECT_TRUE(outputs[0] == outputs[2]);
            ASSERT_EQ(run_quorvel({name, "plain.png", zoom, "/H300", "/V180", "--keep-numbers"}, dir.path()).exit_code,
                      1);
            const Bytes plain = read_file(dir.file("plain.png"));
            EXPECT_FALSE(outputs[0] == std::string(plain.begin(), plain.end()));
        }
    }
}

TEST(ColourSpaces, TransparentAndPalettePicturesAreTurned)
{
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    int w = 0, h = 0;
    const Bytes original = sample_rgb(w, h);
    const Bytes icc = read_file(COLORD + "AdobeRGB1998.icc");
    const Bytes numbers = srgb_into(original, icc);
    // Transparent: alpha falling from opaque at the left to 40 at the
    // right; the colours are turned as the straight colours they are.
    auto with_alpha = [&](const Bytes &rgb) {
        Bytes rgba;
        for (size_t i = 0, p = 0; i < rgb.size(); i += 3, ++p) {
            rgba.insert(rgba.end(), rgb.begin() + long(i), rgb.begin() + long(i + 3));
            rgba.push_back(uint8_t(255 - 215 * int(p % size_t(w)) / (w - 1)));
        }
        return rgba;
    };
    tagged_file(dir, with_alpha(original), w, h, "RGBA", {}, dir.file("original.png"));
    tagged_file(dir, with_alpha(numbers), w, h, "RGBA", icc, dir.file("in.png"));
    const std::vector<std::string> grey_back{"/R128", "/G128", "/B128"};
    ASSERT_EQ(fit_half(dir, "original.png", "ref.png", grey_back).exit_code, 1);
    ASSERT_EQ(fit_half(dir, "in.png", "out.png", grey_back).exit_code, 1);
    std::vector<std::string> kept = grey_back;
    kept.push_back("--keep-numbers");
    ASSERT_EQ(fit_half(dir, "in.png", "kept.png", kept).exit_code, 1);
    EXPECT_LE(mean_delta_e(dir.file("out.png"), dir.file("ref.png")), 0.6);
    EXPECT_GT(mean_delta_e(dir.file("kept.png"), dir.file("ref.png")), 2.0);

    // Palette: written unchanged (a frame of its size), with its palette
    // turned entry by entry as Little CMS turns it.
    tagged_file(dir, numbers, w, h, "RGB", icc, dir.file("pal.png"), "palette=1");
    ScopedImage stored;
    ASSERT_TRUE(load_image(dir.file("pal.png"), *stored, 0, 0));
    ASSERT_EQ(stored->type, IMG_PAL);
    ASSERT_EQ(run_quorvel({"pal.png", "pal_out.png", "/H" + std::to_string(w), "/V" + std::to_string(h)}, dir.path())
                  .exit_code,
              1);
    ScopedImage out;
    ASSERT_TRUE(load_image(dir.file("pal_out.png"), *out, 0, 0));
    ASSERT_EQ(out->type, IMG_PAL);
    EXPECT_TRUE(plane_bytes(*out, 0) == plane_bytes(*stored, 0));
    cmsHPROFILE from = cms().OpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    cmsHPROFILE to = cms().Create_sRGBProfile();
    cmsHTRANSFORM t = cms().CreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                            cmsFLAGS_BLACKPOINTCOMPENSATION);
    uint8_t want[768];
    cms().DoTransform(t, stored->palette, want, 256);
    cms().DeleteTransform(t);
    cms().CloseProfile(to);
    cms().CloseProfile(from);
    int most = 0, moved = 0;
    for (int i = 0; i < 768; ++i) {
        most = std::max(most, std::abs(int(out->palette[i]) - int(want[i])));
        moved += out->palette[i] != stored->palette[i];
    }
    EXPECT_LE(most, 1);
    EXPECT_GT(moved, 100);
}

TEST(ColourSpaces, EveryColordProfileTurnsAsLittleCmsTurnsIt)
{
    // Matrix profiles go through the program's own tables, the others through
    // the library: either way every colour of a grid must land within one
    // step of the library's own relative colorimetric transform.
    REQUIRE_COLOUR_TOOLS();
    Bytes grid;
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5)
                grid.insert(grid.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    const size_t n = grid.size() / 3;
    int compared = 0, srgb = 0;
    for (const std::string &name : folder_entries(COLORD, ".icc")) {
        SCOPED_TRACE(name);
        const Bytes icc = read_file(COLORD + name);
        cmsHPROFILE from = cms().OpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
        ASSERT_NE(from, nullptr);
        if (cms().GetColorSpace(from) != cmsSigRgbData) {
            cms().CloseProfile(from);
            continue;
        }
        cmsHPROFILE to = cms().Create_sRGBProfile();
        cmsHTRANSFORM t = cms().CreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                                cmsFLAGS_BLACKPOINTCOMPENSATION);
        ASSERT_NE(t, nullptr);
        Bytes want(grid.size()), got(grid.size());
        cms().DoTransform(t, grid.data(), want.data(), cmsUInt32Number(n));
        cms().DeleteTransform(t);
        cms().CloseProfile(to);
        cms().CloseProfile(from);
        const ProfileVerdict v = srgb_verdict(icc.data(), icc.size(), ColourSamples::RGB);
        if (v.is_srgb) {
            // sRGB.icc, and the display profiles of sRGB's primaries whose
            // white is set by the video card's tables (Bluish, Gamma5000K,
            // ...), which relative colorimetric leaves alone.
            got = grid;
            ++srgb;
        } else {
            ASSERT_NE(v.transform, nullptr) << v.problem;
            v.transform->rgb(grid.data(), got.data(), n);
        }
        int most = 0;
        for (size_t i = 0; i < grid.size(); ++i)
            most = std::max(most, std::abs(int(got[i]) - int(want[i])));
        EXPECT_LE(most, 1);
        ++compared;
    }
    EXPECT_GE(compared, 20);
    EXPECT_GE(srgb, 1);
    EXPECT_LE(srgb, 5);
    const Bytes srgb_icc = read_file(COLORD + "sRGB.icc");
    EXPECT_TRUE(srgb_verdict(srgb_icc.data(), srgb_icc.size(), ColourSamples::RGB).is_srgb);
}

TEST(ColourSpaces, JpegProfileInManyPiecesInAnyOrder)
{
    // The same P3 profile cut into 40 APP2 segments, stored last piece
    // first, must give what the profile in one piece gives; a piece missing
    // leaves the profile out, as if the file had none.
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    int w = 0, h = 0;
    const Bytes original = sample_rgb(w, h);
    const Bytes icc = rgb_profile(P3, 4096, "Display P3");
    const Bytes numbers = srgb_into(original, icc);
    tagged_file(dir, numbers, w, h, "RGB", icc, dir.file("whole.jpg"), "quality=90");
    tagged_file(dir, numbers, w, h, "RGB", {}, dir.file("plain.jpg"), "quality=90");
    const Bytes plain = read_file(dir.file("plain.jpg"));
    ASSERT_GT(plain.size(), 4u);
    const size_t piece = (icc.size() + 39) / 40;
    auto with_pieces = [&](bool drop_one) {
        Bytes segments;
        for (size_t n = 40; n-- > 0;) {
            if (drop_one && n == 17)
                continue;
            const size_t at = n * piece, len = std::min(piece, icc.size() - at);
            Bytes seg = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(n + 1), 40};
            seg.insert(seg.end(), icc.begin() + long(at), icc.begin() + long(at + len));
            segments.push_back(0xFF);
            segments.push_back(0xE2);
            segments.push_back(uint8_t((seg.size() + 2) >> 8));
            segments.push_back(uint8_t(seg.size() + 2));
            segments.insert(segments.end(), seg.begin(), seg.end());
        }
        // After the start-of-image marker.
        Bytes file{plain[0], plain[1]};
        file.reserve(plain.size() + segments.size());
        file.insert(file.end(), segments.begin(), segments.end());
        file.insert(file.end(), plain.begin() + 2, plain.end());
        return file;
    };
    write_file(dir.file("pieces.jpg"), with_pieces(false));
    write_file(dir.file("gap.jpg"), with_pieces(true));
    for (const char *name : {"whole", "pieces", "gap", "plain"})
        ASSERT_EQ(fit_half(dir, std::string(name) + ".jpg", std::string(name) + ".png").exit_code, 1);
    EXPECT_TRUE(read_file(dir.file("pieces.png")) == read_file(dir.file("whole.png")));
    EXPECT_FALSE(read_file(dir.file("whole.png")) == read_file(dir.file("plain.png")));
    EXPECT_TRUE(read_file(dir.file("gap.png")) == read_file(dir.file("plain.png")));
}

TEST(ColourSpaces, SrgbTaggedFilesGiveTheBytesOfUntaggedOnes)
{
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    int w = 0, h = 0;
    const Bytes original = sample_rgb(w, h);
    // Recognised by what they do: colord's, Little CMS's own under another
    // name, and one with sRGB's primaries and curve in a 1024-step table.
    const Space srgb_ones[] = {{"colord sRGB", read_file(COLORD + "sRGB.icc")},
                               {"lcms sRGB named otherwise", rgb_profile(SRGB, 4096, "Camera RGB")},
                               {"sRGB as a 1024-step table", rgb_profile(SRGB, 1024, "My monitor")}};
    const char *const formats[][2] = {{"in.png", ""}, {"in.tif", ""}, {"lzw.tif", "compression=tiff_lzw"},
                                      {"in.jpg", "quality=90"}};
    for (const auto &f : formats) {
        for (const char *out_name : {"plain.png", "plain.jpg"}) {
            tagged_file(dir, original, w, h, "RGB", {}, dir.file(f[0]), f[1]);
            ASSERT_EQ(fit_half(dir, f[0], out_name).exit_code, 1);
            const Bytes untagged = read_file(dir.file(out_name));
            for (const Space &s : srgb_ones) {
                SCOPED_TRACE(std::string(s.name) + ", " + f[0] + " to " + out_name);
                tagged_file(dir, original, w, h, "RGB", s.icc, dir.file(f[0]), f[1]);
                ASSERT_EQ(fit_half(dir, f[0], "tagged_" + std::string(out_name)).exit_code, 1);
                EXPECT_TRUE(read_file(dir.file("tagged_" + std::string(out_name))) == untagged);
            }
        }
    }
    // A profile named sRGB that is not: its numbers are turned.
    tagged_file(dir, original, w, h, "RGB", {}, dir.file("in.png"));
    ASSERT_EQ(fit_half(dir, "in.png", "plain.png").exit_code, 1);
    tagged_file(dir, original, w, h, "RGB", rgb_profile(P3, 256, "sRGB IEC61966-2.1"), dir.file("in.png"));
    ASSERT_EQ(fit_half(dir, "in.png", "named.png").exit_code, 1);
    EXPECT_FALSE(read_file(dir.file("named.png")) == read_file(dir.file("plain.png")));
}

TEST(ColourSpaces, PngGammaAndChromaticitiesStayIgnored)
{
    // gAMA, cHRM and sRGB chunks without an iCCP change nothing, to the byte.
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    int w = 0, h = 0;
    const Bytes original = sample_rgb(w, h);
    tagged_file(dir, original, w, h, "RGB", {}, dir.file("in.png"));
    ASSERT_EQ(fit_half(dir, "in.png", "plain.png").exit_code, 1);
    Bytes file = read_file(dir.file("in.png"));
    const Bytes extra[] = {png_chunk("gAMA", {0, 0, 0x86, 0xA0}),  // gamma 1.0
                           png_chunk("cHRM", Bytes(32, 7)), png_chunk("sRGB", {0})};
    for (const Bytes &c : extra)
        file.insert(file.begin() + 33, c.begin(), c.end()); // after IHDR
    write_file(dir.file("gamma.png"), file);
    ASSERT_EQ(fit_half(dir, "gamma.png", "gamma_out.png").exit_code, 1);
    EXPECT_TRUE(read_file(dir.file("gamma_out.png")) == read_file(dir.file("plain.png")));
}

TEST(ColourSpaces, CmykJpegAgreesWithImageMagick)
{
    REQUIRE_COLOUR_TOOLS();
    REQUIRE_TOOL("/usr/bin/convert");
    TempDir dir;
    int w = 0, h = 0;
    const Bytes rgb = sample_rgb(w, h);
    // Ink amounts by a plain under-colour removal of half the grey.
    Bytes cmyk;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const int c = 255 - rgb[i], m = 255 - rgb[i + 1], y = 255 - rgb[i + 2];
        const int k = std::min({c, m, y}) / 2;
        for (int v : {c - k, m - k, y - k, k})
            cmyk.push_back(uint8_t(v));
    }
    tagged_file(dir, cmyk, w, h, "CMYK", press_profile(), dir.file("press.jpg"), "quality=95");
    ASSERT_TRUE(shell_ok("/usr/bin/convert " + shell_quote(dir.file("press.jpg")) +
                         " -intent relative -black-point-compensation -profile " + shell_quote(COLORD + "sRGB.icc") +
                         " " + shell_quote(dir.file("magick.png"))));
    // A frame of the picture's size: written unchanged, and still turned.
    const std::string frame_w = "/H" + std::to_string(w), frame_h = "/V" + std::to_string(h);
    ASSERT_EQ(run_quorvel({"press.jpg", "ours.png", frame_w, frame_h}, dir.path()).exit_code, 1);
    ASSERT_EQ(run_quorvel({"press.jpg", "plain.png", frame_w, frame_h, "--keep-numbers"}, dir.path()).exit_code, 1);
    const double turned = mean_delta_e(dir.file("ours.png"), dir.file("magick.png"));
    const double formula = mean_delta_e(dir.file("plain.png"), dir.file("magick.png"));
    std::cerr << "CMYK JPEG against ImageMagick: mean CIEDE2000 " << turned << " (plain formula: " << formula << ")\n";
    EXPECT_LE(turned, 1.0);
    EXPECT_GT(formula, 3.0);
}

TEST(ColourSpaces, GreyProfileGivesSrgbGrey)
{
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    // Every level, in a 256 x 8 ramp, stored as gamma 2.2 grey.
    Bytes ramp;
    for (int y = 0; y < 8; ++y)
        for (int v = 0; v < 256; ++v)
            ramp.push_back(uint8_t(v));
    const cmsFloat64Number gamma[1] = {2.2};
    cmsToneCurve *curve = cms().BuildParametricToneCurve(nullptr, 1, gamma);
    const Bytes icc = saved(cms().CreateGrayProfile(cms().D50_xyY(), curve));
    cms().FreeToneCurve(curve);
    for (const char *name : {"grey.png", "grey.tif", "grey.jpg"}) {
        SCOPED_TRACE(name);
        tagged_file(dir, ramp, 256, 8, "L", icc, dir.file(name), std::string(name) == "grey.jpg" ? "quality=100" : "");
        ASSERT_EQ(run_quorvel({name, "out.png", "/H256", "/V8"}, dir.path()).exit_code, 1);
        ScopedImage out;
        ASSERT_TRUE(load_image(dir.file("out.png"), *out, 0, 0));
        ASSERT_EQ(out->type, IMG_GRAY);
        const int slack = std::string(name) == "grey.jpg" ? 2 : 1;
        int moved = 0;
        for (int v = 0; v < 256; ++v) {
            const double linear = std::pow(v / 255.0, 2.2);
            const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            const int want = int(std::lround(encoded * 255));
            const int got = out->plane0[256 * 4 + v];
            EXPECT_LE(std::abs(got - want), slack) << "level " << v;
            moved += got != v;
        }
        EXPECT_GT(moved, 100);
    }
}

TEST(ColourSpaces, DamagedProfilesAreLeftOutWithAWarningUnderVerbose)
{
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    int w = 0, h = 0;
    const Bytes original = sample_rgb(w, h);
    Bytes garbage = read_file(COLORD + "AdobeRGB1998.icc");
    garbage.resize(200); // cut short: its tags lie past the end
    Bytes cmyk_for_rgb = press_profile();
    const Space bad[] = {{"cut short", garbage}, {"CMYK profile on an RGB picture", cmyk_for_rgb}};
    for (const char *name : {"in.png", "in.tif", "in.jpg"}) {
        tagged_file(dir, original, w, h, "RGB", {}, dir.file(name));
        RunResult plain = fit_half(dir, name, "plain.png");
        ASSERT_EQ(plain.exit_code, 1);
        for (const Space &b : bad) {
            SCOPED_TRACE(std::string(name) + ", " + b.name);
            tagged_file(dir, original, w, h, "RGB", b.icc, dir.file(name));
            RunResult quiet = fit_half(dir, name, "out.png");
            EXPECT_EQ(quiet.exit_code, 1);
            EXPECT_EQ(quiet.err, plain.err);
            EXPECT_TRUE(read_file(dir.file("out.png")) == read_file(dir.file("plain.png")));
            RunResult told = fit_half(dir, name, "out.png", {"--verbose"});
            EXPECT_EQ(told.exit_code, 1);
            EXPECT_NE(told.err.find("Warning: the colour profile of '" + std::string(name) + "' is left out"),
                      std::string::npos)
                << told.err;
        }
    }
}

TEST(ColourSpaces, BackgroundPictureIsTurnedToo)
{
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    int w = 0, h = 0;
    const Bytes original = sample_rgb(w, h);
    const Bytes icc = read_file(COLORD + "AdobeRGB1998.icc");
    tagged_file(dir, original, w, h, "RGB", {}, dir.file("back.png"));
    tagged_file(dir, srgb_into(original, icc), w, h, "RGB", icc, dir.file("back_adobe.png"));
    // A small grey picture over the background, in a frame smaller than it.
    Bytes grey(40 * 30 * 3, 128);
    tagged_file(dir, grey, 40, 30, "RGB", {}, dir.file("small.png"));
    auto framed = [&](const std::string &back, const std::string &out, std::vector<std::string> more) {
        std::vector<std::string> args{"small.png", out, "/H400", "/V300", "/P" + back};
        args.insert(args.end(), more.begin(), more.end());
        return run_quorvel(args, dir.path()).exit_code;
    };
    ASSERT_EQ(framed("back.png", "ref.png", {}), 1);
    ASSERT_EQ(framed("back_adobe.png", "turned.png", {}), 1);
    ASSERT_EQ(framed("back_adobe.png", "kept.png", {"--keep-numbers"}), 1);
    EXPECT_LE(mean_delta_e(dir.file("turned.png"), dir.file("ref.png")), 0.6);
    EXPECT_GT(mean_delta_e(dir.file("kept.png"), dir.file("ref.png")), 1.2);
}

TEST(ColourSpaces, KeepNumbersGivesTheNumbersAsStored)
{
    REQUIRE_COLOUR_TOOLS();
    TempDir dir;
    int w = 0, h = 0;
    const Bytes original = sample_rgb(w, h);
    const Bytes icc = read_file(COLORD + "ProPhotoRGB.icc");
    const Bytes numbers = srgb_into(original, icc);
    for (const char *name : {"in.png", "in.jpg"}) {
        tagged_file(dir, numbers, w, h, "RGB", {}, dir.file(name));
        ASSERT_EQ(fit_half(dir, name, "untagged.png").exit_code, 1);
        tagged_file(dir, numbers, w, h, "RGB", icc, dir.file(name));
        ASSERT_EQ(fit_half(dir, name, "kept.png", {"--keep-numbers"}).exit_code, 1);
        EXPECT_TRUE(read_file(dir.file("kept.png")) == read_file(dir.file("untagged.png"))) << name;
    }
}

// The real-world JPEG and TIFF files: a file without a profile loads through
// the colour stage to the bytes of the plain load, a file with one loads as
// the plain load does (and is turned). Which files hold a profile is
// checked against Pillow's reading of them.
TEST(ColourSpaces, RealWorldFilesWithAndWithoutProfiles)
{
    REQUIRE_TESTSUITES();
    REQUIRE_COLOUR_TOOLS();
    const std::string folder = testsuites_dir() + "/realworld/files";
    std::vector<std::string> names;
    for (const char *ending : {".jpg", ".tif"})
        for (const std::string &n : folder_entries(folder, ending))
            names.push_back(n);
    ASSERT_GT(names.size(), 100u);
    // Pillow's list of the files it finds a profile in.
    TempDir dir;
    std::ostringstream list;
    for (const std::string &n : names)
        list << folder << "/" << n << "\n";
    const std::string listed = list.str();
    write_file(dir.file("names"), Bytes(listed.begin(), listed.end()));
    RunResult pillow = run_shell(std::string(PYTHON) + " -c " + shell_quote(R"(
import sys
from PIL import Image
for name in open(sys.argv[1]).read().split('\n'):
    try:
        im = Image.open(name)
        if im.info.get('icc_profile'): print(name.rsplit('/', 1)[1])
    except Exception:
        pass
)") + " " + shell_quote(dir.file("names")));
    ASSERT_EQ(pillow.exit_code, 0) << pillow.err;
    std::set<std::string> pillow_found;
    std::istringstream found(pillow.out);
    for (std::string n; std::getline(found, n);)
        pillow_found.insert(n);

    int with = 0, turned = 0, without = 0;
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        const std::string path = folder + "/" + n;
        ScopedImage plain, through;
        const int plain_ok = load_image(path, *plain, 0, 0);
        PictureRecord record(*through);
        OrientedRows oriented(record);
        PictureColour colour(oriented, path, false, false);
        const int ok = colour.load(0, 0);
        EXPECT_EQ(ok != 0, plain_ok != 0);
        if (!ok || !plain_ok)
            continue;
        if (pillow_found.count(n)) {
            EXPECT_TRUE(colour.has_profile()) << "Pillow finds a profile the program does not";
        }
        if (!colour.has_profile()) {
            ++without;
            colour.to_srgb(*through, 0, 0, through->width, through->height);
            EXPECT_TRUE(planes_of(*through) == planes_of(*plain));
            continue;
        }
        ++with;
        colour.to_srgb(*through, 0, 0, through->width, through->height);
        turned += !(planes_of(*through) == planes_of(*plain) &&
                    (through->type != IMG_PAL || memcmp(through->palette, plain->palette, 768) == 0));
    }
    std::cerr << without << " files without a profile, " << with << " with one, " << turned
              << " of them turned (not sRGB)\n";
    EXPECT_GE(turned, 10);
}

} // namespace
