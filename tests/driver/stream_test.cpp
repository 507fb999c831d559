// The streaming resampler of the fit, in process: which pictures it takes,
// that the picture it makes is the one scale_image makes of the whole
// source, on one thread and on two, and that a reader stopping halfway (a
// failed decode) leaves a sink that can be discarded at once. The thread
// sanitizer build runs these.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/fit.h"
#include "driver/stream.h"
#include "formats/formats.h"
#include "resample/scale.h"
#include "test_support.h"

namespace {

FitOptions zoom(int fw, int fh, bool fill)
{
    FitOptions o;
    o.frame_width = fw;
    o.frame_height = fh;
    o.zoom_inside = fill ? 0 : YES;
    o.zoom_fill = fill ? YES : 0;
    o.output_name = "unused";
    return o;
}

// Hands every row of `src` to the sink, as a reader does; stops after
// `rows` rows (all of them when negative).
void deliver(RowSink &sink, const PlanarImage &src, int rows = -1)
{
    const size_t w = size_t(src.width);
    const int count = rows < 0 ? src.height : rows;
    for (int y = 0; y < count; ++y) {
        uint8_t *planes[3] = {nullptr, nullptr, nullptr};
        sink.row_planes(y, planes);
        const uint8_t *from[3] = {src.plane0, src.plane1, src.plane2};
        for (int p = 0; p < (src.type == IMG_RGB ? 3 : 1); ++p)
            memcpy(planes[p], from[p] + size_t(y) * w, w);
        sink.row_done(y);
    }
}

void expect_same_picture(const PlanarImage &a, const PlanarImage &b)
{
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.type, b.type);
    for (int p = 0; p < (a.type == IMG_RGB ? 3 : 1); ++p)
        ASSERT_TRUE(plane_bytes(a, p) == plane_bytes(b, p)) << "plane " << p;
}

class StreamedFitTest : public testing::Test {};

TEST_F(StreamedFitTest, MakesThePictureScaleImageMakes)
{
    struct Case {
        int w, h, type, fw, fh;
        bool fill;
    };
    const Case cases[] = {
        {1600, 1200, IMG_RGB, 704, 576, false}, {1600, 1200, IMG_GRAY, 704, 576, true},
        {90, 70, IMG_RGB, 704, 576, true},      {3, 2, IMG_RGB, 704, 576, false},
        {1, 1, IMG_GRAY, 7, 5, true},           {6000, 9, IMG_RGB, 704, 576, false},
        {9, 3000, IMG_GRAY, 704, 576, false},   {705, 577, IMG_RGB, 704, 576, false},
        {703, 575, IMG_RGB, 704, 576, true},
    };
    for (const Case &c : cases)
        for (int pipeline : {PIPELINE_ONE_THREAD, PIPELINE_TWO_THREADS}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " pipeline " << pipeline);
            ScopedImage src, expected;
            make_pattern(*src, c.w, c.h, c.type, unsigned(c.w + c.h));
            const FitOptions options = zoom(c.fw, c.fh, c.fill);
            int pw, ph;
            double factor;
            fit_size(options, c.w, c.h, pw, ph, factor);
            ASSERT_TRUE(scale_image(*expected, *src, pw, ph, RESAMPLE_BICUBIC));

            PlanarImage whole{};
            StreamedFit sink(options, whole, pipeline);
            ASSERT_TRUE(sink.begin(c.w, c.h, c.type, YES, nullptr));
            ASSERT_TRUE(sink.streamed());
            deliver(sink, *src);
            ASSERT_TRUE(sink.finish());
            EXPECT_FALSE(whole.allocated) << "the whole record was made";
            EXPECT_EQ(sink.shape().width, c.w);
            EXPECT_EQ(sink.shape().height, c.h);
            expect_same_picture(sink.scaled(), *expected);
        }
}

