// WebP files through libwebp (and libwebpdemux for animations and the
// container's chunks).
//
// Reads lossy (VP8) and lossless (VP8L) pictures, with or without alpha,
// and the first frame of an animation as libwebp's animation decoder shows
// it on the canvas. Every picture loads as IMG_RGB; alpha becomes the
// premultiplied fourth plane, dropped when every pixel is opaque. The ICC
// profile of an extended file goes into the picture's format. The whole file is read into
// memory first (a compressed file is a fraction of the picture it holds);
// a still picture is then decoded by the incremental decoder a slice of the
// file at a time, and an opaque one's rows go to the sink as the decoder
// finishes them. Coded data that ends before the picture does is refused.
//
// Bounded before anything the size of the picture is allocated: the sides
// the file declares (at most 16383, the format's own limit) against
// IMAGE_MAX_PIXELS, and a RIFF size that claims more bytes than the file
// holds is refused (libwebp would wait for them).
//
// Writes IMG_RGB, IMG_GRAY and IMG_PAL pictures as colour, lossy at
// WriteOptions::quality or lossless with WriteOptions::lossless (then every
// colour kept exactly, under transparent pixels too); a picture with an
// alpha plane keeps it, its colours un-premultiplied first as PNG stores
// them.

#include "formats/webp.h"

#include "core/reason.h"

#ifdef QUORVEL_WITH_WEBP

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/buffer.h"
#include "core/console.h"
#include "formats/file_io.h"
#include "formats/interleaved.h"
#include "formats/png.h"
#include "core/rows.h"
#include "formats/webp_lib.h"

namespace {

// How much of the file each call of the incremental decoder gets.
constexpr size_t SLICE_BYTES = size_t(64) << 10;
// A larger ICC profile is not handed on.
constexpr size_t PROFILE_LIMIT = size_t(64) << 20;

struct WholeFile {
    ByteBuffer bytes;
    size_t size = 0;
};

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int read_whole(const char *name, WholeFile &file)
{
    FilePtr f = open_file(name, "rb");
    if (!f)
        return 0;
    const int64_t length = file_length(f.get());
    // A RIFF file holds at most 2^32 - 1 + 8 bytes.
    if (length < 0 || length > (int64_t(1) << 32) + 8) {
        set_reason("the file's length cannot be had or is beyond what RIFF holds");
        return 0;
    }
    file.size = size_t(length);
    file.bytes = alloc_bytes(file.size);
    if (!file.bytes || fread(file.bytes.get(), 1, file.size, f.get()) != file.size)
        return 0;
    return YES;
}

// The file's RIFF header and its size field against the file's length.
int riff_fits(const WholeFile &file)
{
    if (file.size < 12 || memcmp(file.bytes.get(), "RIFF", 4) != 0 ||
        memcmp(file.bytes.get() + 8, "WEBP", 4) != 0) {
        set_reason("not a WebP file");
        return 0;
    }
    const uint64_t riff = uint64_t(le32(file.bytes.get() + 4)) + 8;
    if (riff > file.size) {
        set_reason("the RIFF header claims more bytes than the file holds");
        return 0;
    }
    return YES;
}

// The ICC profile of an extended file (its VP8X chunk says it has one), into
// `icc` (left empty else).
void read_profile(const WholeFile &file, std::vector<uint8_t> &icc)
{
    const uint8_t *d = file.bytes.get();
    if (file.size < 30 || memcmp(d + 12, "VP8X", 4) != 0 || !(d[20] & 0x20))
        return;
    const WebpDemuxLibrary *demux = webp_demux_library();
    if (!demux)
        return;
    WebPData data{d, file.size};
    WebPDemuxer *dmx = demux->WebPDemuxInternal(&data, 0, nullptr, WEBP_DEMUX_ABI_VERSION);
    if (!dmx)
        return;
    WebPChunkIterator chunk;
    if (demux->WebPDemuxGetChunk(dmx, "ICCP", 1, &chunk)) {
        if (chunk.chunk.size > 0 && chunk.chunk.size <= PROFILE_LIMIT)
            icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        demux->WebPDemuxReleaseChunkIterator(&chunk);
    }
    demux->WebPDemuxDelete(dmx);
}

// The first frame of an animation, as its canvas shows it.
int decode_animation(const WholeFile &file, PictureSink &sink, const PictureFormat &base)
{
    const WebpDemuxLibrary *demux = webp_demux_library();
    if (!demux)
        return 0;
    WebPAnimDecoderOptions options;
    if (!demux->WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION))
        return 0;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData data{file.bytes.get(), file.size};
    WebPAnimDecoder *decoder = demux->WebPAnimDecoderNewInternal(&data, &options, WEBP_DEMUX_ABI_VERSION);
    if (!decoder) {
        set_reason("libwebp cannot read the animation");
        return 0;
    }
    int done = 0;
    WebPAnimInfo info;
    uint8_t *canvas = nullptr;
    int timestamp = 0;
    show_progress(999);
    if (!demux->WebPAnimDecoderGetInfo(decoder, &info) || !image_size_allowed(info.canvas_width, info.canvas_height)) {
        set_reason("the animation's canvas is out of bounds");
    } else if (!demux->WebPAnimDecoderGetNext(decoder, &canvas, &timestamp) || !canvas) {
        set_reason("libwebp cannot decode the animation's first frame");
    } else {
        InterleavedPixels p;
        p.width = int(info.canvas_width);
        p.height = int(info.canvas_height);
        p.channels = 4;
        p.data = canvas;
        p.stride = 4 * size_t(p.width);
        done = hand_over_pixels(p, sink, base);
    }
    show_progress(0);
    demux->WebPAnimDecoderDelete(decoder);
    return done;
}

