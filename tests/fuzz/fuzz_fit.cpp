// Fuzz target: a whole fit on a hostile picture. The first bytes choose the
// input and output formats and the options (a small frame, zoom, shadow,
// colour, the input as its own background picture); the rest is the file.
#include <cstdint>
#include <cstdio>

#include "driver/fit.h"
#include "driver/image.h"
#include "formats/formats.h"
#include "fuzz_common.h"

namespace {
const char *const EXTENSIONS[] = {".raw", ".bmp", ".pcx", ".tga", ".tif", ".jpg"};
constexpr size_t HEADER = 9;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quiet_stdout();
    if (size < HEADER)
        return 0;
    const std::string in_ext = EXTENSIONS[data[0] % 6];
    const std::string out_ext = EXTENSIONS[data[1] % 6];
    const std::string in_path = fuzz_temp_path("fit-in", in_ext);
    const std::string out_path = fuzz_temp_path("fit-out", out_ext);
    if (!write_bytes(in_path, data + HEADER, size - HEADER))
        return 0;

    PlanarImage source{};
    if (!load_image(in_path, source, 0, 0))
        return 0;

    FitOptions options;
    options.frame_width = data[2] % 64 + 1;
    options.frame_height = data[3] % 64 + 1;
    options.zoom_inside = (data[4] & 1) ? YES : 0;
    options.zoom_fill = (data[4] & 2) ? YES : 0;
    if (data[4] & 4)
        options.background_name = in_path;
    options.shadow = int8_t(data[5]);
    options.background_red = data[6];
    options.background_green = data[7];
    options.background_blue = data[8];
    options.output_name = out_path;

    if (source.width == options.frame_width && source.height == options.frame_height) {
        save_image(out_path, source);
        free_image(source);
    } else {
        fit_image(options, source); // releases the source
    }
    if (source.allocated)
        abort();
    remove(out_path.c_str());
    return 0;
}
