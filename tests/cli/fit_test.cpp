// Fitting pictures into the frame, end to end through the executable, on
// RAW pictures made here. Expected pixels are worked out from the fit's
// rules: placement, background, and (for exact 2:1 zooms) the samples the
// bicubic resampler takes when every fraction is zero.
#include <gtest/gtest.h>

#include <functional>

#include "formats/formats.h"
#include "test_support.h"

namespace {

using PixelFn = std::function<uint8_t(int plane, int x, int y)>;

// A source pixel that differs from its neighbours and between planes.
uint8_t src_value(int plane, int x, int y)
{
    return uint8_t((x * 3 + y * 5 + plane * 80 + (x / 7) * (y / 5)) & 0xFF);
}

Bytes make_raw(int w, int h, int planes, const PixelFn &f)
{
    std::vector<Bytes> data(size_t(planes), Bytes(size_t(w) * h));
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data[size_t(p)][size_t(y) * w + x] = f(p, x, y);
    return raw_file(w, h, data);
}

struct Frame {
    int width = 0, height = 0, planes = 0;
    Bytes data;
    uint8_t at(int plane, int x, int y) const
    {
        return data[size_t(plane) * width * height + size_t(y) * width + x];
    }
};

// Reads a RAW output file whose size record must say w x h.
Frame read_raw(const std::string &path, int w, int h, int planes)
{
    Frame f;
    f.data = read_file(path);
    size_t want = size_t(planes) * w * h + 4;
    EXPECT_EQ(f.data.size(), want) << path;
    if (f.data.size() != want)
        f.data.resize(want);
    f.width = w;
    f.height = h;
    f.planes = planes;
    EXPECT_EQ(f.data[want - 4] | (f.data[want - 3] << 8), w);
    EXPECT_EQ(f.data[want - 2] | (f.data[want - 1] << 8), h);
    return f;
}

// Compares every pixel of the frame with the expectation and reports the
// first few differences.
void expect_frame(const Frame &f, const PixelFn &expected)
{
    int shown = 0, bad = 0;
    for (int p = 0; p < f.planes; ++p)
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                uint8_t want = expected(p, x, y);
                if (f.at(p, x, y) != want) {
                    ++bad;
                    if (shown++ < 5)
                        ADD_FAILURE() << "plane " << p << " (" << x << ", " << y << "): got "
                                      << int(f.at(p, x, y)) << ", want " << int(want);
                }
            }
    EXPECT_EQ(bad, 0);
}

bool inside(int x, int y, int x0, int y0, int w, int h)
{
    return x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
}

class Fit : public testing::Test {
protected:
    RunResult run(const std::vector<std::string> &args) { return run_quorvel(args, dir.path()); }
    void expect_done(const RunResult &r, const std::string &out)
    {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
        const std::string done = "Done " + out + "\n";
        ASSERT_GE(r.out.size(), done.size());
        EXPECT_EQ(r.out.substr(r.out.size() - done.size()), done);
    }
    TempDir dir;
};

TEST_F(Fit, SmallPictureStandsCentredOnBackground)
{
    write_file(dir.file("in.raw"), make_raw(352, 288, 3, src_value));
    RunResult r = run({"in.raw", "out.raw", "/R10", "/G20", "/B30"});
    expect_done(r, "out.raw");
    const uint8_t bg[3] = {10, 20, 30};
    expect_frame(read_raw(dir.file("out.raw"), 704, 576, 3), [&](int p, int x, int y) {
        return inside(x, y, 176, 144, 352, 288) ? src_value(p, x - 176, y - 144) : bg[p];
    });
}

TEST_F(Fit, LargePictureShowsItsMiddle)
{
    write_file(dir.file("in.raw"), make_raw(1408, 1152, 3, src_value));
    expect_done(run({"in.raw", "out.raw", "/R99"}), "out.raw");
    expect_frame(read_raw(dir.file("out.raw"), 704, 576, 3),
                 [](int p, int x, int y) { return src_value(p, x + 352, y + 288); });
}

TEST_F(Fit, ZoomInsideHalvesAWidePicture)
{
    // 1408 x 576 with /Z: factor 0.5, picture 704 x 288 at (0, 144). Every
    // sample lands on a whole source pixel (2i, 2j), so the bicubic weights
    // are 0, 512, 0, 0 and each output pixel is one source pixel; the column
    // window puts column 0 on source column 1 and the last columns on 1405.
    write_file(dir.file("in.raw"), make_raw(1408, 576, 3, src_value));
    expect_done(run({"in.raw", "out.raw", "/Z", "/R1", "/G2", "/B3"}), "out.raw");
    auto column = [](int j) { return j == 0 ? 1 : (2 * j >= 1404 ? 1405 : 2 * j); };
    expect_frame(read_raw(dir.file("out.raw"), 704, 576, 3), [&](int p, int x, int y) {
        if (y < 144 || y >= 432)
            return uint8_t(p + 1);
        return src_value(p, column(x), 2 * (y - 144));
    });
}

