// Timings of the resampler (one plane, and whole pictures by the default and
// the smooth resize, a large photo into the default frame and a small
// picture enlarged into it), of the drop shadow on a full frame and of the
// reduction of a large photo to 256 colours. Besides the time per call each
// reports the time per output pixel ("per_px"), all planes together; the
// resamplers also report a hash of what they made ("bytes"), so that two
// builds timed against each other (bench/resample_ab.py) are seen to make
// the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <random>
#include <unistd.h>
#include <fcntl.h>

#include "draw/draw.h"
#include "draw/shadow.h"
#include "core/image.h"
#include "resample/orient.h"
#include "resample/scale.h"
#include "resample/quantize.h"

namespace {

// A picture with smooth gradients and some noise, so that neither the
// resampler nor the blend meets only flat areas.
bool make_picture(PlanarImage &img, int w, int h, int type)
{
    if (!alloc_image(img, w, h, type))
        return false;
    std::mt19937 gen(12345);
    uint8_t *planes[3] = {img.plane0, img.plane1, img.plane2};
    for (int p = 0; p < (type == IMG_RGB ? 3 : 1); ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planes[p][size_t(y) * w + x] =
                    uint8_t((x * (p + 1) / 7 + y * (3 - p) / 5 + (gen() & 31)) & 0xFF);
    img.valid = YES;
    return true;
}

// scale_image and quantize_popularity show their progress on standard
// output; while they are timed that goes to /dev/null so that it does not
// mix with the report.
class QuietStdout {
public:
    QuietStdout()
    {
        std::cout.flush();
        fflush(stdout);
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void per_pixel(benchmark::State &state, int64_t pixels)
{
    state.counters["per_px"] = benchmark::Counter(
        double(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// FNV-1a of the planes, folded to 24 bits so that the counter (a double,
// averaged over the repetitions) holds it exactly.
void bytes_hash(benchmark::State &state, const PlanarImage &img)
{
    uint32_t h = 2166136261u;
    const size_t n = size_t(img.width) * size_t(img.height);
    const uint8_t *planes[4] = {img.plane0, img.type == IMG_RGB ? img.plane1 : nullptr,
                                img.type == IMG_RGB ? img.plane2 : nullptr, img.alpha};
    for (const uint8_t *p : planes)
        for (size_t i = 0; p && i < n; ++i)
            h = (h ^ p[i]) * 16777619u;
    state.counters["bytes"] = double((h ^ (h >> 24)) & 0xFFFFFF);
}

// The sizes the resampler is timed at: a 12 MP photo into the frame, a
// small picture fitted to the frame's width, and a CIF picture doubled.
void resample_sizes(benchmark::internal::Benchmark *b)
{
    b->Args({4000, 3000, 704, 528})->Args({480, 320, 704, 469})->Args({352, 288, 704, 576});
}

// One plane by a plane function. Arguments: source width and height,
// destination width and height.
void scale_plane_by(benchmark::State &state, void (*resample)(const uint8_t *, int, int, uint8_t *, int, int))
{
    const int sw = int(state.range(0)), sh = int(state.range(1));
    const int dw = int(state.range(2)), dh = int(state.range(3));
    PlanarImage src{}, dst{};
    if (!make_picture(src, sw, sh, IMG_GRAY) || !alloc_image(dst, dw, dh, IMG_GRAY)) {
        state.SkipWithError("cannot allocate the pictures");
        return;
    }
    for (auto _ : state) {
        resample(src.plane0, sw, sh, dst.plane0, dw, dh);
        benchmark::DoNotOptimize(dst.plane0[0]);
    }
    per_pixel(state, int64_t(dw) * dh);
    bytes_hash(state, dst);
    free_image(src);
    free_image(dst);
}

void BM_ScalePlaneBicubic(benchmark::State &state)
{
    scale_plane_by(state, scale_plane_bicubic);
}
BENCHMARK(BM_ScalePlaneBicubic)->Apply(resample_sizes)->Unit(benchmark::kMillisecond);

void BM_ScalePlaneBilinear(benchmark::State &state)
{
    scale_plane_by(state, scale_plane_bilinear);
}
BENCHMARK(BM_ScalePlaneBilinear)->Apply(resample_sizes)->Unit(benchmark::kMillisecond);

void BM_ScalePlaneNearest(benchmark::State &state)
{
    scale_plane_by(state, scale_plane_nearest);
}
BENCHMARK(BM_ScalePlaneNearest)->Apply(resample_sizes)->Unit(benchmark::kMillisecond);

// A colour picture by scale_image. Arguments as for scale_plane_by.
void scale_image_by(benchmark::State &state, int method)
{
    const int sw = int(state.range(0)), sh = int(state.range(1));
    const int dw = int(state.range(2)), dh = int(state.range(3));
    PlanarImage src{}, dst{};
    if (!make_picture(src, sw, sh, IMG_RGB)) {
        state.SkipWithError("cannot allocate the source");
        return;
    }
    {
        QuietStdout quiet;
        for (auto _ : state) {
            scale_image(dst, src, dw, dh, method);
            benchmark::DoNotOptimize(dst.plane2[0]);
        }
    }
    per_pixel(state, int64_t(dw) * dh);
    bytes_hash(state, dst);
    free_image(src);
    free_image(dst);
}

void BM_ScaleImageBicubic(benchmark::State &state)
{
    scale_image_by(state, RESAMPLE_BICUBIC);
}
BENCHMARK(BM_ScaleImageBicubic)->Apply(resample_sizes)->Unit(benchmark::kMillisecond);

void BM_ScaleImageSmooth(benchmark::State &state)
{
    scale_image_by(state, RESAMPLE_SMOOTH);
}
BENCHMARK(BM_ScaleImageSmooth)->Apply(resample_sizes)->Unit(benchmark::kMillisecond);

// A 4000 x 3000 photo reduced to 256 colours, as the PCX writer does with a
// colour picture; it should stay far below a tenth of a second.
void BM_QuantizePopularity(benchmark::State &state)
{
    PlanarImage src{}, dst{};
    if (!make_picture(src, 4000, 3000, IMG_RGB)) {
        state.SkipWithError("cannot allocate the source");
        return;
    }
    {
        QuietStdout quiet;
        for (auto _ : state) {
            quantize_popularity(dst, src, 256, 0);
            benchmark::DoNotOptimize(dst.plane0[0]);
        }
    }
    per_pixel(state, int64_t(4000) * 3000);
    free_image(src);
    free_image(dst);
}
BENCHMARK(BM_QuantizePopularity)->Unit(benchmark::kMillisecond);

void BM_DrawShadow(benchmark::State &state)
{
    PlanarImage frame{};
    if (!make_picture(frame, 704, 576, IMG_RGB)) {
        state.SkipWithError("cannot allocate the frame");
        return;
    }
    set_pen_color(0, 0, 0);
    for (auto _ : state) {
        // A 704 x 528 picture centred in the frame, shadow offset 5.
        draw_shadow(frame, 5, 29, 704, 528, 11);
        benchmark::DoNotOptimize(frame.plane2[0]);
    }
    per_pixel(state, 704 * 576);
    free_image(frame);
}
BENCHMARK(BM_DrawShadow)->Unit(benchmark::kMillisecond);

// The blur of the shadow's mask alone (one plane).
void BM_BlurMask(benchmark::State &state)
{
    PlanarImage mask{};
    if (!make_picture(mask, 704, 576, IMG_GRAY)) {
        state.SkipWithError("cannot allocate the mask");
        return;
    }
    for (auto _ : state) {
        blur_image(mask, 11);
        benchmark::DoNotOptimize(mask.plane0[0]);
    }
    per_pixel(state, 704 * 576);
    free_image(mask);
}
BENCHMARK(BM_BlurMask)->Unit(benchmark::kMillisecond);

// A 12-megapixel photo (three planes) turned as an orientation tag asks
// (QUORVEL_NO_AVX2=1 times the SSE2 tiles):
// argument 6 is the quarter turn, 3 the half turn, 2 the left-right mirror.
void BM_OrientImage(benchmark::State &state)
{
    const int orientation = int(state.range(0));
    PlanarImage img{};
    if (!make_picture(img, 4000, 3000, IMG_RGB)) {
        state.SkipWithError("cannot allocate the picture");
        return;
    }
    for (auto _ : state) {
        orient_image(img, orientation);
        benchmark::DoNotOptimize(img.plane2[0]);
    }
    per_pixel(state, int64_t(4000) * 3000);
    free_image(img);
}
BENCHMARK(BM_OrientImage)->Arg(6)->Arg(3)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
