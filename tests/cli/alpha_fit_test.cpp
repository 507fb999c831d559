// Transparent pictures through the executable: the picture laid over the
// background colour and a background picture, a transparent background
// picture flattened over the colour, the shadow seen through the picture,
// fully transparent and fully opaque pictures, and a picture saved unchanged.
// Expected frames are worked out pixel by pixel from the input pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "draw/draw.h"
#include "draw/shadow.h"
#include "formats/formats.h"
#include "resample/scale.h"
#include "test_support.h"

namespace {

constexpr int FW = 64, FH = 48;
const uint8_t BG[3] = {10, 200, 30};

// A straight colour and an alpha for each pixel.
struct Rgba {
    uint8_t c[3];
    uint8_t a;
};
using PixelFn = std::function<Rgba(int x, int y)>;

uint8_t premultiplied(int v, int a)
{
    return uint8_t((v * a + 127) / 255);
}

// Writes the picture as a PNG through the program's writer (its round trip
// is checked on its own) and returns it as loaded: premultiplied, with alpha
// unless every pixel is opaque.
void save_picture(const std::string &path, int w, int h, const PixelFn &f, PlanarImage &img)
{
    ASSERT_TRUE(alloc_image(img, w, h, IMG_RGB));
    ASSERT_TRUE(alloc_alpha(img));
    img.valid = YES;
    uint8_t *planes[3] = {img.plane0, img.plane1, img.plane2};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba px = f(x, y);
            const size_t at = size_t(y) * w + x;
            img.alpha[at] = px.a;
            for (int p = 0; p < 3; ++p)
                planes[p][at] = premultiplied(px.c[p], px.a);
        }
    const int saved = save_image(path, img);
    ASSERT_TRUE(saved);
    const int loaded = load_image(path, img, 0, 0);
    ASSERT_TRUE(loaded);
}

// A picture of soft and hard edges: fully transparent and fully opaque
// parts and every alpha between.
Rgba logo_pixel(int x, int y)
{
    const int a = x < 4 ? 0 : y % 7 == 0 ? 255 : (x * 29 + y * 13) & 255;
    return {{uint8_t(x * 9), uint8_t(250 - y * 5), uint8_t((x * y) & 255)}, uint8_t(a)};
}

Rgba backdrop_pixel(int x, int y)
{
    return {{uint8_t(100 + x), uint8_t(y * 3), uint8_t(x ^ y)}, 255};
}

struct Frame {
    Bytes data;
    uint8_t at(int p, int x, int y) const { return data[size_t(p) * FW * FH + size_t(y) * FW + x]; }
};

Frame read_frame(const std::string &path)
{
    Frame f;
    f.data = read_file(path);
    EXPECT_EQ(f.data.size(), 3u * FW * FH + 4) << path;
    f.data.resize(3 * FW * FH + 4);
    return f;
}

// s + d (255 - a) / 255, rounded half up.
uint8_t over(uint8_t s, uint8_t a, uint8_t d)
{
    return uint8_t(s + (d * (255 - a) + 127) / 255);
}

void expect_frame(const Frame &f, const std::function<uint8_t(int, int, int)> &want)
{
    int bad = 0;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < FH; ++y)
            for (int x = 0; x < FW; ++x)
                if (f.at(p, x, y) != want(p, x, y) && bad++ < 5)
                    ADD_FAILURE() << "plane " << p << " (" << x << ", " << y << "): got " << int(f.at(p, x, y))
                                  << ", want " << int(want(p, x, y));
    EXPECT_EQ(bad, 0);
}

uint8_t plane_at(const PlanarImage &img, int p, int x, int y)
{
    const uint8_t *planes[3] = {img.plane0, img.plane1, img.plane2};
    return planes[p][size_t(y) * img.width + x];
}

class AlphaFit : public testing::Test {
protected:
    RunResult run(std::vector<std::string> args)
    {
        args.insert(args.end(), {"/H64", "/V48", "/R10", "/G200", "/B30"});
        return run_quorvel(args, dir.path());
    }
    void expect_done(const RunResult &r)
    {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    }
    TempDir dir;
};

