// Headerless RAW files.
//
// Reads and writes three-plane (red, green, blue) and one-plane (grey) files:
// each plane width x height bytes, top row first, followed by a size record
// of width and height as little-endian 16-bit numbers. The reader tells the
// two apart by the file's length, or takes the size the user gave (/X, /Y),
// in which case a file without a size record reads too. Palette pictures are
// written as three planes of their colours. A picture with a side above
// 65535 is not written: the size record cannot hold it.

#include "formats/raw.h"

#include <cstdint>
#include <cstdlib>

#include "core/console.h"
#include "formats/byte_order.h"
#include "formats/file_io.h"
#include "formats/safe_save.h"

namespace {

int load_raw(const char *name, PlanarImage &img, int width, int height, int planes, int type)
{
    FilePtr file = open_file(name, "rb");
    if (!file)
        return 0;
    FILE *f = file.get();

    if (width <= 0 || height <= 0) {
        if (fseeko(f, -4, SEEK_END) != 0)
            return 0;
        off_t p = ftello(f);
        if (p < 0)
            return 0;
        width = read_u16(f, YES);
        height = read_u16(f, YES);
        if (fseeko(f, 0, SEEK_SET) != 0)
            return 0;
        if (width == 0 || height == 0 || int64_t(planes) * width * height > int64_t(p))
            return 0;
    }

    if (!alloc_image(img, width, height, type))
        return 0;
    show_progress(999);

    const size_t plane_bytes = size_t(width) * size_t(height);
    uint8_t *targets[3] = {img.plane0, img.plane1, img.plane2};
    size_t got = 0;
    for (int i = 0; i < planes; ++i)
        got += fread(targets[i], 1, plane_bytes, f);
    file.reset();

    if (got != size_t(planes) * plane_bytes) {
        free_image(img);
        show_progress(0);
        return 0;
    }
    img.valid = YES;
    show_progress(0);
    return YES;
}

void write_size_record(const PlanarImage &img, FILE *f)
{
    write_u16(uint32_t(img.width), f, YES);
    write_u16(uint32_t(img.height), f, YES);
}

// The size record holds each side in 16 bits; a larger side cannot be
// written as it is.
bool fits_size_record(const PlanarImage &img)
{
    return img.width <= RAW_MAX_SIDE && img.height <= RAW_MAX_SIDE;
}

} // namespace

int load_raw_rgb(const char *name, PlanarImage &img, int width, int height)
{
    return load_raw(name, img, width, height, 3, IMG_RGB);
}

int load_raw_gray(const char *name, PlanarImage &img, int width, int height)
{
    return load_raw(name, img, width, height, 1, IMG_GRAY);
}

int write_raw_rgb(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    if (!img.valid || !fits_size_record(img))
        return 0;
    const size_t plane_bytes = size_t(img.width) * size_t(img.height);

    if (img.type == IMG_RGB) {
        fwrite(img.plane0, 1, plane_bytes, f);
        fwrite(img.plane1, 1, plane_bytes, f);
        fwrite(img.plane2, 1, plane_bytes, f);
    } else {
        // Palette pictures go out as the three planes of their colours; a
        // grey picture (never sent here by the dispatcher) as three equal ones.
        const size_t row_bytes = size_t(img.width);
        ByteBuffer row = alloc_bytes(row_bytes);
        if (!row)
            return 0;
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 0; y < img.height; ++y) {
                // Each pass counts 0 to 33 over again.
                show_progress(int(int64_t(y) * 100 / img.height) / 3);
                const uint8_t *src = img.plane0 + size_t(y) * size_t(img.width);
                if (img.type == IMG_PAL) {
                    for (int x = 0; x < img.width; ++x)
                        row[x] = img.palette[3 * src[x] + pass];
                } else {
                    for (int x = 0; x < img.width; ++x)
                        row[x] = src[x];
                }
                fwrite(row.get(), 1, row_bytes, f);
            }
        }
        show_progress(0);
    }
    write_size_record(img, f);
    return ferror(f) ? 0 : YES;
}

int write_raw_gray(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    if (!img.valid || !fits_size_record(img))
        return 0;
    fwrite(img.plane0, 1, size_t(img.width) * size_t(img.height), f);
    write_size_record(img, f);
    return ferror(f) ? 0 : YES;
}

int save_raw_rgb(const char *name, const PlanarImage &img)
{
    return save_safely(name, write_raw_rgb, img, WriteOptions{});
}

int save_raw_gray(const char *name, const PlanarImage &img)
{
    return save_safely(name, write_raw_gray, img, WriteOptions{});
}
