// Fuzz target: the reader chosen by FUZZ_EXTENSION on arbitrary file bytes.
// A loaded picture must be a consistent record; every byte of it is read so
// the sanitizers see any plane shorter than it claims.
#include <cstdint>
#include <cstdlib>

#include "driver/image.h"
#include "formats/formats.h"
#include "fuzz_common.h"

#ifndef FUZZ_EXTENSION
#error "FUZZ_EXTENSION must name the file extension, e.g. \".bmp\""
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quiet_stdout();
    static const std::string path = fuzz_temp_path("load", FUZZ_EXTENSION);
    int width = 0, height = 0;
    std::string ext = FUZZ_EXTENSION;
    if (ext == ".raw" && size >= 3 && (data[0] & 1)) {
        // RAW with the size given on the command line (/X, /Y).
        width = data[1] + 1;
        height = data[2] + 1;
        data += 3;
        size -= 3;
    }
    if (!write_bytes(path, data, size))
        return 0;

    PlanarImage img{};
    if (load_image(path, img, width, height)) {
        if (!img.allocated || !img.valid || img.width <= 0 || img.height <= 0)
            abort();
        size_t n = size_t(img.width) * size_t(img.height);
        unsigned sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += img.plane0[i];
        if (img.type == IMG_RGB)
            for (size_t i = 0; i < n; ++i)
                sum += img.plane1[i] + img.plane2[i];
        else if (img.type == IMG_PAL)
            for (int i = 0; i < 768; ++i)
                sum += img.palette[i];
        else if (img.type != IMG_GRAY)
            abort();
        volatile unsigned keep = sum;
        (void)keep;
    }
    free_image(img);
    return 0;
}
