// The formats read and written through codec libraries opened at run time
// (HEIF/AVIF, WebP, JPEG XL), without the reference tools: this program's
// WebP files read back (lossless exactly, alpha included), the incremental
// decoder's rows to a sink the same as a whole load, damaged and hostile
// WebP files refused, the read-only formats refused for writing, and each
// library loaded only by a run that reads or writes its format.

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/reason.h"
#include "formats/formats.h"
#include "formats/heif.h"
#include "formats/interleaved.h"
#include "formats/jxl.h"
#include "formats/webp.h"
#include "kept_picture.h"
#include "test_support.h"

namespace {

// Sets an alpha ramp over a pattern: transparent on the left, opaque on the
// right, the colours premultiplied by it as the record holds them.
void add_alpha_ramp(PlanarImage &img)
{
    ASSERT_TRUE(alloc_alpha(img));
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const size_t i = size_t(y) * size_t(img.width) + size_t(x);
            const uint8_t a = uint8_t(x * 255 / (img.width - 1));
            img.alpha[i] = a;
            img.plane0[i] = premultiply(img.plane0[i], a);
            img.plane1[i] = premultiply(img.plane1[i], a);
            img.plane2[i] = premultiply(img.plane2[i], a);
        }
}

// Whether two pictures show the same colours (a palette or grey picture as
// its colours) and the same alpha.
bool same_picture(const PlanarImage &a, const PlanarImage &b)
{
    if (a.width != b.width || a.height != b.height || (a.alpha != nullptr) != (b.alpha != nullptr))
        return false;
    const size_t n = size_t(a.width) * size_t(a.height);
    auto colour = [](const PlanarImage &img, int p, size_t i) -> int {
        if (img.type == IMG_GRAY)
            return img.plane0[i];
        if (img.type == IMG_PAL)
            return img.palette[3 * size_t(img.plane0[i]) + size_t(p)];
        return (p == 0 ? img.plane0 : p == 1 ? img.plane1 : img.plane2)[i];
    };
    for (size_t i = 0; i < n; ++i) {
        for (int p = 0; p < 3; ++p)
            if (colour(a, p, i) != colour(b, p, i))
                return false;
        if (a.alpha && a.alpha[i] != b.alpha[i])
            return false;
    }
    return true;
}

class Codecs : public testing::Test {
protected:
    TempDir dir;
    std::string f(const std::string &name) const { return dir.file(name); }
};

// ---------------------------------------------------------------- WebP round trips

struct RoundTrip {
    const char *name;
    int type;
    bool alpha;
    int width, height;
};

class WebpRoundTrip : public Codecs, public testing::WithParamInterface<RoundTrip> {};

TEST_P(WebpRoundTrip, LosslessFileReadsBackExactly)
{
    REQUIRE_BUILT_WITH("x.webp");
    const RoundTrip &c = GetParam();
    ScopedImage img;
    make_pattern(*img, c.width, c.height, c.type, 3);
    if (c.alpha)
        add_alpha_ramp(*img);
    WriteOptions lossless;
    lossless.lossless = YES;
    ASSERT_TRUE(save_image(f("out.webp"), *img, lossless));
    ScopedImage back;
    ASSERT_TRUE(load_image(f("out.webp"), *back, 0, 0));
    // WebP stores colour: every picture comes back as IMG_RGB.
    EXPECT_EQ(back->type, IMG_RGB);
    EXPECT_TRUE(same_picture(*img, *back));

    // Lossy: the same size and transparency, the alpha exactly (libwebp
    // stores it losslessly at every quality).
    ASSERT_TRUE(save_image(f("lossy.webp"), *img, WriteOptions{}));
    ScopedImage lossy;
    ASSERT_TRUE(load_image(f("lossy.webp"), *lossy, 0, 0));
    ASSERT_EQ(lossy->width, c.width);
    ASSERT_EQ(lossy->height, c.height);
    ASSERT_EQ(lossy->alpha != nullptr, c.alpha);
    if (c.alpha) {
        EXPECT_TRUE(std::equal(img->alpha, img->alpha + size_t(c.width) * size_t(c.height), lossy->alpha));
    }
}

