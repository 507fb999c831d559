// The streaming resampler of the fit, in process: which pictures it takes,
// that the picture it makes is the one scale_image makes of the whole
// source, on one thread and on two, and that a reader stopping halfway (a
// failed decode) leaves a sink that can be discarded at once. The thread
// sanitizer build runs these.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/picture_record.h"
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

PictureFormat format_of(int w, int h, int type)
{
    PictureFormat f;
    f.width = w;
    f.height = h;
    f.type = type;
    return f;
}

// How a reader hands the rows over: decoded into the sink's row_space where
// it offers one, or from a buffer of its own, blue first or red first.
enum class Handing { SPACE, OWN_RGB, OWN_BGR };

// Hands the rows of `src` to the sink as a reader does, skipping what the
// sink does not want; stops after `rows` rows (all of them, and end(), when
// negative). Returns end()'s result, or 0 when stopped.
int deliver(PictureSink &sink, const PlanarImage &src, int rows = -1, Handing how = Handing::SPACE)
{
    const size_t w = size_t(src.width);
    const int count = rows < 0 ? src.height : rows;
    const bool rgb = src.type == IMG_RGB;
    const int layout = !rgb ? ROW_GREY : how == Handing::OWN_BGR ? ROW_BGR : ROW_RGB;
    std::vector<uint8_t> own(3 * w);
    for (int y = sink.wanted_from(0); y < count; y = sink.wanted_from(y + 1)) {
        uint8_t *space = how == Handing::SPACE ? sink.row_space(y, layout) : nullptr;
        uint8_t *out = space ? space : own.data();
        const size_t at = size_t(y) * w;
        for (size_t x = 0; x < w; ++x) {
            if (!rgb) {
                out[x] = src.plane0[at + x];
                continue;
            }
            const bool bgr = layout == ROW_BGR;
            out[3 * x] = bgr ? src.plane2[at + x] : src.plane0[at + x];
            out[3 * x + 1] = src.plane1[at + x];
            out[3 * x + 2] = bgr ? src.plane0[at + x] : src.plane2[at + x];
        }
        sink.row(y, out, layout);
    }
    return rows < 0 ? sink.end() : 0;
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

            for (Handing how : {Handing::SPACE, Handing::OWN_RGB, Handing::OWN_BGR}) {
                PlanarImage whole{};
                StreamedFit sink(options, whole, pipeline);
                ASSERT_TRUE(sink.begin(format_of(c.w, c.h, c.type)));
                ASSERT_TRUE(sink.streamed());
                ASSERT_TRUE(deliver(sink, *src, -1, how));
                ASSERT_TRUE(sink.finish());
                EXPECT_FALSE(whole.allocated) << "the whole record was made";
                EXPECT_EQ(sink.plan().pw, pw) << "the plan of the full size";
                EXPECT_EQ(sink.plan().ph, ph);
                expect_same_picture(sink.scaled(), *expected);
            }
        }
}

// A transparent picture whose alpha is what it says streams with the alpha
// as a fourth plane: the picture (colours cut at the alpha) is the one
// scale_image makes of the record the same rows load into, whether the rows
// come with straight or premultiplied colours.
TEST_F(StreamedFitTest, TransparentRowsStreamAsScaleImageResamplesTheRecord)
{
    const int w = 1200, h = 900;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t((i * 2654435761u) >> 13);
    for (bool premultiplied : {false, true})
        for (int pipeline : {PIPELINE_ONE_THREAD, PIPELINE_TWO_THREADS}) {
            SCOPED_TRACE(testing::Message() << "premultiplied " << premultiplied << " pipeline " << pipeline);
            PictureFormat f = format_of(w, h, IMG_RGB);
            f.has_alpha = true;
            f.alpha = AlphaRule::KEPT;
            f.premultiplied = premultiplied;
            ScopedImage record, expected, whole;
            PictureRecord gather(*record);
            ASSERT_TRUE(gather.begin(f));
            for (int y = 0; y < h; ++y)
                gather.row(y, rgba.data() + size_t(y) * w * 4, ROW_RGBA);
            ASSERT_TRUE(gather.end());
            const FitOptions options = zoom(704, 576, true);
            int pw, ph;
            double factor;
            fit_size(options, w, h, pw, ph, factor);
            ASSERT_TRUE(scale_image(*expected, *record, pw, ph, RESAMPLE_BICUBIC));
            StreamedFit sink(options, *whole, pipeline);
            ASSERT_TRUE(sink.begin(f));
            ASSERT_TRUE(sink.streamed());
            for (int y = sink.wanted_from(0); y < h; y = sink.wanted_from(y + 1))
                sink.row(y, rgba.data() + size_t(y) * w * 4, ROW_RGBA);
            ASSERT_TRUE(sink.end());
            EXPECT_FALSE(whole->allocated);
            expect_same_picture(sink.scaled(), *expected);
            ASSERT_NE(sink.scaled().alpha, nullptr);
            EXPECT_EQ(memcmp(sink.scaled().alpha, expected->alpha, size_t(pw) * ph), 0);
        }
}

