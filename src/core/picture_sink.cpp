#include "core/picture_sink.h"

#include "core/buffer.h"
#include "core/rows.h"

int hand_over_record(const PlanarImage &img, PictureSink &sink, int orientation, const PictureFormat *profile_from)
{
    PictureFormat format;
    if (profile_from)
        format = *profile_from;
    format.width = img.width;
    format.height = img.height;
    format.type = img.type;
    format.palette = img.type == IMG_PAL ? img.palette : nullptr;
    format.orientation = orientation;
    format.has_alpha = img.alpha != nullptr;
    format.alpha = AlphaRule::KEPT;
    format.premultiplied = true;
    if (!sink.begin(format))
        return 0;
    const size_t w = size_t(img.width);
    if (img.type != IMG_RGB) {
        for (int y = sink.wanted_from(0); y < img.height; y = sink.wanted_from(y + 1))
            sink.row(y, img.plane0 + size_t(y) * w, ROW_GREY);
        return sink.end();
    }
    const int layout = img.alpha ? ROW_RGBA : ROW_RGB;
    const size_t bytes = size_t(row_layout_bytes(layout));
    ByteBuffer row = alloc_bytes(w * bytes);
    if (!row)
        return 0;
    for (int y = sink.wanted_from(0); y < img.height; y = sink.wanted_from(y + 1)) {
        const size_t at = size_t(y) * w;
        uint8_t *space = sink.row_space(y, layout);
        uint8_t *out = space ? space : row.get();
        if (img.alpha)
            join_rgba_row(out, img.width, img.plane0 + at, img.plane1 + at, img.plane2 + at, img.alpha + at);
        else
            join_row(out, img.width, img.plane0 + at, img.plane1 + at, img.plane2 + at);
        sink.row(y, out, layout);
    }
    return sink.end();
}
