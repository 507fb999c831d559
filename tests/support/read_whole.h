// A reader's picture loaded whole, as load_image loads a file of its format
// whatever the file's name: the rows gathered into the record through the
// orientation stage. For the tests that name a reader rather than a file's
// extension (load_bytes writes the file under a bare name).
#pragma once

#include "core/image.h"
#include "core/picture_record.h"
#include "core/picture_sink.h"
#include "resample/orient.h"

using SinkReader = int (*)(const char *name, PictureSink &sink, int width, int height);

template <SinkReader reader>
int read_whole(const char *name, PlanarImage &img)
{
    PictureRecord record(img);
    OrientedRows oriented(record);
    const int loaded = reader(name, oriented, 0, 0);
    if (!loaded && record.began())
        free_image(img);
    return loaded;
}
