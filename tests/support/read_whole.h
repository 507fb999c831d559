// Loading a file through one reader into a whole record, as load_image does
// for a picture stored as it stands, whatever the file's name: for the tests
// of a reader's pictures.
#pragma once

#include "core/image.h"
#include "core/picture_record.h"
#include "core/picture_sink.h"

using PictureReader = int (*)(const char *name, PictureSink &sink, int width, int height);

// The reader's picture in `img` (freed when the read fails); the sizes are
// those a RAW file is read with (/X, /Y).
inline int read_whole(PictureReader read, const char *name, PlanarImage &img, int width = 0, int height = 0)
{
    PictureRecord record(img);
    const int loaded = read(name, record, width, height);
    if (!loaded && record.began())
        free_image(img);
    return loaded;
}
