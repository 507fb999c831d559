// JPEG XL files through libjxl: the first frame, lossy (VarDCT) or lossless
// (modular), as libjxl renders it in 8-bit samples, as stored, with the
// file's orientation in the picture's format (the sink turns it). Grey
// pictures load as IMG_GRAY, colour ones as IMG_RGB; alpha becomes the
// premultiplied fourth plane (libjxl hands it straight, un-premultiplying a
// file that stores it premultiplied), dropped when every pixel is opaque; a
// grey picture with alpha loads as colour. A profile the file embeds as ICC
// goes into the picture's format; one the file gives by its code (sRGB and
// the like) is the picture's usual colour space and is not handed on.
//
// Bounded before the picture is decoded: the declared sides (as the basic
// information gives them, before any frame) against IMAGE_MAX_PIXELS. A
// memory manager would not bound more: libjxl 0.7 takes only its decoder's
// own state through one (3.7 KiB, measured), its image buffers from its own
// allocator. The whole file is read into memory and decoded at once; the
// rows then go to the sink from there.

#include "formats/jxl.h"

#include "core/reason.h"

#ifdef QUORVEL_WITH_JXL

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/buffer.h"
#include "core/console.h"
#include "formats/file_io.h"
#include "formats/interleaved.h"
#include "formats/jxl_lib.h"

namespace {

constexpr size_t PROFILE_LIMIT = size_t(64) << 20;

struct Decoder {
    const JxlLibrary &lib;
    JxlDecoder *dec = nullptr;
    ~Decoder()
    {
        if (dec)
            lib.JxlDecoderDestroy(dec);
    }
};

// The file's ICC profile, when it embeds one, into `icc` (left empty else).
void read_profile(const JxlLibrary &lib, JxlDecoder *dec, std::vector<uint8_t> &icc)
{
    JxlColorEncoding coded;
    if (lib.JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &coded) ==
        JXL_DEC_SUCCESS)
        return;
    size_t size = 0;
    if (lib.JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0 || size > PROFILE_LIMIT)
        return;
    icc.resize(size);
    if (lib.JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, icc.data(), size) !=
        JXL_DEC_SUCCESS)
        icc.clear();
}

int read_whole(const char *name, ByteBuffer &bytes, size_t &size)
{
    FilePtr f = open_file(name, "rb");
    if (!f)
        return 0;
    const int64_t length = file_length(f.get());
    if (length < 0 || uint64_t(length) > SIZE_MAX / 2)
        return 0;
    size = size_t(length);
    bytes = alloc_bytes(size);
    return bytes && fread(bytes.get(), 1, size, f.get()) == size ? YES : 0;
}

} // namespace

int read_jxl(const char *name, PictureSink &sink, int, int)
{
    const JxlLibrary *lib = jxl_library();
    if (!lib)
        return 0;
    ByteBuffer file;
    size_t file_size = 0;
    if (!read_whole(name, file, file_size))
        return 0;
    Decoder d{*lib};
    d.dec = lib->JxlDecoderCreate(nullptr);
    if (!d.dec)
        return 0;
    if (lib->JxlDecoderSubscribeEvents(d.dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        lib->JxlDecoderSetKeepOrientation(d.dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        lib->JxlDecoderSetUnpremultiplyAlpha(d.dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        lib->JxlDecoderSetInput(d.dec, file.get(), file_size) != JXL_DEC_SUCCESS)
        return 0;
    lib->JxlDecoderCloseInput(d.dec);

    InterleavedPixels p;
    std::vector<uint8_t> icc;
    PictureFormat base;
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    ByteBuffer pixels;
    show_progress(999);
    for (;;) {
        const JxlDecoderStatus status = lib->JxlDecoderProcessInput(d.dec);
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info;
            if (lib->JxlDecoderGetBasicInfo(d.dec, &info) != JXL_DEC_SUCCESS)
                break;
            // The sides as stored; the orientation turns them.
            if (!image_size_allowed(info.xsize, info.ysize)) {
                set_reason("the picture's size is out of bounds");
                break;
            }
            p.width = int(info.xsize);
            p.height = int(info.ysize);
            const bool alpha = info.alpha_bits > 0;
            p.channels = alpha ? 4 : info.num_color_channels == 1 ? 1 : 3;
            format.num_channels = uint32_t(p.channels);
            p.stride = size_t(p.channels) * size_t(p.width);
            base.orientation = int(info.orientation);
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            read_profile(*lib, d.dec, icc);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            if (lib->JxlDecoderImageOutBufferSize(d.dec, &format, &size) != JXL_DEC_SUCCESS ||
                size != p.stride * size_t(p.height))
                break;
            pixels = alloc_bytes(size);
            if (!pixels || lib->JxlDecoderSetImageOutBuffer(d.dec, &format, pixels.get(), size) != JXL_DEC_SUCCESS)
                break;
        } else if (status == JXL_DEC_FULL_IMAGE) {
            // The first frame is the picture; the rest of an animation is
            // not decoded.
            show_progress(0);
            if (!pixels)
                return 0;
            p.data = pixels.get();
            base.has_profile = !icc.empty();
            base.profile = icc.data();
            base.profile_size = icc.size();
            return hand_over_pixels(p, sink, base);
        } else {
            // An error, a file cut short (more input needed after the end),
            // or a file that ended without a frame.
            if (status == JXL_DEC_NEED_MORE_INPUT)
                set_reason("the JPEG XL file is cut short");
            else
                set_reason("libjxl cannot decode the file");
            break;
        }
    }
    show_progress(0);
    return 0;
}

#else

int read_jxl(const char *, PictureSink &, int, int)
{
    set_reason("this build reads no JPEG XL files (built without libjxl-dev)");
    return 0;
}

#endif