const RoundTrip ROUND_TRIPS[] = {
    {"rgb", IMG_RGB, false, 37, 23},
    {"rgb-alpha", IMG_RGB, true, 37, 23},
    {"grey", IMG_GRAY, false, 16, 9},
    {"palette", IMG_PAL, false, 9, 16},
    {"one-pixel", IMG_RGB, false, 1, 1},
    {"widest-row", IMG_GRAY, false, 16383, 2},
};

std::string round_trip_name(const testing::TestParamInfo<RoundTrip> &info)
{
    std::string n;
    for (const char *p = info.param.name; *p; ++p)
        n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Pictures, WebpRoundTrip, testing::ValuesIn(ROUND_TRIPS), round_trip_name);

TEST_F(Codecs, WebpRefusesSidesPastItsLimit)
{
    REQUIRE_BUILT_WITH("x.webp");
    ScopedImage img;
    make_pattern(*img, 16384, 1, IMG_GRAY);
    EXPECT_FALSE(save_image(f("wide.webp"), *img));
    EXPECT_FALSE(file_exists(f("wide.webp")));
}

// The incremental decoder's rows, handed to a sink as it finishes them, are
// the rows of a whole load, top first, each once; the rows the sink does not
// want are not handed over. A transparent picture comes as RGBA rows with
// its alpha, one that turns out opaque everywhere without.
TEST_F(Codecs, WebpRowsReachTheSinkAsTheyDecode)
{
    REQUIRE_BUILT_WITH("x.webp");
    for (int lossless : {0, YES}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        ScopedImage img;
        make_pattern(*img, 300, 700, IMG_RGB, 5);
        WriteOptions options;
        options.lossless = lossless;
        ASSERT_TRUE(save_image(f("rows.webp"), *img, options));
        ScopedImage whole;
        ASSERT_TRUE(load_image(f("rows.webp"), *whole, 0, 0));
        for (int skip : {0, 650}) {
            SCOPED_TRACE("rows not wanted below " + std::to_string(skip));
            KeptPicture sink;
            sink.skip_below = skip;
            ASSERT_TRUE(load_picture(f("rows.webp"), sink, 0, 0));
            EXPECT_EQ(sink.begins, 1);
            EXPECT_EQ(sink.ends, 1);
            EXPECT_FALSE(sink.format.has_alpha);
            ASSERT_EQ(sink.rows.size(), size_t(700 - skip));
            for (size_t i = 0; i < sink.rows.size(); ++i) {
                const KeptRow &row = sink.rows[i];
                ASSERT_EQ(row.y, skip + int(i));
                ASSERT_EQ(row.layout, ROW_RGB);
                Bytes expected(3 * 300);
                for (size_t x = 0; x < 300; ++x) {
                    const size_t at = size_t(row.y) * 300 + x;
                    expected[3 * x] = whole->plane0[at];
                    expected[3 * x + 1] = whole->plane1[at];
                    expected[3 * x + 2] = whole->plane2[at];
                }
                ASSERT_EQ(row.pixels, expected) << "row " << row.y;
            }
        }
    }
    ScopedImage alpha;
    make_pattern(*alpha, 30, 20, IMG_RGB);
    add_alpha_ramp(*alpha);
    ASSERT_TRUE(save_image(f("alpha.webp"), *alpha));
    KeptPicture sink;
    ASSERT_TRUE(load_picture(f("alpha.webp"), sink, 0, 0));
    EXPECT_TRUE(sink.format.has_alpha);
    EXPECT_EQ(sink.format.alpha, AlphaRule::KEPT);
    ASSERT_EQ(sink.rows.size(), 20u);
    EXPECT_EQ(sink.rows[0].layout, ROW_RGBA);
    ASSERT_TRUE(sink.img.valid);
    EXPECT_NE(sink.img.alpha, nullptr);
    // Alpha 255 everywhere: an opaque picture, its rows without alpha.
    ScopedImage opaque;
    make_pattern(*opaque, 30, 20, IMG_RGB);
    ASSERT_TRUE(alloc_alpha(*opaque));
    memset(opaque->alpha, 255, 30 * 20);
    WriteOptions keep;
    keep.lossless = YES;
    ASSERT_TRUE(save_image(f("opaque-alpha.webp"), *opaque, keep));
    KeptPicture plain;
    ASSERT_TRUE(load_picture(f("opaque-alpha.webp"), plain, 0, 0));
    EXPECT_FALSE(plain.format.has_alpha);
    ASSERT_EQ(plain.rows.size(), 20u);
    EXPECT_EQ(plain.rows[0].layout, ROW_RGB);
    EXPECT_EQ(plain.img.alpha, nullptr);
}

