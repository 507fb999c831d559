// Fuzz target: the reader chosen by FUZZ_EXTENSION on arbitrary file bytes.
//
// A reader that fails must leave the record empty; one that succeeds must
// hand over a consistent record whose every byte can be read. The input file
// must be unchanged afterwards. A picture that loaded is written again in the
// same format and read back: it must come back at the same size and type,
// and byte for byte wherever the format is lossless.
//
// RAW input whose first byte is odd carries the size the user would give
// with /X and /Y in front of the file: with bit 1 clear, one byte each (1 to
// 256); with bit 1 set, two signed little-endian 16-bit numbers, so that
// sizes of 0 or below (not given) and sizes beyond the file are tried too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/image.h"
#include "formats/formats.h"
#include "fuzz_common.h"

#ifndef FUZZ_EXTENSION
#error "FUZZ_EXTENSION must name the file extension, e.g. \".bmp\""
#endif

namespace {

// Round trips are skipped above this size to keep the runs quick.
constexpr int64_t ROUND_TRIP_PIXELS = int64_t(1) << 18;

// Pictures a writer refuses by its format's limits, not by a fault.
bool writer_may_refuse(const std::string &ext, const PlanarImage &img)
{
    // HEIF and JPEG XL are read, never written.
    if (ext == ".heic" || ext == ".jxl")
        return true;
    // An animation's canvas may be wider or taller than a WebP picture.
    if (ext == ".webp" && (img.width > 16383 || img.height > 16383))
        return true;
    return ext == ".pcx" && img.width > 65532;
}

// Whether a palette or grey picture and a true-colour one show the same
// colours.
bool same_colours(const PlanarImage &a, const PlanarImage &rgb)
{
    const size_t n = size_t(a.width) * size_t(a.height);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = a.plane0[i];
        const uint8_t *c = a.type == IMG_PAL ? a.palette + 3 * size_t(v) : nullptr;
        if (rgb.plane0[i] != (c ? c[0] : v) || rgb.plane1[i] != (c ? c[1] : v) || rgb.plane2[i] != (c ? c[2] : v))
            return false;
    }
    return true;
}

void round_trip(const fuzz::ScratchFolder &folder, const std::string &ext, const PlanarImage &img)
{
    if (int64_t(img.width) * img.height > ROUND_TRIP_PIXELS)
        return;
    const std::string again = folder.file("again" + ext);
    // WebP is written lossless, so that it comes back byte for byte.
    WriteOptions options;
    options.lossless = ext == ".webp" ? YES : 0;
    if (!save_image(again, img, options)) {
        FUZZ_CHECK(writer_may_refuse(ext, img));
        FUZZ_CHECK(!fuzz::file_exists(again));
        return;
    }
    PlanarImage back{};
    FUZZ_CHECK(load_image(again, back, 0, 0));
    fuzz::check_loaded(back);
    FUZZ_CHECK(back.width == img.width && back.height == img.height);
    if ((ext == ".tga" || ext == ".tif") && img.type != IMG_RGB) {
        // The TGA and TIFF writers store every picture as true colour.
        FUZZ_CHECK(back.type == IMG_RGB && same_colours(img, back));
    } else if (ext == ".pcx" && img.type == IMG_RGB) {
        // The PCX writer stores true colour through a 256-colour palette.
        FUZZ_CHECK(back.type == IMG_PAL);
    } else if (ext == ".gif") {
        // The GIF writer stores every picture through a palette, true colour
        // quantized (with alpha, a transparent entry).
        if (img.type == IMG_PAL)
            FUZZ_CHECK(back.type == IMG_PAL && fuzz::same_pixels(img, back, false));
        else
            FUZZ_CHECK(back.type == IMG_PAL || back.type == IMG_RGB);
    } else if (ext == ".ppm" && img.type != IMG_RGB) {
        // The PPM writer stores every picture as its colours.
        FUZZ_CHECK(back.type == IMG_RGB && same_colours(img, back));
    } else {
        FUZZ_CHECK(back.type == img.type);
        // Only PNG keeps an alpha plane; the others store the colours
        // flattened over black, which the premultiplied planes already are.
        // WebP, written lossless here, keeps its alpha plane too.
        if (ext != ".jpg")
            FUZZ_CHECK(fuzz::same_pixels(img, back, ext == ".png" || ext == ".webp"));
    }
    free_image(back);
    unlink(again.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet_stdout();
    static fuzz::ScratchFolder folder("load");
    const std::string ext = FUZZ_EXTENSION;
    const std::string path = folder.file(std::string("input") + FUZZ_EXTENSION);

    int width = 0, height = 0;
    if (ext == ".raw" && size >= 1 && (data[0] & 1)) {
        if (!(data[0] & 2) && size >= 3) {
            width = data[1] + 1;
            height = data[2] + 1;
            data += 3;
            size -= 3;
        } else if ((data[0] & 2) && size >= 5) {
            width = int16_t(uint16_t(data[1] | data[2] << 8));
            height = int16_t(uint16_t(data[3] | data[4] << 8));
            data += 5;
            size -= 5;
        }
    }
    if (!fuzz::write_bytes(path, data, size))
        return 0;

    PlanarImage img{};
    if (load_image(path, img, width, height)) {
        fuzz::check_loaded(img);
        round_trip(folder, ext, img);
    } else {
        // A failed load releases what it allocated.
        FUZZ_CHECK(!img.allocated);
    }
    free_image(img);
    FUZZ_CHECK(fuzz::file_holds(path, data, size));
    FUZZ_CHECK(folder.names() == std::set<std::string>{"input" + ext});
    return 0;
}
