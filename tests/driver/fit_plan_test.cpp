// The fit worked out once for a picture (plan_fit), and the framing run that
// follows it: its messages in the order of its work.

#include <gtest/gtest.h>

#include <string>

#include "driver/fit.h"
#include "formats/formats.h"
#include "test_support.h"

namespace {

// Into the default 704 x 576 frame.
TEST(FitPlan, SizeMethodFrameAndPlace)
{
    enum Zoom { NONE, INSIDE, FILL };
    struct Case {
        const char *name;
        int w, h, type;
        bool alpha;
        Zoom zoom;
        bool smooth;
        int n, m; // --pixel-aspect
        int pw, ph;
        bool resamples;
        int method, frame_type;
        bool covered;
        int sx, sy, dx, dy;
    } cases[] = {
        {"smaller, kept", 300, 200, IMG_RGB, false, NONE, false, 1, 1, 300, 200, false, RESAMPLE_BICUBIC, IMG_RGB,
         false, 0, 0, 202, 188},
        {"larger, cut", 1000, 800, IMG_RGB, false, NONE, false, 1, 1, 1000, 800, false, RESAMPLE_BICUBIC, IMG_RGB,
         false, 148, 112, 0, 0},
        // 800 * 0.704 = 563.2, cut to 563.
        {"/Z", 1000, 800, IMG_RGB, false, INSIDE, false, 1, 1, 704, 563, true, RESAMPLE_BICUBIC, IMG_RGB, false, 0,
         0, 0, 6},
        {"/F", 1000, 800, IMG_RGB, false, FILL, false, 1, 1, 720, 576, true, RESAMPLE_BICUBIC, IMG_RGB, true, 8, 0,
         0, 0},
        {"/F, transparent", 1000, 800, IMG_RGB, true, FILL, false, 1, 1, 720, 576, true, RESAMPLE_BICUBIC, IMG_RGB,
         false, 8, 0, 0, 0},
        {"grey /F --smooth", 1000, 800, IMG_GRAY, false, FILL, true, 1, 1, 720, 576, true, RESAMPLE_SMOOTH,
         IMG_GRAY, true, 8, 0, 0, 0},
        {"palette /Z", 1000, 800, IMG_PAL, false, INSIDE, false, 1, 1, 704, 563, true, RESAMPLE_NEAREST, IMG_PAL,
         false, 0, 0, 0, 6},
        // The smooth resize blends the palette's colours into a colour frame.
        {"palette /Z --smooth", 1000, 800, IMG_PAL, false, INSIDE, true, 1, 1, 704, 563, true, RESAMPLE_SMOOTH,
         IMG_RGB, false, 0, 0, 0, 6},
        {"palette --smooth, kept", 300, 200, IMG_PAL, false, NONE, true, 1, 1, 300, 200, false, RESAMPLE_SMOOTH,
         IMG_PAL, false, 0, 0, 202, 188},
        // 704 * 11 / 12 = 645.3: resampled although it has the frame's size.
        {"12:11, kept", 704, 576, IMG_RGB, false, NONE, false, 12, 11, 645, 576, true, RESAMPLE_BICUBIC, IMG_RGB,
         false, 0, 0, 29, 0},
        {"12:11 /Z", 1000, 1000, IMG_RGB, false, INSIDE, false, 12, 11, 528, 576, true, RESAMPLE_BICUBIC, IMG_RGB,
         false, 0, 0, 88, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FitOptions o;
        o.zoom_inside = c.zoom == INSIDE ? YES : 0;
        o.zoom_fill = c.zoom == FILL ? YES : 0;
        o.smooth = c.smooth ? YES : 0;
        o.pixel_aspect_n = c.n;
        o.pixel_aspect_m = c.m;
        const FitPlan plan = plan_fit(o, c.w, c.h, c.type, c.alpha);
        EXPECT_EQ(plan.pw, c.pw);
        EXPECT_EQ(plan.ph, c.ph);
        EXPECT_EQ(plan.resamples, c.resamples);
        EXPECT_EQ(fit_resamples(o, c.w, c.h), c.resamples);
        EXPECT_EQ(plan.method, c.method);
        EXPECT_EQ(plan.frame_type, c.frame_type);
        EXPECT_EQ(plan.covered, c.covered);
        EXPECT_EQ(plan.sx, c.sx);
        EXPECT_EQ(plan.sy, c.sy);
        EXPECT_EQ(plan.dx, c.dx);
        EXPECT_EQ(plan.dy, c.dy);
    }
}

void save_picture(const std::string &name, int width, int height, int type)
{
    ScopedImage img;
    make_pattern(*img, width, height, type, 5);
    ASSERT_TRUE(save_image(name, *img, WriteOptions()));
}

// --verbose: the background picture's warning comes as soon as it has
// loaded, the shadow's once the picture is ready.
TEST(FitRun, WarningsComeInTheOrderOfTheWork)
{
    TempDir dir;
    save_picture(dir.file("pal.bmp"), 50, 40, IMG_PAL);
    save_picture(dir.file("rgb.bmp"), 60, 50, IMG_RGB);
    const RunResult r = run_quorvel(
        {"--quiet", "--verbose", "pal.bmp", "out.bmp", "/Z", "/H40", "/V30", "/Prgb.bmp", "/S5"}, dir.path());
    EXPECT_EQ(r.err, "Warning: 'rgb.bmp': background picture left out: not of the picture's kind\n"
                     "Warning: 'out.bmp': a palette picture gets no shadow\n");
    EXPECT_EQ(r.out, "Done out.bmp\n");
    EXPECT_EQ(r.exit_code, 1);
}

// A frame that cannot be had ends the run before the background picture
// loads: the statuses are the picture's load alone, as without /P.
TEST(FitRun, AFrameTooLargeStopsBeforeTheBackgroundLoads)
{
    TempDir dir;
    save_picture(dir.file("in.bmp"), 50, 40, IMG_RGB);
    save_picture(dir.file("back.bmp"), 60, 50, IMG_RGB);
    const RunResult with = run_quorvel({"in.bmp", "out.bmp", "/H20000", "/V14000", "/Pback.bmp"}, dir.path());
    const RunResult without = run_quorvel({"in.bmp", "out.bmp", "/H20000", "/V14000"}, dir.path());
    const std::string error = "Error: failed to alloc destination buffer\n";
    ASSERT_GE(with.err.size(), error.size());
    EXPECT_EQ(with.err.substr(with.err.size() - error.size()), error);
    EXPECT_EQ(with.err, without.err);
    EXPECT_FALSE(with.out.empty()) << "the picture's load shows its statuses";
    EXPECT_EQ(with.out, without.out);
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
}

} // namespace