// ---------------------------------------------------------------- a picture a library decoded whole

// What the shared hand-over makes of a decoded picture: the layout and the
// bytes of each row, the alpha rule, and the rows a sink that wants only the
// last ones is handed.
struct Decoded {
    const char *what;
    int channels, sample_bytes, shift;
    bool premultiplied;
    Bytes data; // two pixels a row, two rows
    int layout;
    bool has_alpha;
    std::vector<Bytes> rows; // as handed over
};

TEST(InterleavedPixels, RowsAsTheSinkTakesThem)
{
    const std::vector<Decoded> cases = {
        {"grey", 1, 1, 0, false, {1, 2, 3, 4}, ROW_GREY, false, {{1, 2}, {3, 4}}},
        {"RGB", 3, 1, 0, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, ROW_RGB, false,
         {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
        {"RGBA opaque everywhere: RGB rows", 4, 1, 0, false, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 1, 1, 1, 255},
         ROW_RGB, false, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 1, 1, 1}}},
        {"RGBA straight", 4, 1, 0, false, {200, 2, 3, 128, 4, 5, 6, 255, 7, 8, 9, 0, 1, 1, 1, 255}, ROW_RGBA, true,
         {{200, 2, 3, 128, 4, 5, 6, 255}, {7, 8, 9, 0, 1, 1, 1, 255}}},
        {"RGBA premultiplied: no colour above its alpha", 4, 1, 0, true,
         {200, 2, 3, 128, 4, 5, 6, 255, 7, 8, 9, 0, 1, 1, 1, 255}, ROW_RGBA, true,
         {{128, 2, 3, 128, 4, 5, 6, 255}, {0, 0, 0, 0, 1, 1, 1, 255}}},
        {"10-bit RGB: the high 8 bits", 3, 2, 2, false,
         {0xFF, 0x03, 0, 0, 0x04, 0, 0x08, 0, 0x0C, 0, 0x10, 0, 0, 2, 0, 1, 0x80, 0, 1, 0, 2, 0, 3, 0}, ROW_RGB, false,
         {{255, 0, 1, 2, 3, 4}, {128, 64, 32, 0, 0, 0}}},
        {"16-bit RGBA opaque at 65535", 4, 2, 8, false,
         {0, 1, 0, 2, 0, 3, 0xFF, 0xFF, 0, 4, 0, 5, 0, 6, 0xFF, 0xFF, 0, 7, 0, 8, 0, 9, 0xFF, 0xFF, 0, 1, 0, 1, 0, 1, 0xFF, 0xFF},
         ROW_RGB, false, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 1, 1, 1}}},
    };
    for (const Decoded &c : cases) {
        SCOPED_TRACE(c.what);
        InterleavedPixels p;
        p.width = 2;
        p.height = 2;
        p.channels = c.channels;
        p.sample_bytes = c.sample_bytes;
        p.shift = c.shift;
        p.premultiplied = c.premultiplied;
        p.data = c.data.data();
        p.stride = c.data.size() / 2;
        for (int skip : {0, 1}) {
            KeptPicture sink;
            sink.skip_below = skip;
            PictureFormat base;
            const Bytes icc = {1, 2, 3};
            base.has_profile = true;
            base.profile = icc.data();
            base.profile_size = icc.size();
            base.orientation = 6;
            ASSERT_TRUE(hand_over_pixels(p, sink, base));
            EXPECT_EQ(sink.ends, 1);
            EXPECT_EQ(sink.format.type, c.channels == 1 ? IMG_GRAY : IMG_RGB);
            EXPECT_EQ(sink.format.has_alpha, c.has_alpha);
            if (c.has_alpha) {
                EXPECT_EQ(sink.format.alpha, AlphaRule::KEPT);
                EXPECT_EQ(sink.format.premultiplied, c.premultiplied);
            }
            EXPECT_EQ(sink.profile, icc);
            EXPECT_EQ(sink.format.orientation, 6);
            ASSERT_EQ(sink.rows.size(), size_t(2 - skip));
            for (const KeptRow &row : sink.rows) {
                EXPECT_EQ(row.layout, c.layout);
                EXPECT_EQ(row.pixels, c.rows[size_t(row.y)]) << "row " << row.y;
            }
            EXPECT_EQ(sink.rows.front().y, skip);
        }
    }
}

