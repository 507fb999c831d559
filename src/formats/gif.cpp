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
// The rows go to the sink top first: a frame stored in order as each line
// decodes (lines of rows the sink does not want decoded and dropped, as LZW
// needs), an interlaced one from a buffer of the frame's indices once every
// pass has decoded. Buffers: a line, a row, and for an interlaced frame the
// frame, all bounded by the sides checked above.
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

// Hands the frame's rows over, as the picture's rows, from the frame's
// lines: index rows, or RGBA rows of a transparent frame (the transparent
// index and the area outside the frame transparent black). The rows above
// and below the frame, and those of lines not decoded, are all index 0 (or
// transparent), rows of zeros: handed over as such, or left to the sink's end.
class FrameRows {
public:
    FrameRows(const Frame &frame, PictureSink &sink) : frame_(frame), sink_(sink) {}

    // A line of the frame and a row of the picture.
    bool allocate()
    {
        line_ = alloc_bytes(size_t(frame_.width));
        row_ = alloc_bytes(size_t(frame_.picture_width) * (frame_.type == IMG_RGB ? 4 : 1));
        return line_ && row_;
    }

    // Where a line of the frame is to be decoded for picture row y (-1: a
    // line to drop): the sink's row space at the frame's left edge, where it
    // gives one, or the reader's line.
    uint8_t *line_for(int y)
    {
        space_ = y >= 0 && frame_.type != IMG_RGB ? sink_.row_space(y, ROW_GREY) : nullptr;
        return space_ ? space_ + frame_.left : line_.get();
    }

    // Hands picture row y over (line_for(y) asked first), its frame part
    // being `line`.
    void hand(int y, const uint8_t *line)
    {
        const size_t width = size_t(frame_.picture_width);
        const size_t left = size_t(frame_.left), right = left + size_t(frame_.width);
        if (frame_.type != IMG_RGB) {
            uint8_t *row = space_ ? space_ : row_.get();
            if (line != row + left)
                memcpy(row + left, line, size_t(frame_.width));
            memset(row, 0, left);
            memset(row + right, 0, width - right);
            sink_.row(y, row, ROW_GREY);
            space_ = nullptr;
            return;
        }
        uint8_t *o = row_.get();
        memset(o, 0, 4 * left);
        memset(o + 4 * right, 0, 4 * (width - right));
        for (size_t x = 0; x < size_t(frame_.width); ++x) {
            uint8_t *px = o + 4 * (left + x);
            const int index = line[x];
            if (index == frame_.transparent) {
                px[0] = px[1] = px[2] = px[3] = 0;
                continue;
            }
            px[0] = frame_.palette[3 * index];
            px[1] = frame_.palette[3 * index + 1];
            px[2] = frame_.palette[3 * index + 2];
            px[3] = 255;
        }
        sink_.row(y, o, ROW_RGBA);
    }

    // After a line that failed to decode into the sink's space (line_for(y)
    // asked first): row y handed over as index 0.
    void blank_space(int y)
    {
        if (!space_)
            return;
        memset(space_, 0, size_t(frame_.picture_width));
        sink_.row(y, space_, ROW_GREY);
        space_ = nullptr;
    }

private:
    const Frame &frame_;
    PictureSink &sink_;
    ByteBuffer line_, row_;
    uint8_t *space_ = nullptr;
};

// A frame stored in order: each line is decoded and handed over as its row
// of the picture (or dropped, where the sink does not want that row), with
// the status of each line tried. YES when the first line decodes.
int decode_in_order(GifFileType *gif, const Frame &frame, PictureSink &sink, FrameRows &rows)
{
    int decoded = 0;
    for (int i = 0; i < frame.height; ++i) {
        show_row_progress(i, frame.height);
        const int y = frame.top + i;
        const bool wanted = sink.wanted_from(y) == y;
        uint8_t *line = rows.line_for(wanted ? y : -1);
        if (DGifGetLine(gif, line, frame.width) == GIF_ERROR) {
            // What giflib left of the line in the sink's space is not the
            // picture's: the row is index 0.
            rows.blank_space(y);
            break;
        }
        ++decoded;
        if (wanted)
            rows.hand(y, line);
    }
    return decoded;
}

// An interlaced frame: its lines are decoded into a buffer of the frame
// (blank: the lines the file does not reach stay index 0), then handed over
// top first.
int decode_interlaced(GifFileType *gif, const Frame &frame, PictureSink &sink, FrameRows &rows)
{
    const size_t width = size_t(frame.width);
    ByteBuffer lines(static_cast<uint8_t *>(calloc(width * size_t(frame.height), 1)));
    if (!lines)
        return -1;
    int decoded = 0;
    for (int i = 0; i < frame.height; ++i) {
        show_row_progress(i, frame.height);
        if (DGifGetLine(gif, lines.get() + size_t(frame_row(i, frame.height, true)) * width, frame.width) ==
            GIF_ERROR)
            break;
        ++decoded;
    }
    if (decoded == 0)
        return 0;
    const int end = frame.top + frame.height;
    for (int y = sink.wanted_from(frame.top); y < end; y = sink.wanted_from(y + 1)) {
        rows.line_for(y);
        rows.hand(y, lines.get() + size_t(y - frame.top) * width);
    }
    return decoded;
}

int write_to(GifFileType *gif, const GifByteType *bytes, int n)
{
    return n > 0 ? int(fwrite(bytes, 1, size_t(n), static_cast<FILE *>(gif->UserData))) : 0;
}

struct MapFreer {
    void operator()(ColorMapObject *map) const { GifFreeMapObject(map); }
};

} // namespace

int read_gif(const char *name, PictureSink &sink, int, int)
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
    PictureFormat format;
    format.width = frame.picture_width;
    format.height = frame.picture_height;
    format.type = frame.type;
    format.palette = frame.type == IMG_PAL ? frame.palette : nullptr;
    // Transparent black outside the frame and under the transparent index;
    // a picture without a transparent pixel is opaque.
    format.has_alpha = frame.type == IMG_RGB;
    format.alpha = AlphaRule::OPAQUE_DROPPED;
    FrameRows rows(frame, sink);
    int decoded = -1;
    if (rows.allocate() && sink.begin(format)) {
        // The rows above the frame, as rows of zeros (those below it are
        // what a short file leaves: the sink's end sees to them).
        const int layout = frame.type == IMG_RGB ? ROW_RGBA : ROW_GREY;
        for (int y = sink.wanted_from(0); y < frame.top; y = sink.wanted_from(y + 1))
            sink.row(y, nullptr, layout);
        decoded = frame.interlaced ? decode_interlaced(gif.get(), frame, sink, rows)
                                   : decode_in_order(gif.get(), frame, sink, rows);
    }
    show_progress(0);
    if (decoded < 0)
        return 0;
    if (decoded == 0) {
        set_reason("no row of the GIF frame decodes");
        return 0;
    }
    return sink.end();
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

int read_gif(const char *, PictureSink &, int, int)
{
    return giflib_open();
}

int write_gif(FILE *, const PlanarImage &, const WriteOptions &)
{
    return giflib_open();
}

#endif