// No zoom: the 30 x 20 picture at (17, 14) over the 40 x 30 backdrop at
// (12, 9) over the colour.
TEST_F(AlphaFit, PictureLiesOverBackdropAndColour)
{
    ScopedImage logo, backdrop;
    save_picture(dir.file("logo.png"), 30, 20, logo_pixel, *logo);
    save_picture(dir.file("back.png"), 40, 30, backdrop_pixel, *backdrop);
    ASSERT_NE(logo->alpha, nullptr);
    ASSERT_EQ(backdrop->alpha, nullptr);
    expect_done(run({"logo.png", "out.raw", "/Pback.png"}));
    expect_frame(read_frame(dir.file("out.raw")), [&](int p, int x, int y) {
        uint8_t under = BG[p];
        if (x >= 12 && x < 52 && y >= 9 && y < 39)
            under = backdrop_pixel(x - 12, y - 9).c[p];
        if (x >= 17 && x < 47 && y >= 14 && y < 34)
            return over(plane_at(*logo, p, x - 17, y - 14), logo->alpha[(y - 14) * 30 + x - 17], under);
        return under;
    });
}

// A transparent background picture is flattened over the colour.
TEST_F(AlphaFit, TransparentBackdropIsFlattenedOverTheColour)
{
    ScopedImage logo, backdrop;
    save_picture(dir.file("back.png"), 40, 30, logo_pixel, *backdrop);
    save_picture(dir.file("small.png"), 2, 2, [](int, int) { return Rgba{{1, 2, 3}, 255}; }, *logo);
    expect_done(run({"small.png", "out.raw", "/Pback.png"}));
    expect_frame(read_frame(dir.file("out.raw")), [&](int p, int x, int y) {
        if (x >= 31 && x < 33 && y >= 23 && y < 25)
            return uint8_t(p + 1);
        if (x >= 12 && x < 52 && y >= 9 && y < 39)
            return over(plane_at(*backdrop, p, x - 12, y - 9), backdrop->alpha[(y - 9) * 40 + x - 12], BG[p]);
        return BG[p];
    });
}

// /Z /S3 over a backdrop: the picture is zoomed (alpha with its colours),
// its shadow shaped by the zoomed alpha shows through its transparent parts.
// The zoom and the shadow are the resampler's and the shadow's own (each
// tested on its own); the layering is worked out here.
TEST_F(AlphaFit, ZoomedPictureWithShadowOverBackdrop)
{
    ScopedImage logo, backdrop;
    save_picture(dir.file("logo.png"), 30, 20, logo_pixel, *logo);
    save_picture(dir.file("back.png"), 40, 30, backdrop_pixel, *backdrop);
    expect_done(run({"logo.png", "out.raw", "/Z", "/S3", "/Pback.png"}));

    // /Z: 64 / 30 < 48 / 20, so the factor is 64 / 30: 64 x 42 at (0, 3).
    ScopedImage zoomed, under;
    ASSERT_TRUE(scale_image(*zoomed, *logo, 64, 42, RESAMPLE_BICUBIC));
    ASSERT_NE(zoomed->alpha, nullptr);
    ASSERT_TRUE(alloc_image(*under, FW, FH, IMG_RGB));
    under->valid = YES;
    for (int y = 0; y < FH; ++y)
        for (int x = 0; x < FW; ++x)
            for (int p = 0; p < 3; ++p) {
                const bool on_backdrop = x >= 12 && x < 52 && y >= 9 && y < 39;
                (p == 0 ? under->plane0 : p == 1 ? under->plane1 : under->plane2)[y * FW + x] =
                    on_backdrop ? backdrop_pixel(x - 12, y - 9).c[p] : BG[p];
            }
    // The shadow is drawn in the pen of the background colour, 3 pixels
    // down and right, blurred over 2 * 3 + 1.
    set_pen_color(BG[0], BG[1], BG[2]);
    ASSERT_TRUE(draw_alpha_shadow(*under, *zoomed, 0, 0, 64, 42, 3, 6, 7));
    set_pen_color(255, 255, 255);
    const Frame f = read_frame(dir.file("out.raw"));
    expect_frame(f, [&](int p, int x, int y) {
        if (y < 3 || y >= 45)
            return plane_at(*under, p, x, y);
        return over(plane_at(*zoomed, p, x, y - 3), zoomed->alpha[(y - 3) * 64 + x], plane_at(*under, p, x, y));
    });
    // The shadow shows: somewhere on the backdrop a transparent part of the
    // picture has taken on the shadow's colour (red 10 over the backdrop's
    // red of 100 and more).
    bool shadow_seen = false;
    for (int y = 9; y < 39 && !shadow_seen; ++y)
        for (int x = 12; x < 52 && !shadow_seen; ++x)
            shadow_seen = zoomed->alpha[(y - 3) * 64 + x] == 0 && f.at(0, x, y) < backdrop_pixel(x - 12, y - 9).c[0];
    EXPECT_TRUE(shadow_seen);
}