// A picture kept at its size that overhangs the frame: only the part the
// frame shows is kept (the rows above and below it not asked for), the part
// of the whole picture that the plan's offsets name; a transparent one only
// when its alpha is what it says and it casts no shadow.
TEST_F(StreamedFitTest, KeepsOnlyThePartTheFrameShows)
{
    FitOptions none = zoom(704, 576, false);
    none.zoom_inside = 0;
    FitOptions shadow = none;
    shadow.shadow = 5;
    struct Case {
        const char *why;
        const FitOptions &options;
        int w, h, type;
        bool alpha;
        AlphaRule rule;
        bool clips;
    };
    const Case cases[] = {
        {"wider and taller", none, 1000, 900, IMG_RGB, false, AlphaRule::KEPT, true},
        {"only taller", none, 600, 2000, IMG_GRAY, false, AlphaRule::KEPT, true},
        {"only wider", none, 3000, 100, IMG_RGB, false, AlphaRule::KEPT, true},
        {"alpha kept", none, 1000, 900, IMG_RGB, true, AlphaRule::KEPT, true},
        {"alpha with a shadow", shadow, 1000, 900, IMG_RGB, true, AlphaRule::KEPT, false},
        {"alpha judged whole", none, 1000, 900, IMG_RGB, true, AlphaRule::SETTLE_LEFT_OUT, false},
        {"inside the frame", none, 700, 500, IMG_RGB, false, AlphaRule::KEPT, false},
    };
    for (const Case &c : cases)
        for (int pipeline : {PIPELINE_ONE_THREAD, PIPELINE_TWO_THREADS}) {
            SCOPED_TRACE(testing::Message() << c.why << " pipeline " << pipeline);
            ScopedImage src, whole;
            make_pattern(*src, c.w, c.h, c.type, 8);
            if (c.alpha) {
                ASSERT_TRUE(alloc_alpha(*src));
                for (size_t i = 0; i < size_t(c.w) * size_t(c.h); ++i) {
                    src->alpha[i] = uint8_t(i * 7);
                    src->plane0[i] = std::min(src->plane0[i], src->alpha[i]);
                    src->plane1[i] = std::min(src->plane1[i], src->alpha[i]);
                    src->plane2[i] = std::min(src->plane2[i], src->alpha[i]);
                }
            }
            StreamedFit sink(c.options, *whole, pipeline);
            PictureFormat f = format_of(c.w, c.h, c.type);
            f.has_alpha = c.alpha;
            f.alpha = c.rule;
            f.premultiplied = c.alpha;
            ASSERT_TRUE(sink.begin(f));
            EXPECT_EQ(sink.clipping(), c.clips);
            // Handed over as a record would be, alpha included.
            const size_t w = size_t(c.w);
            std::vector<uint8_t> row(4 * w);
            int handed = 0;
            for (int y = sink.wanted_from(0); y < c.h; y = sink.wanted_from(y + 1), ++handed) {
                const size_t at = size_t(y) * w;
                const int layout = c.type != IMG_RGB ? ROW_GREY : c.alpha ? ROW_RGBA : ROW_RGB;
                const size_t bytes = size_t(row_layout_bytes(layout));
                for (size_t x = 0; x < w; ++x) {
                    row[bytes * x] = src->plane0[at + x];
                    if (c.type == IMG_RGB) {
                        row[bytes * x + 1] = src->plane1[at + x];
                        row[bytes * x + 2] = src->plane2[at + x];
                    }
                    if (c.alpha)
                        row[bytes * x + 3] = src->alpha[at + x];
                }
                sink.row(y, row.data(), layout);
            }
            ASSERT_TRUE(sink.end());
            if (!c.clips) {
                EXPECT_TRUE(whole->valid);
                continue;
            }
            EXPECT_FALSE(whole->allocated);
            const FitPlan &plan = sink.plan();
            const int cw = std::min(c.w, 704), ch = std::min(c.h, 576);
            EXPECT_EQ(handed, ch) << "only the rows the frame shows are asked for";
            const PlanarImage &part = sink.clipped();
            ASSERT_EQ(part.width, cw);
            ASSERT_EQ(part.height, ch);
            ASSERT_EQ(c.alpha, part.alpha != nullptr);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const size_t from = size_t(plan.sy + y) * w + size_t(plan.sx + x);
                    const size_t to = size_t(y) * size_t(cw) + size_t(x);
                    ASSERT_EQ(part.plane0[to], src->plane0[from]) << x << "," << y;
                    if (c.alpha) {
                        ASSERT_EQ(part.alpha[to], src->alpha[from]) << x << "," << y;
                    }
                }
        }
}

