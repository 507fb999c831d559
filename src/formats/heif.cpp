// HEIF files through libheif: the primary picture of a HEIC (HEVC) or AVIF
// (AV1) file, with the transformations the file declares (rotation, mirror,
// crop) applied as libheif applies them by default. Colour pictures and
// grey ones both load as IMG_RGB (libheif turns them into RGB); 10- and
// 12-bit samples keep their high 8 bits; alpha becomes the premultiplied
// fourth plane, dropped when every pixel is opaque. An ICC profile the file
// carries goes into the picture's format; a profile given by its code points
// (nclx) is the picture's usual colour space and is not handed on.
//
// Bounded before any pixel is decoded: the picture's declared sides (libheif
// refuses an item above them, 32768 by default here as in libheif) and its
// size against IMAGE_MAX_PIXELS; a grid or overlay may not claim a canvas,
// nor a tile, more than 512 pixels wider or taller than the picture's longer
// side, and what libheif decodes may not be larger than the picture declared
// (a crop makes it smaller, a rotation swaps its sides). libheif decodes the
// whole picture at once; its rows then go to the sink from there.

#include "formats/heif.h"

#include "core/console.h"
#include "core/reason.h"

#ifdef QUORVEL_WITH_HEIF

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "formats/heif_lib.h"
#include "formats/interleaved.h"

namespace {

// The largest side libheif reads from a file's size property; it refuses
// the file beyond it.
constexpr int SIDE_LIMIT = 32768;
// How far a tile or a grid's canvas may pass the picture's longer side: a
// grid's last tiles overhang the picture it is cut to (phone pictures have
// tiles of 512 pixels square), and an encoder codes a small picture in
// blocks of up to 64.
constexpr int TILE_ALLOWANCE = 512;

struct Context {
    const HeifLibrary &lib;
    heif_context *ctx = nullptr;
    heif_image_handle *handle = nullptr;
    heif_decoding_options *options = nullptr;
    heif_image *image = nullptr;
    ~Context()
    {
        if (image)
            lib.heif_image_release(image);
        if (options)
            lib.heif_decoding_options_free(options);
        if (handle)
            lib.heif_image_handle_release(handle);
        if (ctx)
            lib.heif_context_free(ctx);
    }
};

bool failed(const heif_error &e)
{
    if (e.code == heif_error_Ok)
        return false;
    set_reason(std::string("libheif: ") + (e.message ? e.message : "error"));
    return true;
}

// The file's ICC profile, into `icc` (left empty when there is none).
void read_profile(const HeifLibrary &lib, heif_image_handle *handle, std::vector<uint8_t> &icc)
{
    const heif_color_profile_type kind = lib.heif_image_handle_get_color_profile_type(handle);
    if (kind != heif_color_profile_type_prof && kind != heif_color_profile_type_rICC)
        return;
    const size_t size = lib.heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > (size_t(64) << 20))
        return;
    icc.resize(size);
    if (lib.heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
        icc.clear();
}

} // namespace

int read_heif(const char *name, PictureSink &sink, int, int)
{
    const HeifLibrary *lib = heif_library();
    if (!lib)
        return 0;
    Context c{*lib};
    c.ctx = lib->heif_context_alloc();
    if (!c.ctx)
        return 0;
    lib->heif_context_set_maximum_image_size_limit(c.ctx, SIDE_LIMIT);
    // One decoding thread: the program frames one picture per process and
    // its batch runs pictures side by side.
    lib->heif_context_set_max_decoding_threads(c.ctx, 1);
    if (failed(lib->heif_context_read_from_file(c.ctx, name, nullptr)))
        return 0;
    if (failed(lib->heif_context_get_primary_image_handle(c.ctx, &c.handle)))
        return 0;
    const int width = lib->heif_image_handle_get_width(c.handle);
    const int height = lib->heif_image_handle_get_height(c.handle);
    if (!image_size_allowed(width, height)) {
        set_reason("the picture's size is out of bounds");
        return 0;
    }
    // libheif checks a grid's or overlay's canvas, and each tile, against
    // this limit again as it decodes them: neither may pass the picture's
    // longer declared side by more than TILE_ALLOWANCE.
    lib->heif_context_set_maximum_image_size_limit(
        c.ctx, std::min(SIDE_LIMIT, std::max(width, height) + TILE_ALLOWANCE));

    const bool alpha = lib->heif_image_handle_has_alpha_channel(c.handle) != 0;
    const int bits = lib->heif_image_handle_get_luma_bits_per_pixel(c.handle);
    const bool deep = bits > 8;
    heif_chroma chroma;
    if (deep)
        chroma = alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
    else
        chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    c.options = lib->heif_decoding_options_alloc();
    if (!c.options)
        return 0;
    std::vector<uint8_t> icc;
    read_profile(*lib, c.handle, icc);

    show_progress(999);
    const heif_error e = lib->heif_decode_image(c.handle, &c.image, heif_colorspace_RGB, chroma, c.options);
    show_progress(0);
    if (failed(e))
        return 0;

    InterleavedPixels p;
    p.width = lib->heif_image_get_width(c.image, heif_channel_interleaved);
    p.height = lib->heif_image_get_height(c.image, heif_channel_interleaved);
    p.channels = alpha ? 4 : 3;
    int stride = 0;
    p.data = lib->heif_image_get_plane_readonly(c.image, heif_channel_interleaved, &stride);
    if (!p.data || stride <= 0 || !image_size_allowed(p.width, p.height)) {
        set_reason("libheif gave no picture");
        return 0;
    }
    if (int64_t(p.width) * p.height > int64_t(width) * height) {
        set_reason("the decoded picture is larger than the file declares");
        return 0;
    }
    p.stride = size_t(stride);
    if (deep) {
        const int range = lib->heif_image_get_bits_per_pixel_range(c.image, heif_channel_interleaved);
        if (range < 9 || range > 16) {
            set_reason("HEIF samples of " + std::to_string(range) + " bits are not read");
            return 0;
        }
        p.sample_bytes = 2;
        p.shift = range - 8;
    }
    if (size_t(p.width) * size_t(p.channels) * size_t(p.sample_bytes) > p.stride) {
        set_reason("libheif gave rows shorter than the picture");
        return 0;
    }
    p.premultiplied = alpha && lib->heif_image_is_premultiplied_alpha(c.image);
    PictureFormat profile;
    profile.has_profile = !icc.empty();
    profile.profile = icc.data();
    profile.profile_size = icc.size();
    return hand_over_pixels(p, sink, profile);
}

#else

int read_heif(const char *, PictureSink &, int, int)
{
    set_reason("this build reads no HEIF or AVIF files (built without libheif-dev)");
    return 0;
}

#endif
