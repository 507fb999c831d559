// The streaming path against the planar one, end to end: the same command on
// the same input, with QUORVEL_PIPELINE (the driver's test hook) choosing
// the planar path, the streaming path on one thread and on two, must give
// the same exit code, standard output (every progress status in its order),
// standard error and output file, byte for byte. The inputs cover every
// format and row order the streaming path takes, grey and colour,
// progressive and restart-marker JPEGs, shrinking and growing, extreme
// aspect ratios, sides of 1 and 2, factors just above and below 1, /Z and
// /F with /S and /P, and damaged files: truncated, corrupt, failing at the
// end of the decode, and claiming a size above the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const char *const PIPELINES[] = {"planar", "one-thread", "two-threads"};

// A picture with smooth regions, edges and noise, so that the JPEG encoder
// and the resampler both have work.
Bytes photo(int w, int h, int channels, unsigned seed)
{
    Bytes noise = random_plane(w, h, seed);
    Bytes out;
    out.reserve(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = (x * (3 + c) / 2 + y * (5 - c) / 3) & 255;
                if (((x / 37) + (y / 23)) & 1)
                    v = 255 - v;
                v = (v * 3 + noise[size_t(y) * w + x] % 64) / 3;
                out.push_back(uint8_t(v > 255 ? 255 : v));
            }
    return out;
}

// A 24-bit (bottom-up unless top_down) or 8-bit grey-ramp BMP.
Bytes bmp_file(int w, int h, int bits, bool top_down, const Bytes &samples)
{
    const int channels = bits / 8;
    const uint32_t stride = (uint32_t(w) * channels + 3) / 4 * 4;
    const uint32_t table = bits == 8 ? 1024 : 0;
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    put_u32(b, 54 + table + stride * h);
    put_u32(b, 0);
    put_u32(b, 54 + table);
    put_u32(b, 40);
    put_u32(b, uint32_t(w));
    put_u32(b, top_down ? uint32_t(-h) : uint32_t(h));
    put_u16(b, 1);
    put_u16(b, uint32_t(bits));
    for (int k = 0; k < 6; ++k)
        put_u32(b, 0);
    for (uint32_t k = 0; k < table / 4; ++k) {
        const uint8_t v = uint8_t(255 - k); // not the identity: indices stay indices
        b.insert(b.end(), {v, uint8_t(k), uint8_t(k / 2), 0});
    }
    for (int r = 0; r < h; ++r) {
        const int y = top_down ? r : h - 1 - r;
        for (int x = 0; x < w; ++x) {
            const uint8_t *s = &samples[(size_t(y) * w + x) * channels];
            if (channels == 3)
                b.insert(b.end(), {s[2], s[1], s[0]});
            else
                b.push_back(s[0]);
        }
        for (uint32_t k = uint32_t(w) * channels; k < stride; ++k)
            b.push_back(0);
    }
    return b;
}

class StreamTest : public testing::Test {
protected:
    static TempDir *dir;

    static void SetUpTestSuite() { dir = new TempDir; }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // Writes a JPEG made by cjpeg with these options from a w x h picture.
    static std::string jpeg(const std::string &name, int w, int h, bool grey, const std::string &options,
                            unsigned seed = 7)
    {
        const std::string pnm = dir->file(name + ".pnm");
        write_file(pnm, pnm_file(w, h, grey ? 1 : 3, photo(w, h, grey ? 1 : 3, seed)));
        EXPECT_TRUE(shell_ok("cjpeg -quality 90 " + options + " -outfile " +
                             shell_quote(dir->file(name)) + " " + shell_quote(pnm)));
        return name;
    }

    static std::string bmp(const std::string &name, int w, int h, int bits, bool top_down, unsigned seed = 5)
    {
        write_file(dir->file(name), bmp_file(w, h, bits, top_down, photo(w, h, bits / 8, seed)));
        return name;
    }

    struct Outcome {
        RunResult run;
        Bytes file;
        bool saved = false;
    };

    static Outcome run_on(const char *pipeline, const std::vector<std::string> &args, const std::string &output)
    {
        const std::string path = dir->file(output);
        remove(path.c_str());
        setenv("QUORVEL_PIPELINE", pipeline, 1);
        Outcome o;
        o.run = run_quorvel(args, dir->path());
        unsetenv("QUORVEL_PIPELINE");
        o.saved = file_exists(path);
        if (o.saved)
            o.file = read_file(path);
        remove(path.c_str());
        return o;
    }

