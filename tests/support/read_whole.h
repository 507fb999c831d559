// Loading a file through one reader into a whole record, as load_image does
// for a picture stored as it stands, whatever the file's name: for the tests
// of a reader's pictures.
#pragma once

#include "core/image.h"
#include "core/picture_record.h"
#include "core/picture_sink.h"
#include "resample/orient.h"

using PictureReader = int (*)(const char *name, PictureSink &sink, int width, int height);

// The reader's picture in `img` (freed when the read fails); the sizes are
// those a RAW file is read with (/X, /Y).
inline int read_whole(PictureReader read, const char *name, PlanarImage &img, int width = 0, int height = 0)
{
    PictureRecord record(img);
    OrientedRows oriented(record);
    const int loaded = read(name, oriented, width, height);
    if (!loaded && record.began())
        free_image(img);
    return loaded;
}

// The same, with the reader named at compile time.
using SinkReader = PictureReader;
template <SinkReader reader>
int read_whole(const char *name, PlanarImage &img)
{
    return read_whole(reader, name, img);
}

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kept_picture.h"
#include "test_support.h"

// What a reader hands a KeptPicture that wants no rows above `skip_below`:
// the rows with pixels and the rows handed over as zero rows (null), each
// in the order they came, and the layout of the rows with pixels.
struct HandedRows {
    std::vector<int> with_pixels;
    std::vector<int> blank;
    int layout = 0;
};

// Reads the file (named with `extension`) through `read` into a KeptPicture
// that skips the rows above `skip_below`, and checks what every such read
// must be: one begin and one end, rows in order from the top, the statuses
// of a whole load, and each row with pixels as the whole load has it.
inline HandedRows read_handed(PictureReader read, const std::string &extension, const Bytes &file,
                              int skip_below)
{
    HandedRows handed;
    TempDir dir;
    const std::string name = dir.file("in." + extension);
    write_file(name, file);
    ScopedImage whole;
    capture_progress();
    const int loaded = read_whole(read, name.c_str(), *whole);
    const std::vector<int> statuses = progress_values(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(loaded);
    if (!loaded)
        return handed;
    KeptPicture kept;
    kept.skip_below = skip_below;
    capture_progress();
    EXPECT_TRUE(read(name.c_str(), kept, 0, 0));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), statuses);
    EXPECT_EQ(kept.begins, 1);
    EXPECT_EQ(kept.ends, 1);
    EXPECT_EQ(kept.format.width, whole->width);
    EXPECT_EQ(kept.format.height, whole->height);
    int last = -1;
    const size_t w = size_t(whole->width);
    for (const KeptRow &r : kept.rows) {
        EXPECT_GT(r.y, last) << "rows out of order";
        EXPECT_GE(r.y, skip_below) << "a row not wanted";
        last = r.y;
        if (r.blank) {
            handed.blank.push_back(r.y);
            continue;
        }
        handed.with_pixels.push_back(r.y);
        EXPECT_TRUE(handed.layout == 0 || handed.layout == r.layout) << "layouts change";
        handed.layout = r.layout;
        const size_t at = size_t(r.y) * w;
        const int planes = whole->type == IMG_RGB ? 3 : 1;
        const uint8_t *mine[3] = {kept.img.plane0, kept.img.plane1, kept.img.plane2};
        const uint8_t *theirs[3] = {whole->plane0, whole->plane1, whole->plane2};
        for (int p = 0; p < planes && !whole->alpha; ++p)
            EXPECT_EQ(Bytes(mine[p] + at, mine[p] + at + w), Bytes(theirs[p] + at, theirs[p] + at + w))
                << "row " << r.y << " plane " << p;
    }
    return handed;
}
