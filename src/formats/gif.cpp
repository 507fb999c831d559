// GIF files, through giflib.
//
// Reads the first frame of a file (GIF87a or GIF89a, interlaced or not),
// placed on the file's logical screen as GIF viewers and Pillow show the
// first frame: the picture is the logical screen, widened or heightened to
// the frame where the frame reaches past it, and the area outside the frame
// is palette index 0. A frame whose graphic control extension names a
// transparent index loads as IMG_RGB with an alpha plane (that index, and
// the area outside the frame, transparent; a picture without a transparent
// pixel loads opaque); any other as IMG_PAL with its local colour map, else
// the global one (entries a map lacks are black), or, without either, as
// IMG_GRAY, each index its grey level. Frames after the first are not read.
// A file that ends among the frame's rows is read as far as it goes, the
// rest index 0 (transparent in a transparent frame). Refuses files giflib
// cannot open, files without a frame, a frame of a side 0, pictures above
// the size limit, and a frame of which not one row decodes.
//
// Writes one frame the size of the picture, not interlaced: a palette
// picture with its 256 colours, a grey one with a grey ramp, a true-colour
// one through the popularity quantizer (as PCX does); a picture with an
// alpha plane in 255 colours and a transparent entry (GIF89a) that every
// pixel of alpha below 128 takes. Refuses sides above 65535.

#include "formats/gif.h"

#include "core/reason.h"
#include "formats/giflib_calls.h"

#ifdef QUORVEL_HAVE_GIFLIB

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "formats/file_io.h"
#include "formats/png.h"
#include "resample/quantize.h"