    // Runs `input output options` on every path; returns the planar outcome.
    static Outcome expect_same_everywhere(const std::string &input, const std::string &output,
                                          const std::vector<std::string> &options)
    {
        std::vector<std::string> args{input, output};
        args.insert(args.end(), options.begin(), options.end());
        std::string shown;
        for (const std::string &a : args)
            shown += " " + a;
        const Outcome planar = run_on(PIPELINES[0], args, output);
        EXPECT_NE(planar.run.exit_code, -1) << shown;
        for (const char *pipeline : {PIPELINES[1], PIPELINES[2]}) {
            const Outcome o = run_on(pipeline, args, output);
            EXPECT_EQ(o.run.exit_code, planar.run.exit_code) << pipeline << shown;
            EXPECT_EQ(o.run.signal, 0) << pipeline << shown;
            EXPECT_EQ(o.run.err, planar.run.err) << pipeline << shown;
            EXPECT_TRUE(o.run.out == planar.run.out) << pipeline << shown << ": standard output differs";
            EXPECT_EQ(o.saved, planar.saved) << pipeline << shown;
            EXPECT_TRUE(o.file == planar.file) << pipeline << shown << ": output file differs";
        }
        return planar;
    }

    static void background()
    {
        if (!file_exists(dir->file("back.bmp")))
            bmp("back.bmp", 500, 700, 24, false, 99);
    }
};

TempDir *StreamTest::dir = nullptr;

const std::vector<std::vector<std::string>> FITS = {
    {"/Z"},
    {"/F"},
    {"/Z", "/S9", "/Pback.bmp"},
    {"/F", "/S-5", "/R40", "/G50", "/B60"},
    {"/Z", "/H300", "/V900", "/R200"},
    {"/F", "/H2", "/V3"},
    {"/S4"}, // no zoom: the planar path
};

TEST_F(StreamTest, JpegKindsGiveTheSameRunOnEveryPath)
{
    REQUIRE_TOOL("cjpeg");
    background();
    struct Kind {
        const char *name;
        bool grey;
        const char *options;
    };
    const Kind kinds[] = {
        {"yuv420.jpg", false, ""},
        {"yuv444.jpg", false, "-sample 1x1"},
        {"yuv422.jpg", false, "-sample 2x1"},
        {"progressive.jpg", false, "-progressive"},
        {"restart.jpg", false, "-restart 1"},
        {"restart-blocks.jpg", false, "-restart 5B -sample 1x1"},
        {"grey.jpg", true, ""},
        {"grey-progressive.jpg", true, "-progressive -restart 2"},
        {"arithmetic.jpg", false, "-arithmetic"},
    };
    for (const Kind &k : kinds) {
        jpeg(k.name, 1203, 899, k.grey, k.options);
        for (const auto &fit : FITS)
            expect_same_everywhere(k.name, "out.jpg", fit);
    }
}

TEST_F(StreamTest, JpegSizesAndFactorsGiveTheSameRunOnEveryPath)
{
    REQUIRE_TOOL("cjpeg");
    background();
    struct Size {
        int w, h;
    };
    // Sides of 1 and 2, extreme aspect ratios, growing, factors just below
    // and above 1 (one pixel more or less than the frame), exactly 1/2, and
    // the frame's own size (saved as it is, or "Not changed").
    const Size sizes[] = {{1, 1},     {2, 2},     {1, 2},     {2, 1},    {3, 7},     {5000, 3},
                          {3, 4000},  {9000, 300}, {300, 3000}, {100, 80}, {705, 577}, {703, 575},
                          {705, 575}, {1408, 1152}, {704, 576}};
    for (const Size &s : sizes)
        for (bool grey : {false, true}) {
            const std::string name =
                std::to_string(s.w) + "x" + std::to_string(s.h) + (grey ? "-grey" : "") + ".jpg";
            jpeg(name, s.w, s.h, grey, "");
            for (const auto &fit : {FITS[0], FITS[1], FITS[2], FITS[3]})
                expect_same_everywhere(name, "out.jpg", fit);
        }
    // Written as another format, and onto the input itself.
    jpeg("own.jpg", 900, 700, false, "");
    expect_same_everywhere("own.jpg", "out.bmp", {"/Z"});
    expect_same_everywhere("own.jpg", "out.tga", {"/F", "/S3"});
    expect_same_everywhere("704x576.jpg", "704x576.jpg", {"/Z"});
    // A frame above the size limit, with a resized picture below it.
    const Outcome big_frame = expect_same_everywhere("own.jpg", "out.jpg", {"/Z", "/H20000", "/V14000"});
    EXPECT_NE(big_frame.run.err.find("failed to alloc destination"), std::string::npos);
}

