// Fuzz target: the fit's streaming resize against the planar one, on
// arbitrary file bytes under FUZZ_EXTENSION (a format whose reader hands
// over rows).
//
// The file's bytes also choose the fit (/Z or /F, a frame of 1 to 1024 by 1
// to 1024) and the pipeline (one thread or two), so that corpus files replay
// as they are. The row reader must succeed exactly when load_image does; a
// picture it hands over must resample to the bytes scale_image makes of the
// whole picture, and one the sink declines must load as load_image loads it.
#include <cstdint>
#include <string>

#include "core/image.h"
#include "driver/fit.h"
#include "driver/stream.h"
#include "formats/formats.h"
#include "resample/orient.h"
#include "fuzz_common.h"
#include "resample/scale.h"

#ifndef FUZZ_EXTENSION
#error "FUZZ_EXTENSION must name the file extension, e.g. \".bmp\""
#endif

namespace {

uint32_t mix(const uint8_t *data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size && i < 64; ++i)
        h = (h ^ data[size - 1 - i]) * 16777619u;
    return h ^ uint32_t(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet_stdout();
    static fuzz::ScratchFolder folder("stream");
    const std::string path = folder.file(std::string("input") + FUZZ_EXTENSION);
    if (!fuzz::write_bytes(path, data, size))
        return 0;

    const uint32_t h = mix(data, size);
    FitOptions options;
    options.frame_width = 1 + int(h % 1024);
    options.frame_height = 1 + int((h >> 10) % 1024);
    options.zoom_inside = (h >> 20) & 1 ? YES : 0;
    options.zoom_fill = options.zoom_inside ? 0 : YES;
    options.output_name = "unused";
    const int pipeline = (h >> 21) & 1 ? PIPELINE_TWO_THREADS : PIPELINE_ONE_THREAD;

    PlanarImage whole{};
    const int loaded = load_image(path, whole, 0, 0);

    PlanarImage declined{};
    {
        StreamedFit sink(options, declined, pipeline);
        OrientedRows oriented(sink);
        const int streamed = load_picture(path, oriented, 0, 0);
        FUZZ_CHECK((streamed != 0) == (loaded != 0));
        if (streamed && sink.streamed()) {
            FUZZ_CHECK(sink.finish());
            FUZZ_CHECK(!declined.allocated);
            int pw, ph;
            double factor;
            fit_size(options, whole.width, whole.height, pw, ph, factor);
            PlanarImage expected{};
            FUZZ_CHECK(scale_image(expected, whole, pw, ph, RESAMPLE_BICUBIC));
            FUZZ_CHECK(fuzz::same_pixels(sink.scaled(), expected));
            free_image(expected);
        } else if (streamed && sink.doomed()) {
            // The resampled picture cannot be had: nothing of it is kept.
            FUZZ_CHECK(!declined.allocated);
            int pw, ph;
            double factor;
            fit_size(options, whole.width, whole.height, pw, ph, factor);
            FUZZ_CHECK(!image_size_allowed(pw, ph));
        } else if (streamed) {
            FUZZ_CHECK(fuzz::same_pixels(declined, whole));
        }
    }
    free_image(declined);
    free_image(whole);
    return 0;
}