// Feeds the file to libwebp's incremental decoder a slice at a time, the
// picture going into `pixels` (channels bytes a pixel, rows one after the
// other); after each slice, rows_ready(first, end) is told which rows have
// been finished since. Every still picture is decoded this way, so that
// every still picture is taken and refused alike: the incremental decoder
// refuses coded data that ends early, where WebPDecode would make up the rest.
template <typename RowsReady>
int decode_incrementally(const WebpLibrary &lib, const WholeFile &file, const InterleavedPixels &p, uint8_t *pixels,
                         RowsReady rows_ready)
{
    WebPDecBuffer output;
    memset(&output, 0, sizeof output);
    output.colorspace = p.channels == 4 ? MODE_RGBA : MODE_RGB;
    output.is_external_memory = 1;
    output.u.RGBA.rgba = pixels;
    output.u.RGBA.stride = int(p.stride);
    output.u.RGBA.size = p.stride * size_t(p.height);
    WebPIDecoder *decoder = lib.WebPINewDecoder(&output);
    if (!decoder)
        return 0;
    int rows = 0;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t at = 0; at < file.size && status == VP8_STATUS_SUSPENDED; at += SLICE_BYTES) {
        status = lib.WebPIAppend(decoder, file.bytes.get() + at, std::min(SLICE_BYTES, file.size - at));
        if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED)
            break;
        int last_y = 0;
        if (lib.WebPIDecGetRGB(decoder, &last_y, nullptr, nullptr, nullptr) && last_y > rows) {
            last_y = std::min(last_y, p.height);
            rows_ready(rows, last_y);
            rows = last_y;
        }
    }
    lib.WebPIDelete(decoder);
    if (status != VP8_STATUS_OK || rows != p.height) {
        set_reason(status == VP8_STATUS_SUSPENDED
                       ? std::string("the WebP file's coded data ends early")
                       : "libwebp cannot decode the picture (status " + std::to_string(int(status)) + ")");
        return 0;
    }
    return YES;
}

// A still picture, RGB when opaque, RGBA else.
InterleavedPixels still_layout(int width, int height, bool alpha)
{
    InterleavedPixels p;
    p.width = width;
    p.height = height;
    p.channels = alpha ? 4 : 3;
    p.stride = size_t(p.channels) * size_t(width);
    return p;
}

// An opaque still picture, whose rows go to the sink as soon as the decoder
// has finished them. The statuses are those of a picture decoded whole and
// then handed over, shown once the decoder has finished: the same on every
// path, and in the same order.
int stream_still(const WebpLibrary &lib, const WholeFile &file, int width, int height, PictureSink &sink,
                 const PictureFormat &base)
{
    InterleavedPixels p = still_layout(width, height, false);
    ByteBuffer pixels = alloc_bytes(p.stride * size_t(height));
    if (!pixels || !sink.begin(interleaved_format(p, true, base)))
        return 0;
    p.data = pixels.get();
    show_progress(999);
    const int decoded = decode_incrementally(lib, file, p, pixels.get(), [&](int first, int end) {
        hand_interleaved_rows(p, true, sink, first, end, false, nullptr);
    });
    show_progress(0);
    if (!decoded)
        return 0;
    show_rows_progress(0, height, height);
    return sink.end();
}

// A still picture with alpha, decoded whole, then handed over (without its
// alpha when it is opaque everywhere).
int decode_whole(const WebpLibrary &lib, const WholeFile &file, int width, int height, PictureSink &sink,
                 const PictureFormat &base)
{
    InterleavedPixels p = still_layout(width, height, true);
    ByteBuffer pixels = alloc_bytes(p.stride * size_t(height));
    if (!pixels)
        return 0;
    p.data = pixels.get();
    show_progress(999);
    const int decoded = decode_incrementally(lib, file, p, pixels.get(), [](int, int) {});
    show_progress(0);
    return decoded ? hand_over_pixels(p, sink, base) : 0;
}

} // namespace