// Damaged files: the paths must fail, warn or recover alike.
TEST_F(StreamTest, DamagedJpegsGiveTheSameRunOnEveryPath)
{
    REQUIRE_TOOL("cjpeg");
    const Bytes good = read_file(dir->file(jpeg("whole.jpg", 1000, 800, false, "")));
    const Bytes progressive = read_file(dir->file(jpeg("whole-p.jpg", 1000, 800, false, "-progressive")));
    ASSERT_GT(good.size(), 2000u);
    std::vector<std::pair<std::string, Bytes>> files;
    files.push_back({"half.jpg", Bytes(good.begin(), good.begin() + long(good.size() / 2))});
    files.push_back({"header-only.jpg", Bytes(good.begin(), good.begin() + 700)});
    files.push_back({"half-p.jpg", Bytes(progressive.begin(), progressive.begin() + long(progressive.size() / 2))});
    Bytes corrupt = good;
    for (size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 400; i += 7)
        corrupt[i] ^= 0x5A;
    files.push_back({"corrupt.jpg", corrupt});
    // After the scan, a second frame header: the library stops with an error
    // once every row has come, as the decode finishes.
    Bytes late_error(good.begin(), good.end() - 2);
    late_error.insert(late_error.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x00, 0x01, 0x00, 0x03, 0x01,
                                         0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9});
    files.push_back({"late-error.jpg", late_error});
    // A header claiming 20000 x 20000 pixels, above the size limit.
    Bytes huge = good;
    for (size_t i = 0; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0x4E, huge[i + 6] = 0x20, huge[i + 7] = 0x4E, huge[i + 8] = 0x20;
            break;
        }
    files.push_back({"huge.jpg", huge});
    files.push_back({"empty.jpg", Bytes()});
    for (const auto &f : files) {
        write_file(dir->file(f.first), f.second);
        expect_same_everywhere(f.first, "out.jpg", {"/Z"});
        expect_same_everywhere(f.first, "out.jpg", {"/F", "/S6"});
    }
    const Outcome late = expect_same_everywhere("late-error.jpg", "out.jpg", {"/Z"});
    EXPECT_NE(late.run.err.find("unable to load"), std::string::npos) << "the late error went unseen";
    expect_same_everywhere("missing.jpg", "out.jpg", {"/Z"});
}

TEST_F(StreamTest, BmpKindsAndSizesGiveTheSameRunOnEveryPath)
{
    background();
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1},   {2, 2},     {3, 1},    {1, 3},     {7, 5},     {5000, 3},
                          {3, 3000}, {1201, 899}, {705, 577}, {703, 575}, {100, 81}};
    for (const Size &s : sizes)
        for (int bits : {24, 8})
            for (bool top_down : {false, true}) {
                const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) + "-" +
                                         std::to_string(bits) + (top_down ? "-down" : "-up") + ".bmp";
                bmp(name, s.w, s.h, bits, top_down);
                for (const auto &fit : {FITS[0], FITS[1], FITS[2], FITS[3]})
                    expect_same_everywhere(name, "out.bmp", fit);
            }
    expect_same_everywhere("1201x899-8-up.bmp", "out.jpg", {"/Z", "/P1201x899-8-down.bmp"});
    expect_same_everywhere("1201x899-24-up.bmp", "out.pcx", {"/F", "/S-3"});
}