TEST_F(StreamedFitTest, DeclinesWhatNeedsTheWholeSource)
{
    PlanarImage whole{};
    const FitOptions z = zoom(704, 576, false);
    FitOptions none = z;
    none.zoom_inside = 0;
    struct Case {
        const char *why;
        const FitOptions &options;
        int pipeline, w, h, type, in_order;
    };
    const Case cases[] = {
        {"planar pipeline", z, PIPELINE_PLANAR, 1000, 800, IMG_RGB, YES},
        {"no zoom", none, PIPELINE_ONE_THREAD, 1000, 800, IMG_RGB, YES},
        {"the frame's size", z, PIPELINE_ONE_THREAD, 704, 576, IMG_RGB, YES},
        {"zoom factor 1", z, PIPELINE_ONE_THREAD, 704, 300, IMG_RGB, YES},
        {"rows out of order or turned", z, PIPELINE_TWO_THREADS, 1000, 800, IMG_RGB, 0},
        {"palette without its colours", z, PIPELINE_ONE_THREAD, 1000, 800, IMG_PAL, YES},
        {"above the size limit", z, PIPELINE_ONE_THREAD, 1 << 15, 1 << 14, IMG_RGB, YES},
        {"a frame above the size limit", zoom(20000, 14000, false), PIPELINE_ONE_THREAD, 1000, 800, IMG_RGB,
         YES},
        {"a resampled picture too large", zoom(704, 576, true), PIPELINE_ONE_THREAD, 1, 1 << 20,
         IMG_GRAY, YES},
    };
    for (const Case &c : cases) {
        StreamedFit sink(c.options, whole, c.pipeline);
        EXPECT_FALSE(sink.begin(c.w, c.h, c.type, c.in_order, nullptr)) << c.why;
        EXPECT_FALSE(sink.streamed()) << c.why;
        EXPECT_FALSE(whole.allocated) << c.why;
    }
}

// A decode that fails after some rows: the sink goes with its worker
// waiting for rows, or (ring full) with the reader having run ahead.
TEST_F(StreamedFitTest, ASinkLeftHalfwayGoesAtOnce)
{
    ScopedImage src;
    make_pattern(*src, 2000, 1500, IMG_RGB, 3);
    for (int rows : {0, 1, 5, 700, 1499})
        for (int pipeline : {PIPELINE_ONE_THREAD, PIPELINE_TWO_THREADS}) {
            PlanarImage whole{};
            StreamedFit sink(zoom(704, 576, false), whole, pipeline);
            ASSERT_TRUE(sink.begin(2000, 1500, IMG_RGB, YES, nullptr));
            deliver(sink, *src, rows);
        }
    // finish() after a short delivery says so rather than waiting.
    for (int pipeline : {PIPELINE_ONE_THREAD, PIPELINE_TWO_THREADS}) {
        PlanarImage whole{};
        StreamedFit sink(zoom(704, 576, true), whole, pipeline);
        ASSERT_TRUE(sink.begin(2000, 1500, IMG_RGB, YES, nullptr));
        deliver(sink, *src, 1000);
        EXPECT_FALSE(sink.finish());
    }
}

// Through the readers that hand over rows (JPEG, 24- and 8-bit BMP): the
// rows are taken, and a picture the sink declines is loaded whole, as
// load_image loads it.
TEST_F(StreamedFitTest, ReadersHandOverRowsOrTheWholePicture)
{
    TempDir dir;
    struct Case {
        const char *name;
        int type;
    };
    for (const Case &c : {Case{"in.jpg", IMG_RGB}, Case{"grey.jpg", IMG_GRAY}, Case{"in.bmp", IMG_RGB},
                          Case{"in8.bmp", IMG_PAL}}) {
        SCOPED_TRACE(c.name);
        ScopedImage pattern, loaded, expected;
        make_pattern(*pattern, 1500, 1000, c.type, 9);
        const std::string name = dir.file(c.name);
        ASSERT_TRUE(save_image(name, *pattern));
        ASSERT_TRUE(load_image(name, *loaded, 0, 0));
        const FitOptions options = zoom(704, 576, true);
        int pw, ph;
        double factor;
        fit_size(options, 1500, 1000, pw, ph, factor);
        ASSERT_TRUE(scale_image(*expected, *loaded, pw, ph, RESAMPLE_BICUBIC));
        for (int pipeline : {PIPELINE_ONE_THREAD, PIPELINE_TWO_THREADS}) {
            PlanarImage whole{};
            StreamedFit sink(options, whole, pipeline);
            ASSERT_TRUE(load_image_rows(name, sink, 0, 0));
            ASSERT_TRUE(sink.streamed());
            ASSERT_TRUE(sink.finish());
            EXPECT_FALSE(whole.allocated);
            expect_same_picture(sink.scaled(), *expected);
            if (c.type == IMG_PAL) {
                EXPECT_EQ(memcmp(sink.scaled().palette, loaded->palette, 768), 0);
                EXPECT_EQ(memcmp(sink.shape().palette, loaded->palette, 768), 0);
            }
        }
        ScopedImage whole;
        StreamedFit planar(options, *whole, PIPELINE_PLANAR);
        ASSERT_TRUE(load_image_rows(name, planar, 0, 0));
        EXPECT_FALSE(planar.streamed());
        expect_same_picture(*whole, *loaded);
    }
}

} // namespace