// A picture whose resampled size cannot be had (a side of 0, or above the
// size limit) wants no row: the fit fails whatever they hold, and nothing
// of the picture is kept. The planar pipeline still gathers it.
TEST_F(StreamedFitTest, APictureThatCannotBeResampledWantsNoRow)
{
    struct Case {
        const char *why;
        FitOptions options;
        int w, h;
    };
    const Case cases[] = {
        {"resampled above the size limit", zoom(704, 576, true), 1, 1 << 20},
        {"a side of 0", zoom(64, 48, false), 1, 1 << 20},
        {"a side of 0 across", zoom(64, 48, false), 1 << 20, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ScopedImage whole;
        StreamedFit sink(c.options, *whole, PIPELINE_TWO_THREADS);
        ASSERT_TRUE(sink.begin(format_of(c.w, c.h, IMG_GRAY)));
        EXPECT_TRUE(sink.doomed());
        EXPECT_EQ(sink.wanted_from(0), c.h);
        ASSERT_TRUE(sink.end());
        EXPECT_FALSE(whole->allocated);
        EXPECT_FALSE(image_size_allowed(sink.plan().pw, sink.plan().ph));
        StreamedFit planar(c.options, *whole, PIPELINE_PLANAR);
        ASSERT_TRUE(planar.begin(format_of(c.w, c.h, IMG_GRAY)));
        EXPECT_FALSE(planar.doomed());
        EXPECT_EQ(planar.wanted_from(0), 0);
    }
}

// Rows a short file never reached, or a reader left out, are zero rows: the picture is the one the
// whole record of those rows, the rest zero, resamples to. Rows the
// resampler's windows never read are not asked for (a picture of thousands
// of rows into a few hundred).
TEST_F(StreamedFitTest, RowsNotHandedOverAreZeroAndUnwantedRowsAreSkipped)
{
    for (int pipeline : {PIPELINE_ONE_THREAD, PIPELINE_TWO_THREADS})
        for (int type : {IMG_RGB, IMG_GRAY}) {
            SCOPED_TRACE(testing::Message() << "pipeline " << pipeline << " type " << type);
            ScopedImage src, short_src, expected;
            make_pattern(*src, 300, 9000, type, 5);
            ASSERT_TRUE(alloc_image(*short_src, 300, 9000, type));
            // Rows 0 to 3999 are handed over but for a gap the reader leaves
            // out (rows 1500 to 2499): those are zero rows too.
            const auto in_gap = [](int y) { return y >= 1500 && y < 2500; };
            for (int y = 0; y < 4000; ++y) {
                if (in_gap(y))
                    continue;
                const size_t at = size_t(300) * size_t(y);
                memcpy(short_src->plane0 + at, src->plane0 + at, 300);
                if (type == IMG_RGB) {
                    memcpy(short_src->plane1 + at, src->plane1 + at, 300);
                    memcpy(short_src->plane2 + at, src->plane2 + at, 300);
                }
            }
            short_src->valid = YES;
            const FitOptions options = zoom(704, 576, false);
            int pw, ph;
            double factor;
            fit_size(options, 300, 9000, pw, ph, factor);
            ASSERT_TRUE(scale_image(*expected, *short_src, pw, ph, RESAMPLE_BICUBIC));
            PlanarImage whole{};
            StreamedFit sink(options, whole, pipeline);
            ASSERT_TRUE(sink.begin(format_of(300, 9000, type)));
            int handed = 0;
            for (int y = sink.wanted_from(0); y < 4000; y = sink.wanted_from(y + 1), ++handed) {
                if (in_gap(y))
                    continue;
                uint8_t *space = sink.row_space(y, type == IMG_RGB ? ROW_RGB : ROW_GREY);
                ASSERT_NE(space, nullptr);
                for (int x = 0; x < 300; ++x) {
                    const size_t at = size_t(y) * 300 + size_t(x);
                    if (type == IMG_RGB) {
                        space[3 * x] = src->plane0[at];
                        space[3 * x + 1] = src->plane1[at];
                        space[3 * x + 2] = src->plane2[at];
                    } else {
                        space[x] = src->plane0[at];
                    }
                }
                sink.row(y, space, type == IMG_RGB ? ROW_RGB : ROW_GREY);
            }
            EXPECT_LT(handed, 4000 / 3) << "a 9000-row picture into " << ph << " rows reads 4 rows of each 15";
            ASSERT_TRUE(sink.end());
            expect_same_picture(sink.scaled(), *expected);
        }
}

// Pictures the fit does not stream are gathered whole into the source
// record, as load_image would load them.
TEST_F(StreamedFitTest, GathersWhatNeedsTheWholeSource)
{
    const FitOptions z = zoom(704, 576, false);
    FitOptions none = z;
    none.zoom_inside = 0;
    struct Case {
        const char *why;
        const FitOptions &options;
        int pipeline, w, h, type;
        bool alpha;
    };
    const Case cases[] = {
        {"planar pipeline", z, PIPELINE_PLANAR, 1000, 800, IMG_RGB, false},
        {"no zoom, inside the frame", none, PIPELINE_ONE_THREAD, 500, 400, IMG_RGB, false},
        {"the frame's size", z, PIPELINE_ONE_THREAD, 704, 576, IMG_RGB, false},
        {"zoom factor 1", z, PIPELINE_ONE_THREAD, 704, 300, IMG_RGB, false},
        {"alpha", z, PIPELINE_TWO_THREADS, 1000, 800, IMG_RGB, true},
        {"palette without its colours", z, PIPELINE_ONE_THREAD, 1000, 800, IMG_PAL, false},
        {"above the size limit", z, PIPELINE_ONE_THREAD, 1 << 15, 1 << 14, IMG_RGB, false},
        {"a frame above the size limit", zoom(20000, 14000, false), PIPELINE_ONE_THREAD, 1000, 800, IMG_RGB,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ScopedImage whole;
        StreamedFit sink(c.options, *whole, c.pipeline);
        PictureFormat f = format_of(c.w, c.h, c.type);
        f.has_alpha = c.alpha;
        const bool fits = image_size_allowed(c.w, c.h) && int64_t(c.w) * c.h <= (int64_t(1) << 24);
        if (!fits) {
            // Too large to gather here: refused, nothing streamed.
            EXPECT_FALSE(sink.begin(f));
            EXPECT_FALSE(sink.streamed());
            continue;
        }
        ScopedImage src;
        make_pattern(*src, c.w, c.h, c.type, 4);
        ASSERT_TRUE(sink.begin(f));
        EXPECT_FALSE(sink.streamed());
        ASSERT_TRUE(deliver(sink, *src));
        expect_same_picture(*whole, *src);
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
            ASSERT_TRUE(sink.begin(format_of(2000, 1500, IMG_RGB)));
            deliver(sink, *src, rows);
        }
    // Without end() (the reader failed) the sink has no picture.
    for (int pipeline : {PIPELINE_ONE_THREAD, PIPELINE_TWO_THREADS}) {
        PlanarImage whole{};
        StreamedFit sink(zoom(704, 576, true), whole, pipeline);
        ASSERT_TRUE(sink.begin(format_of(2000, 1500, IMG_RGB)));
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
            ASSERT_TRUE(load_picture(name, sink, 0, 0));
            ASSERT_TRUE(sink.streamed());
            ASSERT_TRUE(sink.finish());
            EXPECT_FALSE(whole.allocated);
            expect_same_picture(sink.scaled(), *expected);
            if (c.type == IMG_PAL) {
                EXPECT_EQ(memcmp(sink.scaled().palette, loaded->palette, 768), 0);
            }
        }
        ScopedImage whole;
        StreamedFit planar(options, *whole, PIPELINE_PLANAR);
        ASSERT_TRUE(load_picture(name, planar, 0, 0));
        EXPECT_FALSE(planar.streamed());
        expect_same_picture(*whole, *loaded);
    }
}

} // namespace