TEST_F(Fit, ZoomFillWithFactorOneIsNotResampled)
{
    // /F on 1408 x 576: ky = 1.0 is the factor, so the picture keeps its
    // size and the frame shows its middle 704 columns.
    write_file(dir.file("in.raw"), make_raw(1408, 576, 3, src_value));
    expect_done(run({"in.raw", "fill.raw", "/F", "/R200"}), "fill.raw");
    expect_frame(read_raw(dir.file("fill.raw"), 704, 576, 3),
                 [](int p, int x, int y) { return src_value(p, x + 352, y); });
    // /Z together with /F is /F alone.
    expect_done(run({"in.raw", "both.raw", "/Z", "/F", "/R200"}), "both.raw");
    EXPECT_EQ(read_file(dir.file("both.raw")), read_file(dir.file("fill.raw")));
}

TEST_F(Fit, ZoomFillDoublesAndCoversTheFrame)
{
    // 352 x 144 with /F: kx = 2, ky = 4, factor 4: 1408 x 576, middle shown.
    // Samples at i/4, j/4: rows and columns of whole pixels every 4th output
    // pixel; check those, where the weights are again 0, 512, 0, 0.
    write_file(dir.file("in.raw"), make_raw(352, 144, 3, src_value));
    expect_done(run({"in.raw", "out.raw", "/F", "/R255", "/G255", "/B255"}), "out.raw");
    Frame f = read_raw(dir.file("out.raw"), 704, 576, 3);
    for (int y = 0; y < 576; y += 4)
        for (int x = 0; x < 704; x += 4) {
            int sx = (x + 352) / 4, sy = y / 4;
            int col = sx == 0 ? 1 : (sx >= 352 - 4 ? 352 - 3 : sx);
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(f.at(p, x, y), src_value(p, col, sy)) << p << " " << x << " " << y;
        }
}