// A fully transparent picture leaves exactly the background, shadow or not;
// a fully opaque one gives exactly what the same opaque picture gives.
TEST_F(AlphaFit, FullyTransparentAndFullyOpaquePictures)
{
    ScopedImage clear, solid, backdrop;
    save_picture(dir.file("clear.png"), 30, 20, [](int x, int y) { return Rgba{{uint8_t(x), uint8_t(y), 9}, 0}; },
                 *clear);
    save_picture(dir.file("back.png"), 40, 30, backdrop_pixel, *backdrop);
    for (const char *zoom : {"/Z", "/F"}) {
        SCOPED_TRACE(zoom);
        expect_done(run({"clear.png", "out.raw", zoom, "/S3", "/Pback.png"}));
        expect_frame(read_frame(dir.file("out.raw")), [&](int p, int x, int y) {
            return x >= 12 && x < 52 && y >= 9 && y < 39 ? backdrop_pixel(x - 12, y - 9).c[p] : BG[p];
        });
    }

    // The same colours written with an alpha of 255 and as a plain RGB file.
    save_picture(dir.file("solid.png"), 30, 20, [](int x, int y) { Rgba c = logo_pixel(x, y); c.a = 255; return c; },
                 *solid);
    EXPECT_EQ(solid->alpha, nullptr);
    ScopedImage rgb;
    make_pattern(*rgb, 30, 20, IMG_RGB);
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 600; ++i)
            (p == 0 ? rgb->plane0 : p == 1 ? rgb->plane1 : rgb->plane2)[i] = logo_pixel(i % 30, i / 30).c[p];
    ASSERT_TRUE(save_image(dir.file("rgb.png"), *rgb));
    expect_done(run({"solid.png", "a.raw", "/Z", "/S3", "/Pback.png"}));
    expect_done(run({"rgb.png", "b.raw", "/Z", "/S3", "/Pback.png"}));
    EXPECT_TRUE(read_file(dir.file("a.raw")) == read_file(dir.file("b.raw")));
}

// A picture already the frame's size is saved as it is: a PNG keeps its
// alpha, every other format stores the colours flattened over black.
TEST_F(AlphaFit, UnchangedPictureKeepsItsAlphaOnlyInAPng)
{
    ScopedImage logo;
    save_picture(dir.file("logo.png"), FW, FH, logo_pixel, *logo);
    expect_done(run({"logo.png", "copy.png"}));
    ScopedImage back;
    ASSERT_TRUE(load_image(dir.file("copy.png"), *back, 0, 0));
    ASSERT_NE(back->alpha, nullptr);
    EXPECT_EQ(Bytes(back->alpha, back->alpha + FW * FH), Bytes(logo->alpha, logo->alpha + FW * FH));
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(plane_bytes(*back, p), plane_bytes(*logo, p));

    for (const char *name : {"copy.raw", "copy.bmp", "copy.tga"}) {
        SCOPED_TRACE(name);
        expect_done(run({"logo.png", name}));
        ScopedImage flat;
        ASSERT_TRUE(load_image(dir.file(name), *flat, 0, 0));
        EXPECT_EQ(flat->alpha, nullptr);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(plane_bytes(*flat, p), plane_bytes(*logo, p));
    }
}

// The transparent paths (alpha resampled, composited, shadow of its shape,
// a transparent background picture) under valgrind.
TEST_F(AlphaFit, CleanUnderValgrind)
{
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "the sanitizer build cannot run under valgrind";
#endif
    REQUIRE_TOOL("valgrind");
    ScopedImage logo, backdrop;
    save_picture(dir.file("logo.png"), 30, 20, logo_pixel, *logo);
    save_picture(dir.file("back.png"), 40, 30, logo_pixel, *backdrop);
    const std::string run = "cd " + shell_quote(dir.path()) +
                            " && valgrind -q --error-exitcode=99 --leak-check=full "
                            "--errors-for-leak-kinds=definite,indirect,possible " +
                            shell_quote(QUORVEL_EXE);
    for (const char *args : {" logo.png out.png /Z /S4 /Pback.png /H70 /V50", " logo.png out.bmp /F /S-3 /Pback.png"}) {
        RunResult r = run_shell(run + args);
        EXPECT_EQ(r.exit_code, 1) << args << "\n" << r.err;
    }
}

} // namespace