namespace {

int read_from(GifFileType *gif, GifByteType *bytes, int n)
{
    return n > 0 ? int(fread(bytes, 1, size_t(n), static_cast<FILE *>(gif->UserData))) : 0;
}

struct ReaderCloser {
    void operator()(GifFileType *gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifReader = std::unique_ptr<GifFileType, ReaderCloser>;

// The first frame, as the records before it and its descriptor describe it.
struct Frame {
    int left, top, width, height;
    bool interlaced;
    int transparent = -1; // the transparent index, -1 for none
    int type;             // IMG_PAL, IMG_GRAY, or IMG_RGB when transparent
    int picture_width, picture_height;
    uint8_t palette[768];
};

// Reads the records up to the first frame's descriptor; false when the file
// has no frame or giflib stops.
bool find_first_frame(GifFileType *gif, Frame &frame)
{
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR)
            return false;
        if (record == IMAGE_DESC_RECORD_TYPE)
            break;
        if (record != EXTENSION_RECORD_TYPE)
            return false;
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return false;
        // The graphic control extension: flags, delay (2 bytes), index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            frame.transparent = (block[1] & 1) ? block[4] : -1;
        while (block)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return false;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return false;
    const GifImageDesc &d = gif->Image;
    frame.left = d.Left;
    frame.top = d.Top;
    frame.width = d.Width;
    frame.height = d.Height;
    frame.interlaced = d.Interlace;
    if (frame.left < 0 || frame.top < 0 || frame.width <= 0 || frame.height <= 0)
        return false;
    const int64_t width = std::max<int64_t>(gif->SWidth, int64_t(frame.left) + frame.width);
    const int64_t height = std::max<int64_t>(gif->SHeight, int64_t(frame.top) + frame.height);
    if (!image_size_allowed(width, height))
        return false;
    frame.picture_width = int(width);
    frame.picture_height = int(height);
    memset(frame.palette, 0, sizeof frame.palette);
    const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (map && map->Colors)
        for (int i = 0; i < map->ColorCount && i < 256; ++i) {
            frame.palette[3 * i] = map->Colors[i].Red;
            frame.palette[3 * i + 1] = map->Colors[i].Green;
            frame.palette[3 * i + 2] = map->Colors[i].Blue;
        }
    else
        for (int i = 0; i < 256; ++i)
            memset(frame.palette + 3 * i, i, 3);
    frame.type = frame.transparent >= 0 ? IMG_RGB : map ? IMG_PAL : IMG_GRAY;
    return true;
}

// The picture row of the frame's line i, in the order the file stores them.
int frame_row(int i, int height, bool interlaced)
{
    if (!interlaced)
        return i;
    static const int START[4] = {0, 4, 2, 1};
    static const int STEP[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p) {
        const int lines = height > START[p] ? (height - START[p] + STEP[p] - 1) / STEP[p] : 0;
        if (i < lines)
            return START[p] + i * STEP[p];
        i -= lines;
    }
    return height - 1; // not reached: the passes hold every row
}

// Decodes the frame into a blank record of the picture's size and type.
int decode_whole(GifFileType *gif, const Frame &frame, PlanarImage &img)
{
    ByteBuffer line = alloc_bytes(size_t(frame.width));
    if (!line || !alloc_blank_image(img, frame.picture_width, frame.picture_height, frame.type))
        return 0;
    if (frame.type == IMG_RGB && !alloc_alpha(img)) {
        free_image(img);
        return 0;
    }
    if (frame.type == IMG_PAL)
        memcpy(img.palette, frame.palette, sizeof frame.palette);
    const size_t width = size_t(img.width);
    int decoded = 0;
    for (int i = 0; i < frame.height; ++i) {
        show_row_progress(i, frame.height);
        if (DGifGetLine(gif, line.get(), frame.width) == GIF_ERROR)
            break;
        ++decoded;
        const size_t at = size_t(frame.top + frame_row(i, frame.height, frame.interlaced)) * width +
                          size_t(frame.left);
        if (frame.type != IMG_RGB) {
            memcpy(img.plane0 + at, line.get(), size_t(frame.width));
            continue;
        }
        for (int x = 0; x < frame.width; ++x) {
            const int index = line[size_t(x)];
            if (index == frame.transparent)
                continue; // transparent black, as the record holds it
            img.plane0[at + size_t(x)] = frame.palette[3 * index];
            img.plane1[at + size_t(x)] = frame.palette[3 * index + 1];
            img.plane2[at + size_t(x)] = frame.palette[3 * index + 2];
            img.alpha[at + size_t(x)] = 255;
        }
    }
    if (decoded == 0) {
        set_reason("no row of the GIF frame decodes");
        free_image(img);
        return 0;
    }
    if (img.alpha && alpha_everywhere(img, 0, img.height, 255))
        drop_alpha(img);
    img.valid = YES;
    return YES;
}

// Hands the rows of an opaque frame stored in order to a sink that took
// them, as decode_whole would store them, with its statuses.
int decode_to_sink(GifFileType *gif, const Frame &frame, RowSink &sink)
{
    const int height = frame.picture_height;
    const size_t width = size_t(frame.picture_width);
    bool failed = false;
    int decoded = 0;
    for (int y = 0; y < height; ++y) {
        uint8_t *planes[3] = {nullptr, nullptr, nullptr};
        sink.row_planes(y, planes);
        memset(planes[0], 0, width);
        if (!failed && y >= frame.top && y < frame.top + frame.height) {
            // The status of each line of the frame tried, as decode_whole
            // shows it.
            show_row_progress(y - frame.top, frame.height);
            if (DGifGetLine(gif, planes[0] + frame.left, frame.width) == GIF_ERROR) {
                failed = true;
                memset(planes[0], 0, width);
                if (decoded == 0) {
                    set_reason("no row of the GIF frame decodes");
                    return 0;
                }
            } else {
                ++decoded;
            }
        }
        sink.row_done(y);
    }
    return YES;
}

int write_to(GifFileType *gif, const GifByteType *bytes, int n)
{
    return n > 0 ? int(fwrite(bytes, 1, size_t(n), static_cast<FILE *>(gif->UserData))) : 0;
}

struct MapFreer {
    void operator()(ColorMapObject *map) const { GifFreeMapObject(map); }
};

} // namespace

int load_gif_rows(const char *name, RowSink &sink)
{
    if (!giflib_open())
        return 0;
    InputFile input(name);
    if (!input.file)
        return 0;
    int error = 0;
    GifReader gif(DGifOpen(input.file.get(), read_from, &error));
    if (!gif) {
        set_reason("not a GIF file giflib opens");
        return 0;
    }
    Frame frame;
    if (!find_first_frame(gif.get(), frame)) {
        set_reason("no GIF frame this program reads");
        return 0;
    }
    show_progress(999);
    int loaded;
    if (frame.type != IMG_RGB && !frame.interlaced &&
        sink.begin(frame.picture_width, frame.picture_height, frame.type, YES,
                   frame.type == IMG_PAL ? frame.palette : nullptr))
        loaded = decode_to_sink(gif.get(), frame, sink);
    else
        loaded = decode_whole(gif.get(), frame, sink.whole());
    show_progress(0);
    return loaded;
}

int write_gif(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    if (!img.valid || (img.type != IMG_RGB && img.type != IMG_PAL && img.type != IMG_GRAY))
        return 0;
    if (img.width <= 0 || img.height <= 0 || img.width > GIF_MAX_SIDE || img.height > GIF_MAX_SIDE) {
        set_reason("GIF sides are at most 65535 pixels");
        return 0;
    }
    if (!giflib_open())
        return 0;
    show_progress(999);
    const size_t pixels = size_t(img.width) * size_t(img.height);
    ScopedImage reduced; // the quantized copy, released on every path out
    const PlanarImage *pic = &img;
    int transparent = -1;
    if (img.type == IMG_RGB && img.alpha) {
        // The colours as they are, not darkened by their alpha, make the
        // palette; the transparent pixels take the last entry.
        ScopedImage straight;
        if (!alloc_image(*straight, img.width, img.height, IMG_RGB)) {
            show_progress(0);
            return 0;
        }
        for (size_t i = 0; i < pixels; ++i) {
            straight->plane0[i] = unpremultiply(img.plane0[i], img.alpha[i]);
            straight->plane1[i] = unpremultiply(img.plane1[i], img.alpha[i]);
            straight->plane2[i] = unpremultiply(img.plane2[i], img.alpha[i]);
        }
        straight->valid = YES;
        if (!quantize_popularity(*reduced, *straight, 255, 0)) {
            show_progress(0);
            return 0;
        }
        transparent = 255;
        for (size_t i = 0; i < pixels; ++i)
            if (img.alpha[i] < 128)
                reduced->plane0[i] = uint8_t(transparent);
        pic = &*reduced;
    } else if (img.type == IMG_RGB) {
        if (!quantize_popularity(*reduced, img, 256, 0)) {
            show_progress(0);
            return 0;
        }
        pic = &*reduced;
    }

    GifColorType colours[256];
    for (int i = 0; i < 256; ++i) {
        const uint8_t *c = pic->type == IMG_PAL ? pic->palette + 3 * i : nullptr;
        colours[i].Red = c ? c[0] : uint8_t(i);
        colours[i].Green = c ? c[1] : uint8_t(i);
        colours[i].Blue = c ? c[2] : uint8_t(i);
    }
    std::unique_ptr<ColorMapObject, MapFreer> map(GifMakeMapObject(256, colours));
    ByteBuffer line = alloc_bytes(size_t(img.width));
    int error = 0;
    GifFileType *gif = map && line ? EGifOpen(f, write_to, &error) : nullptr;
    if (!gif) {
        show_progress(0);
        return 0;
    }
    if (transparent >= 0)
        EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, img.width, img.height, 8, 0, map.get()) != GIF_ERROR;
    if (ok && transparent >= 0) {
        const uint8_t control[4] = {0x01, 0, 0, uint8_t(transparent)}; // transparent, no delay
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, img.width, img.height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < img.height; ++y) {
        show_row_progress(y, img.height);
        // The library masks the pixels it is given in place.
        memcpy(line.get(), pic->plane0 + size_t(y) * size_t(img.width), size_t(img.width));
        ok = EGifPutLine(gif, line.get(), img.width) != GIF_ERROR;
    }
    // Writes the trailer and frees the library's record, whatever came before.
    ok = EGifCloseFile(gif, &error) != GIF_ERROR && ok;
    show_progress(0);
    return ok && !ferror(f) ? YES : 0;
}

#else

int load_gif_rows(const char *, RowSink &)
{
    return giflib_open();
}

int write_gif(FILE *, const PlanarImage &, const WriteOptions &)
{
    return giflib_open();
}

#endif

int load_gif(const char *name, PlanarImage &img)
{
    WholePicture whole(img);
    return load_gif_rows(name, whole);
}