TEST_F(Fit, ExtremelyElongatedPictureCannotBeFitted)
{
    // /Z on 10000 x 5 gives a height of 0. /F on 1 x 60000 into 60000 x 1
    // gives a height of 60000 * 60000, beyond any int: the side saturates
    // and the resample cannot allocate it.
    struct Case { int w, h; std::vector<std::string> options; } cases[] = {
        {10000, 5, {"/Z"}},
        {1, 60000, {"/F", "/H60000", "/V1", "/S5"}},
    };
    for (const Case &c : cases) {
        write_file(dir.file("in.raw"), make_raw(c.w, c.h, 3, src_value));
        std::vector<std::string> args = {"in.raw", "out.raw"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << c.w << " x " << c.h;
        ASSERT_GE(r.err.size(), 24u);
        EXPECT_EQ(r.err.substr(r.err.size() - 24), "Error: failed to do fit\n");
        EXPECT_FALSE(file_exists(dir.file("out.raw")));
    }
}

TEST_F(Fit, ZoomFillLeavesAShortEdgeBlack)
{
    // 11 x 11 into 15 x 15 with /F: kx = ky = 15/11, and 11 x ky comes out
    // just below 15 in double precision, so the picture is 14 x 15 and the
    // last column is covered by nothing. /F draws no background: it is 0,
    // not the background colour. A flat picture stays flat under bicubic.
    write_file(dir.file("in.raw"), make_raw(11, 11, 3, [](int, int, int) { return 200; }));
    expect_done(run({"in.raw", "out.raw", "/F", "/H15", "/V15", "/R255", "/G255", "/B255"}),
                "out.raw");
    expect_frame(read_raw(dir.file("out.raw"), 15, 15, 3),
                 [](int, int x, int) { return uint8_t(x == 14 ? 0 : 200); });
}

TEST_F(Fit, PalettePictureKeepsItsPaletteAndGetsNoShadow)
{
    // Palette pictures written as PCX files. The frame takes the source's
    // palette; the background is its entry nearest to the background colour
    // (entry 1 is that colour exactly); the background picture's indices go
    // in as they are, shown through the source's palette; no shadow.
    auto src_index = [](int x, int y) { return uint8_t(2 + (x + 2 * y) % 6); };
    auto back_index = [](int x, int y) { return uint8_t(10 + (3 * x + y) % 7); };
    auto src_colour = [](int i, int p) {
        const uint8_t entry[3] = {uint8_t(i), uint8_t(255 - i), uint8_t(i < 128 ? 128 + i : i)};
        return i == 1 ? uint8_t(p == 0 ? 250 : 10) : entry[p];
    };
    {
        ScopedImage pic, back;
        ASSERT_TRUE(alloc_image(*pic, 20, 10, IMG_PAL));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                pic->plane0[y * 20 + x] = src_index(x, y);
        for (int i = 0; i < 256; ++i)
            for (int p = 0; p < 3; ++p)
                pic->palette[3 * i + p] = src_colour(i, p);
        pic->valid = YES;
        ASSERT_TRUE(alloc_image(*back, 30, 20, IMG_PAL));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                back->plane0[y * 30 + x] = back_index(x, y);
        for (int i = 0; i < 768; ++i)
            back->palette[i] = uint8_t(255 - i % 256);
        back->valid = YES;
        ASSERT_TRUE(save_image(dir.file("in.pcx"), *pic));
        ASSERT_TRUE(save_image(dir.file("back.pcx"), *back));
    }
    expect_done(run({"in.pcx", "out.raw", "/H40", "/V30", "/Pback.pcx", "/S3", "/R250", "/G10",
                     "/B10"}),
                "out.raw");
    expect_frame(read_raw(dir.file("out.raw"), 40, 30, 3), [&](int p, int x, int y) {
        if (inside(x, y, 10, 10, 20, 10))
            return src_colour(src_index(x - 10, y - 10), p);
        if (inside(x, y, 5, 5, 30, 20))
            return src_colour(back_index(x - 5, y - 5), p);
        return src_colour(1, p);
    });

    // /Z doubles it to 40 x 20 at (0, 5) by nearest neighbour: output pixel i
    // takes source pixel (i + 1) / 2. The last row and column, whose sample
    // lies past the source, are not checked.
    expect_done(run({"in.pcx", "zoom.raw", "/H40", "/V30", "/Z", "/R250", "/G10", "/B10"}),
                "zoom.raw");
    Frame f = read_raw(dir.file("zoom.raw"), 40, 30, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 39; ++x) {
                if (y == 24)
                    continue;
                uint8_t want = y < 5 || y >= 25
                                   ? src_colour(1, p)
                                   : src_colour(src_index((x + 1) / 2, (y - 5 + 1) / 2), p);
                ASSERT_EQ(f.at(p, x, y), want) << p << " " << x << " " << y;
            }
}

TEST_F(Fit, GreyPictureOnGreyBackgroundShadowInvisible)
{
    auto grey = [](int, int x, int y) { return uint8_t((x * 11 + y * 3) & 0xFF); };
    write_file(dir.file("in.gry"), make_raw(352, 288, 1, grey));
    // (77 * 100 + 151 * 150 + 28 * 200) >> 8 = 140.
    expect_done(run({"in.gry", "out.gry", "/R100", "/G150", "/B200", "/S9"}), "out.gry");
    expect_frame(read_raw(dir.file("out.gry"), 704, 576, 1), [&](int, int x, int y) {
        return inside(x, y, 176, 144, 352, 288) ? grey(0, x - 176, y - 144) : uint8_t(140);
    });
}

TEST_F(Fit, ShadowOverPlainBackgroundCannotBeSeen)
{
    write_file(dir.file("in.raw"), make_raw(352, 288, 3, src_value));
    for (const char *s : {"/S12", "/S-12", "/S2147483647", "/S-2147483648", "/S400"}) {
        expect_done(run({"in.raw", "out.raw", "/R50", "/G60", "/B70", s}), "out.raw");
        const uint8_t bg[3] = {50, 60, 70};
        expect_frame(read_raw(dir.file("out.raw"), 704, 576, 3), [&](int p, int x, int y) {
            return inside(x, y, 176, 144, 352, 288) ? src_value(p, x - 176, y - 144) : bg[p];
        });
    }
}

TEST_F(Fit, ShadowShowsOverBackgroundPicture)
{
    // White background picture, black background colour, shadow 10: the
    // shadow's hard rectangle spans columns 186..538 and rows 154..442 with
    // softness 21. Beyond 22 pixels outside it the backdrop stays white;
    // just right of and below the picture it is a shade of black.
    write_file(dir.file("in.raw"), make_raw(352, 288, 3, src_value));
    write_file(dir.file("white.raw"), make_raw(704, 576, 3, [](int, int, int) { return 255; }));
    expect_done(run({"in.raw", "out.raw", "/Pwhite.raw", "/S10"}), "out.raw");
    Frame f = read_raw(dir.file("out.raw"), 704, 576, 3);
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < 576; ++y)
            for (int x = 0; x < 704; ++x) {
                bool far = x < 186 - 22 || x > 538 + 22 || y < 154 - 22 || y > 442 + 22;
                if (inside(x, y, 176, 144, 352, 288)) {
                    ASSERT_EQ(f.at(p, x, y), src_value(p, x - 176, y - 144));
                } else if (far) {
                    ASSERT_EQ(f.at(p, x, y), 255) << x << " " << y;
                }
            }
        // Right of the picture, level with its middle: dark near it, fading out.
        EXPECT_LT(f.at(p, 530, 300), 128);
        EXPECT_LT(f.at(p, 530, 300), f.at(p, 545, 300));
        EXPECT_LT(f.at(p, 545, 300), 255);
        // Below the picture, level with its middle.
        EXPECT_LT(f.at(p, 400, 436), 128);
        // The shadow is all one colour: every plane got the same mask.
        EXPECT_EQ(f.at(p, 545, 300), f.at(0, 545, 300));
    }
    // The shadow lies right and below: left of the picture the backdrop is
    // less shaded than right of it at the same distance.
    EXPECT_GT(f.at(0, 170, 300), f.at(0, 533, 300));
}