int read_webp(const char *name, PictureSink &sink, int, int)
{
    const WebpLibrary *lib = webp_library();
    if (!lib)
        return 0;
    WholeFile file;
    if (!read_whole(name, file) || !riff_fits(file))
        return 0;
    WebPBitstreamFeatures features;
    const VP8StatusCode status =
        lib->WebPGetFeaturesInternal(file.bytes.get(), file.size, &features, WEBP_DECODER_ABI_VERSION);
    if (status != VP8_STATUS_OK) {
        set_reason("libwebp cannot read the file's header (status " + std::to_string(int(status)) + ")");
        return 0;
    }
    if (!image_size_allowed(features.width, features.height)) {
        set_reason("the picture's size is out of bounds");
        return 0;
    }
    std::vector<uint8_t> icc;
    read_profile(file, icc);
    PictureFormat base;
    base.has_profile = !icc.empty();
    base.profile = icc.data();
    base.profile_size = icc.size();
    if (features.has_animation)
        return decode_animation(file, sink, base);
    if (!features.has_alpha)
        return stream_still(*lib, file, features.width, features.height, sink, base);
    return decode_whole(*lib, file, features.width, features.height, sink, base);
}

namespace {

int write_to_stream(const uint8_t *data, size_t size, const WebPPicture *picture)
{
    FILE *f = static_cast<FILE *>(picture->custom_ptr);
    return size == 0 || fwrite(data, 1, size, f) == size;
}

int show_encoding_progress(int percent, const WebPPicture *)
{
    show_progress(std::max(percent, 1));
    return 1;
}

struct Picture {
    const WebpLibrary &lib;
    WebPPicture picture;
    ~Picture() { lib.WebPPictureFree(&picture); }
};

// The picture as interleaved 8-bit rows: RGBA with straight colours when it
// has alpha, else RGB.
ByteBuffer interleave(const PlanarImage &img, bool alpha)
{
    const size_t w = size_t(img.width);
    const size_t channels = alpha ? 4 : 3;
    ByteBuffer rows = alloc_bytes(channels * w * size_t(img.height));
    if (!rows)
        return rows;
    for (int y = 0; y < img.height; ++y) {
        const size_t at = size_t(y) * w;
        uint8_t *row = rows.get() + channels * at;
        if (alpha) {
            for (size_t x = 0; x < w; ++x) {
                const int a = img.alpha[at + x];
                row[4 * x] = unpremultiply(img.plane0[at + x], a);
                row[4 * x + 1] = unpremultiply(img.plane1[at + x], a);
                row[4 * x + 2] = unpremultiply(img.plane2[at + x], a);
                row[4 * x + 3] = uint8_t(a);
            }
        } else if (img.type == IMG_RGB) {
            join_row(row, img.width, img.plane0 + at, img.plane1 + at, img.plane2 + at);
        } else if (img.type == IMG_PAL) {
            join_palette_row(row, img.width, img.plane0 + at, img.palette);
        } else {
            join_grey_row(row, img.width, img.plane0 + at);
        }
    }
    return rows;
}

} // namespace

int write_webp(FILE *f, const PlanarImage &img, const WriteOptions &options)
{
    if (!f || !img.valid || img.width <= 0 || img.height <= 0)
        return 0;
    if (img.type != IMG_RGB && img.type != IMG_PAL && img.type != IMG_GRAY)
        return 0;
    if (img.width > WEBP_MAX_DIMENSION || img.height > WEBP_MAX_DIMENSION) {
        set_reason("WebP holds sides of at most 16383 pixels");
        return 0;
    }
    if (options.quality < 0 || options.quality > 100)
        return 0;
    const WebpLibrary *lib = webp_library();
    if (!lib)
        return 0;
    WebPConfig config;
    if (!lib->WebPConfigInitInternal(&config, WEBP_PRESET_DEFAULT, float(options.quality), WEBP_ENCODER_ABI_VERSION))
        return 0;
    if (options.lossless) {
        config.lossless = 1;
        config.exact = 1;
    }
    if (!lib->WebPValidateConfig(&config))
        return 0;

    const bool alpha = img.type == IMG_RGB && img.alpha;
    Picture pic{*lib, {}};
    if (!lib->WebPPictureInitInternal(&pic.picture, WEBP_ENCODER_ABI_VERSION))
        return 0;
    pic.picture.width = img.width;
    pic.picture.height = img.height;
    pic.picture.use_argb = options.lossless ? 1 : 0;
    pic.picture.writer = write_to_stream;
    pic.picture.custom_ptr = f;
    pic.picture.progress_hook = show_encoding_progress;
    {
        // The rows live only until the library has its own copy of them.
        ByteBuffer rows = interleave(img, alpha);
        if (!rows)
            return 0;
        const int stride = img.width * (alpha ? 4 : 3);
        const int imported = alpha ? lib->WebPPictureImportRGBA(&pic.picture, rows.get(), stride)
                                   : lib->WebPPictureImportRGB(&pic.picture, rows.get(), stride);
        if (!imported)
            return 0;
    }
    show_progress(999);
    const int encoded = lib->WebPEncode(&config, &pic.picture);
    show_progress(0);
    if (!encoded)
        set_reason("libwebp cannot encode the picture (error " + std::to_string(int(pic.picture.error_code)) + ")");
    return encoded && !ferror(f) ? YES : 0;
}

#else

int read_webp(const char *, PictureSink &, int, int)
{
    set_reason("this build reads no WebP files (built without libwebp-dev)");
    return 0;
}

int write_webp(FILE *, const PlanarImage &, const WriteOptions &)
{
    set_reason("this build writes no WebP files (built without libwebp-dev)");
    return 0;
}

#endif