// The statuses of rows skipped in one go are those of each row: one a
// percent for a tall picture, one a row for a short one.
TEST(InterleavedPixels, SkippedRowsShowEachStatusOnce)
{
    for (int rows : {7, 100, 250, 1 << 20}) {
        SCOPED_TRACE(rows);
        capture_progress();
        for (int r = 0; r < rows; ++r)
            show_row_progress(r, rows);
        const std::string every = testing::internal::GetCapturedStdout();
        capture_progress();
        show_rows_progress(0, rows / 3, rows);
        show_rows_progress(rows / 3, rows, rows);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), every);
    }
}

// Damaged WebP files: refused with a reason, the record left empty.
TEST_F(Codecs, DamagedWebpFilesAreRefused)
{
    REQUIRE_BUILT_WITH("x.webp");
    ScopedImage img;
    make_pattern(*img, 40, 30, IMG_RGB);
    ASSERT_TRUE(save_image(f("good.webp"), *img));
    const Bytes good = read_file(f("good.webp"));
    ASSERT_GT(good.size(), 40u);
    struct Damage {
        const char *name;
        Bytes bytes;
    };
    Bytes riff_huge = good;
    riff_huge[4] = riff_huge[5] = riff_huge[6] = 0xFF;
    riff_huge[7] = 0x7F;
    Bytes riff_odd = good;
    riff_odd[8] = 'X';
    Bytes garbled = good;
    for (size_t i = 40; i < garbled.size(); ++i)
        garbled[i] = uint8_t(i * 131);
    const Damage damages[] = {
        {"empty", {}},
        {"riff-only", Bytes(good.begin(), good.begin() + 12)},
        {"cut-in-half", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"riff-size-past-end", riff_huge},
        {"not-webp", riff_odd},
        {"garbled-data", garbled},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        write_file(f("bad.webp"), d.bytes);
        clear_reason();
        ScopedImage back;
        // The lossy decoder conceals some damage to the picture's data;
        // a garbled file may load, but never past its size.
        const int loaded = load_image(f("bad.webp"), *back, 0, 0);
        if (std::string(d.name) == "garbled-data" && loaded) {
            EXPECT_EQ(back->width, 40);
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(back->allocated);
        EXPECT_FALSE(failure_reason().empty());
    }
}

// ---------------------------------------------------------------- read only

TEST_F(Codecs, ReadOnlyFormatsAreRefusedForWriting)
{
    ScopedImage img;
    make_pattern(*img, 8, 6, IMG_RGB);
    for (const char *name : {"out.heic", "out.HEIF", "out.avif", "out.jxl"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(save_image(f(name), *img));
        EXPECT_FALSE(file_exists(f(name)));
        EXPECT_TRUE(folder_entries(dir.path()).empty()) << "a temporary file was left behind";
    }
    write_file(f("in.raw"), raw_file(8, 6, {plane_bytes(*img, 0), plane_bytes(*img, 1), plane_bytes(*img, 2)}));
    const RunResult r = run_quorvel({"in.raw", "out.avif", "/H20", "/V20"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    const std::string message = "Error: unable to save image 'out.avif'\n";
    ASSERT_GE(r.err.size(), message.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
    EXPECT_FALSE(file_exists(f("out.avif")));
}

// Files that are not what their names say, refused by each reader.
TEST_F(Codecs, ReadersRefuseOtherFiles)
{
    REQUIRE_BUILT_WITH("x.webp");
    ScopedImage img;
    make_pattern(*img, 8, 6, IMG_RGB);
    ASSERT_TRUE(save_image(f("real.webp"), *img));
    const Bytes webp = read_file(f("real.webp"));
    for (const char *name : {"x.heic", "x.avif", "x.jxl"}) {
        SCOPED_TRACE(name);
        for (const Bytes &bytes : {Bytes(), webp, Bytes(100, 0)}) {
            write_file(f(name), bytes);
            clear_reason();
            ScopedImage back;
            EXPECT_FALSE(load_image(f(name), *back, 0, 0));
            EXPECT_FALSE(back->allocated);
            EXPECT_FALSE(failure_reason().empty());
        }
    }
}

// ---------------------------------------------------------------- loaded when used

// The libraries each run opens, as the dynamic linker reports them.
std::string libraries_opened(const TempDir &dir, const std::vector<std::string> &args)
{
    std::string command = "cd " + shell_quote(dir.path()) + " && LD_DEBUG=files " + shell_quote(QUORVEL_EXE);
    for (const std::string &a : args)
        command += " " + shell_quote(a);
    const RunResult r = run_shell(command + " 2>&1 >/dev/null | grep -o 'file=lib[a-z0-9_]*' | sort -u");
    return r.out;
}

// Whether the program is linked with a shared libtiff that itself links the
// library (the sanitizer build links libtiff so; libtiff's WebP codec needs
// libwebp), which then loads at start-up whatever the run reads.
bool linked_through_libtiff(const std::string &lib)
{
    const RunResult r = run_shell("ldd " + shell_quote(QUORVEL_EXE) +
                                  " | awk '/libtiff/ {print $3}' | xargs -r ldd | grep -c " + shell_quote(lib));
    return r.out != "0\n" && !r.out.empty();
}

TEST_F(Codecs, CodecLibrariesLoadOnlyWhenTheirFormatIsUsed)
{
    REQUIRE_BUILT_WITH("x.webp");
    const RunResult ldd = run_shell("ldd " + shell_quote(QUORVEL_EXE));
    std::vector<std::string> codecs;
    for (const char *lib : {"libheif", "libwebp", "libjxl", "libde265", "libdav1d", "libaom"})
        if (!linked_through_libtiff(lib))
            codecs.push_back(lib);
        else
            std::cout << lib << " comes with the shared libtiff this build links\n";
    for (const std::string &lib : codecs)
        EXPECT_EQ(ldd.out.find(lib), std::string::npos) << lib << " is linked:\n" << ldd.out;

    ScopedImage img;
    make_pattern(*img, 20, 10, IMG_RGB);
    ASSERT_TRUE(save_image(f("in.jpg"), *img));
    ASSERT_TRUE(save_image(f("in.webp"), *img));
    const std::string jpeg_run = libraries_opened(dir, {"in.jpg", "out.jpg", "/H30", "/V30"});
    EXPECT_NE(jpeg_run.find("file=libjpeg"), std::string::npos) << jpeg_run;
    for (const std::string &lib : codecs)
        EXPECT_EQ(jpeg_run.find(lib), std::string::npos) << jpeg_run;

    const std::string webp_run = libraries_opened(dir, {"in.webp", "out.webp", "/H30", "/V30"});
    EXPECT_NE(webp_run.find("file=libwebp"), std::string::npos) << webp_run;
    if (!linked_through_libtiff("libwebpdemux")) {
        EXPECT_EQ(webp_run.find("libwebpdemux"), std::string::npos) << "a still picture needs no demuxer";
    }
    EXPECT_EQ(webp_run.find("libheif"), std::string::npos) << webp_run;
    EXPECT_EQ(webp_run.find("libjxl"), std::string::npos) << webp_run;

    if (built_with("x.heic")) {
        write_file(f("in.heic"), Bytes(64, 0));
        EXPECT_NE(libraries_opened(dir, {"in.heic", "out.jpg"}).find("file=libheif"), std::string::npos);
    }
    if (built_with("x.jxl")) {
        write_file(f("in.jxl"), Bytes(64, 0));
        EXPECT_NE(libraries_opened(dir, {"in.jxl", "out.jpg"}).find("file=libjxl"), std::string::npos);
    }
}

} // namespace