TEST_F(Fit, BackgroundPictureCentredAndClipped)
{
    // A 900 x 400 backdrop: its middle 704 columns, all its rows centred.
    auto backdrop = [](int p, int x, int y) { return uint8_t((x + 2 * y + 40 * p) & 0xFF); };
    write_file(dir.file("in.raw"), make_raw(352, 288, 3, src_value));
    write_file(dir.file("back.raw"), make_raw(900, 400, 3, backdrop));
    expect_done(run({"in.raw", "out.raw", "/Pback.raw", "/R7", "/G8", "/B9"}), "out.raw");
    const uint8_t bg[3] = {7, 8, 9};
    expect_frame(read_raw(dir.file("out.raw"), 704, 576, 3), [&](int p, int x, int y) {
        if (inside(x, y, 176, 144, 352, 288))
            return src_value(p, x - 176, y - 144);
        if (y >= 88 && y < 488)
            return backdrop(p, x + 98, y - 88);
        return bg[p];
    });
}

TEST_F(Fit, MissingOrMismatchedBackgroundPictureIsLeftOut)
{
    write_file(dir.file("in.raw"), make_raw(352, 288, 3, src_value));
    write_file(dir.file("grey.raw"), make_raw(704, 576, 1, [](int, int, int) { return 255; }));
    for (const char *back : {"/Pnosuch.raw", "/Pgrey.raw", "/Pnosuch.bmp"}) {
        RunResult r = run({"in.raw", "out.raw", back, "/R5", "/G6", "/B7", "/S4"});
        expect_done(r, "out.raw");
        const uint8_t bg[3] = {5, 6, 7};
        expect_frame(read_raw(dir.file("out.raw"), 704, 576, 3), [&](int p, int x, int y) {
            return inside(x, y, 176, 144, 352, 288) ? src_value(p, x - 176, y - 144) : bg[p];
        });
    }
}

TEST_F(Fit, NoOutputNameReplacesTheInput)
{
    write_file(dir.file("pic.raw"), make_raw(352, 288, 3, src_value));
    expect_done(run({"pic.raw"}), "pic.raw");
    expect_frame(read_raw(dir.file("pic.raw"), 704, 576, 3), [&](int p, int x, int y) {
        return inside(x, y, 176, 144, 352, 288) ? src_value(p, x - 176, y - 144) : uint8_t(0);
    });
}

TEST_F(Fit, OtherFrameSizes)
{
    // A 1 x 1 frame with a shadow still works; a picture larger in one
    // direction and smaller in the other is cut and centred at once.
    write_file(dir.file("in.raw"), make_raw(40, 10, 3, src_value));
    expect_done(run({"in.raw", "one.raw", "/H1", "/V1", "/S3", "/Pin.raw"}), "one.raw");
    expect_frame(read_raw(dir.file("one.raw"), 1, 1, 3),
                 [](int p, int, int) { return src_value(p, 19, 4); });
    expect_done(run({"in.raw", "mix.raw", "/H20", "/V30", "/G77"}), "mix.raw");
    expect_frame(read_raw(dir.file("mix.raw"), 20, 30, 3), [](int p, int x, int y) {
        if (y >= 10 && y < 20)
            return src_value(p, x + 10, y - 10);
        return uint8_t(p == 1 ? 77 : 0);
    });
}

} // namespace