// Files that end early, at every kind of place: in the colour table, in the
// first stored row, between rows, in the middle of a row; and a pixel offset
// past the end of the file. The rows they lack are black on every path.
TEST_F(StreamTest, ShortBmpsGiveTheSameRunOnEveryPath)
{
    for (int bits : {24, 8})
        for (bool top_down : {false, true}) {
            const std::string tag = std::to_string(bits) + (top_down ? "-down" : "-up");
            const Bytes whole = read_file(dir->file(bmp("whole-" + tag + ".bmp", 999, 701, bits, top_down)));
            const size_t pixels = bits == 8 ? 54 + 1024 : 54;
            const size_t stride = (999 * size_t(bits / 8) + 3) / 4 * 4;
            const size_t cuts[] = {54,
                                   size_t(bits == 8 ? 54 + 500 : 55),
                                   pixels + 10,
                                   pixels + stride,
                                   pixels + 333 * stride,
                                   pixels + 333 * stride + stride / 2,
                                   whole.size() - 1};
            for (size_t cut : cuts) {
                const std::string name = "short-" + tag + "-" + std::to_string(cut) + ".bmp";
                write_file(dir->file(name), Bytes(whole.begin(), whole.begin() + long(cut)));
                expect_same_everywhere(name, "out.bmp", {"/Z"});
                expect_same_everywhere(name, "out.jpg", {"/F"});
            }
            // Damaged headers: refused before any row, alike.
            struct Damage {
                const char *what;
                size_t at;
                uint8_t value;
            };
            for (const Damage &d : {Damage{"planes", 26, 2}, Damage{"bits", 28, 16}, Damage{"compression", 30, 1},
                                    Damage{"width", 21, 0x80}, Damage{"colours", 47, 0x10}}) {
                Bytes bad = whole;
                bad[d.at] = d.value;
                const std::string name = std::string("bad-") + d.what + "-" + tag + ".bmp";
                write_file(dir->file(name), bad);
                expect_same_everywhere(name, "out.bmp", {"/Z"});
            }
            Bytes far = whole;
            far[10] = 0x00, far[11] = 0x00, far[12] = 0x40, far[13] = 0x00; // offset 4 MiB
            write_file(dir->file("far-" + tag + ".bmp"), far);
            expect_same_everywhere("far-" + tag + ".bmp", "out.bmp", {"/Z"});
        }
    const Outcome missing = expect_same_everywhere("short-24-up-54.bmp", "out.bmp", {"/Z"});
    EXPECT_EQ(missing.run.exit_code, 1) << "a file without rows loads black";
}

} // namespace

namespace {

// Real files the streaming path must decline or handle exactly as the planar
// path: JPEGs that need turning (their rows come in the stored order, not the
// picture's) or hold four components, and BMP variants beside the plain 8-
// and 24-bit ones (bit fields, 16 and 32 bits, alpha, RLE, OS/2 headers,
// palettes of other sizes, top-down rows).
TEST_F(StreamTest, SuiteVariantsGiveTheSameRunOnEveryPath)
{
    REQUIRE_TESTSUITES();
    const std::string suites = testsuites_dir();
    const char *const files[] = {
        "realworld/files/exif-orientation-Portrait_2.jpg",
        "realworld/files/exif-orientation-Portrait_6.jpg",
        "realworld/files/exif-orientation-Portrait_8.jpg",
        "realworld/files/pillow-pil_sample_cmyk.jpg",
        "realworld/files/sharp-Channel_digital_image_CMYK_color_no_profile.jpg",
        "bmpsuite/g/pal1.bmp",
        "bmpsuite/g/pal4rle.bmp",
        "bmpsuite/g/pal8rle.bmp",
        "bmpsuite/g/pal8os2.bmp",
        "bmpsuite/g/pal8topdown.bmp",
        "bmpsuite/g/pal8w125.bmp",
        "bmpsuite/g/pal8v5.bmp",
        "bmpsuite/g/rgb16-565.bmp",
        "bmpsuite/g/rgb24pal.bmp",
        "bmpsuite/g/rgb32bf.bmp",
        "bmpsuite/q/rgba32-1.bmp",
        "bmpsuite/q/pal8os2v2.bmp",
        "bmpsuite/q/rgb32h52.bmp",
    };
    background();
    for (const char *path : files) {
        SCOPED_TRACE(path);
        const std::string from = suites + "/" + path;
        ASSERT_TRUE(file_exists(from));
        const std::string name = std::string("suite") + (strstr(path, ".jpg") ? ".jpg" : ".bmp");
        write_file(dir->file(name), read_file(from));
        for (const std::vector<std::string> &fit : {std::vector<std::string>{"/Z"}, {"/F", "/S-4"},
                                                    {"/Z", "/S9", "/Pback.bmp", "/R30"}}) {
            const Outcome planar = expect_same_everywhere(name, "out.bmp", fit);
            EXPECT_EQ(planar.run.exit_code, 1);
        }
    }
}

} // namespace