namespace {

FitOptions smooth_zoom(int fw, int fh, bool fill)
{
    FitOptions o = zoom(fw, fh, fill);
    o.smooth = YES;
    return o;
}

// The size a fit gives a picture on a frame of non-square pixels: a square
// picture of square pixels takes a box as many frame pixels wide as make it
// square on the display (1000 x 1000 into 704 x 576 is 576 high, so
// 576 * 11 / 12 = 528 wide at 12:11, 576 * 11 / 16 = 396 at 16:11).
TEST(FitSize, PixelAspectScalesTheWidth)
{
    struct Case {
        int n, m;
        bool zoom_inside, zoom_fill;
        int pw, ph;
    } cases[] = {
        {1, 1, true, false, 576, 576},    {12, 11, true, false, 528, 576}, {16, 11, true, false, 396, 576},
        {11, 12, true, false, 628, 576},  {12, 11, false, true, 704, 768}, {16, 11, false, true, 704, 1024},
        {12, 11, false, false, 916, 1000}, {1, 1, false, false, 1000, 1000}, {5, 5, true, false, 576, 576},
    };
    for (const Case &c : cases) {
        FitOptions o = zoom(704, 576, c.zoom_fill);
        o.zoom_inside = c.zoom_inside ? YES : 0;
        o.pixel_aspect_n = c.n;
        o.pixel_aspect_m = c.m;
        int pw, ph;
        double factor;
        fit_size(o, 1000, 1000, pw, ph, factor);
        EXPECT_EQ(pw, c.pw) << c.n << ":" << c.m << " /Z " << c.zoom_inside << " /F " << c.zoom_fill;
        EXPECT_EQ(ph, c.ph) << c.n << ":" << c.m << " /Z " << c.zoom_inside << " /F " << c.zoom_fill;
        EXPECT_EQ(fit_resamples(o, 1000, 1000), c.pw != 1000 || c.ph != 1000);
    }
}

// The DCT scale: the largest of 1/2, 1/4, 1/8 that leaves the decoded picture
// at least twice the resampled size both ways, only with --smooth.
TEST(DecodeReduction, KeepsTwiceTheResampledSize)
{
    struct Case {
        int w, h;
        bool smooth, fill;
        int divisor;
    } cases[] = {
        {4000, 3000, true, false, 2},   // 704 x 528: 2000 x 1500 >= 1408 x 1056, 1000 < 1408
        {4000, 3000, false, false, 1},  // the default resize decodes in full
        {4000, 3000, true, true, 2},    // /F: 768 x 576, 2000 >= 1536, 1000 < 1536
        {8000, 6000, true, false, 4},   // 2000 x 1500 at 1/4
        {16000, 12000, true, false, 8}, // 2000 x 1500 at 1/8
        {2816, 2112, true, false, 2},   // exactly twice 704 x 528 at 1/2
        {2815, 2112, true, false, 2},   // 1408 x 1056 still (rounded up), for 704 x 528
        {2814, 2112, true, false, 1},   // 1407 < 1408
        {1155, 866, true, false, 1},    // 1 megapixel: 577 < 1408
        {600, 400, true, false, 1},     // enlarged
        {704, 576, true, false, 1},     // the frame's size
        {12000, 100, true, false, 8},   // 704 x 5 (5.87 cut): 1500 x 13 at 1/8
        {1, 1, true, false, 1},
    };
    for (const Case &c : cases) {
        FitOptions o = c.smooth ? smooth_zoom(704, 576, c.fill) : zoom(704, 576, c.fill);
        EXPECT_EQ(decode_reduction(o, c.w, c.h), c.divisor) << c.w << "x" << c.h;
    }
    FitOptions none = smooth_zoom(704, 576, false);
    none.zoom_inside = 0;
    EXPECT_EQ(decode_reduction(none, 4000, 3000), 1) << "no zoom, no resize";
    none.pixel_aspect_n = 12;
    none.pixel_aspect_m = 11;
    EXPECT_EQ(decode_reduction(none, 4000, 3000), 1) << "3666 x 3000 is not half the size";
}

// A JPEG through the smooth fit: the decode is reduced as stated (the picture
// matches the resize of the reduced decode, not of the full one), and every
// path makes the picture that the smooth resize of djpeg's reduced decode
// makes, to the byte.
TEST(SmoothStreamedFit, DecodesReducedAndMakesThePictureOfTheReducedDecode)
{
    REQUIRE_TOOL("djpeg");
    TempDir dir;
    struct Case {
        int w, h, type, divisor;
    } cases[] = {
        {2900, 2200, IMG_RGB, 2}, {3000, 2300, IMG_GRAY, 2}, {6000, 4500, IMG_RGB, 4}, {1500, 1100, IMG_RGB, 1},
        {300, 200, IMG_RGB, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ScopedImage pattern, reduced, expected;
        make_pattern(*pattern, c.w, c.h, c.type, 21);
        const std::string name = dir.file("in.jpg");
        ASSERT_TRUE(save_image(name, *pattern));
        const std::string bmp = dir.file("reduced.bmp");
        ASSERT_TRUE(shell_ok("djpeg -bmp -scale 1/" + std::to_string(c.divisor) + " -outfile " + shell_quote(bmp) +
                             " " + shell_quote(name)));
        ASSERT_TRUE(load_image(bmp, *reduced, 0, 0));
        if (c.type == IMG_GRAY) {
            // djpeg writes grey as an 8-bit BMP with a grey palette.
            ASSERT_EQ(reduced->type, IMG_PAL);
            ScopedImage grey;
            ASSERT_TRUE(alloc_image(*grey, reduced->width, reduced->height, IMG_GRAY));
            for (size_t i = 0; i < size_t(reduced->width) * size_t(reduced->height); ++i)
                grey->plane0[i] = reduced->palette[3 * size_t(reduced->plane0[i])];
            grey->valid = YES;
            std::swap(*grey, *reduced);
        }
        ASSERT_EQ(reduced->width, (c.w + c.divisor - 1) / c.divisor);
        const FitOptions options = smooth_zoom(704, 576, false);
        ASSERT_EQ(decode_reduction(options, c.w, c.h), c.divisor);
        int pw, ph;
        double factor;
        fit_size(options, c.w, c.h, pw, ph, factor);
        ASSERT_TRUE(scale_image(*expected, *reduced, pw, ph, RESAMPLE_SMOOTH));
        for (int pipeline : {PIPELINE_PLANAR, PIPELINE_ONE_THREAD, PIPELINE_TWO_THREADS}) {
            SCOPED_TRACE(testing::Message() << "pipeline " << pipeline);
            ScopedImage whole;
            StreamedFit sink(options, *whole, pipeline);
            ASSERT_TRUE(load_picture(name, sink, 0, 0));
            if (!sink.streamed()) {
                // Not reduced and not streamed: the fit resamples the whole picture.
                ASSERT_EQ(pipeline, PIPELINE_PLANAR);
                ASSERT_EQ(c.divisor, 1);
                ScopedImage scaled;
                ASSERT_TRUE(scale_image(*scaled, *whole, pw, ph, RESAMPLE_SMOOTH));
                expect_same_picture(*scaled, *expected);
                continue;
            }
            ASSERT_TRUE(sink.finish());
            EXPECT_FALSE(whole->allocated) << "the reduced source is freed once resampled";
            EXPECT_EQ(sink.plan().pw, pw) << "the plan of the full size, not the reduced one";
            EXPECT_EQ(sink.plan().ph, ph);
            expect_same_picture(sink.scaled(), *expected);
        }
    }
}

} // namespace
