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

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/console.h"
#include "core/reason.h"
#include "core/rows.h"
#include "formats/byte_order.h"
#include "formats/file_io.h"
#include "formats/safe_save.h"

namespace {

// Reads `n` bytes at `at` into `to`; what the file does not hold is zero.
void read_at(int fd, uint8_t *to, size_t n, int64_t at)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t k = pread(fd, to + got, n - got, off_t(at) + off_t(got));
        if (k <= 0)
            break;
        got += size_t(k);
    }
    memset(to + got, 0, n - got);
}

// Reads the file as `planes` planes (3: red, green, blue; 1: grey) of the
// given size, or of the size its size record gives when either side is 0 or
// less. 0, before the sink begins, when the file is not such a file: no
// statuses for a size record that does not fit the length or a size above
// the limit, Busy and Idle for a given size the file is too short for (the
// statuses of a reader that allocates the picture, then finds the planes
// cut short).
int read_planes(const char *name, PictureSink &sink, int width, int height, int planes)
{
    FilePtr file = open_file(name, "rb");
    if (!file)
        return 0;
    FILE *f = file.get();
    const int64_t length = file_length(f);
    if (width <= 0 || height <= 0) {
        if (length < 4 || fseeko(f, length - 4, SEEK_SET) != 0)
            return 0;
        width = read_u16(f, YES);
        height = read_u16(f, YES);
        if (width == 0 || height == 0 || int64_t(planes) * width * height > length - 4)
            return 0;
    }
    if (!image_size_allowed(width, height))
        return 0;
    const size_t w = size_t(width);
    const int64_t plane_bytes = int64_t(width) * height;
    // A stream that cannot tell its length (a pipe, with the size given)
    // is read whole, in the planes' order.
    ScopedImage whole;
    if (length < 0) {
        if (!alloc_image(*whole, width, height, planes == 3 ? IMG_RGB : IMG_GRAY))
            return 0;
        show_progress(999);
        uint8_t *targets[3] = {whole->plane0, whole->plane1, whole->plane2};
        size_t got = 0;
        for (int i = 0; i < planes; ++i)
            got += fread(targets[i], 1, size_t(plane_bytes), f);
        if (got != size_t(planes) * size_t(plane_bytes)) {
            show_progress(0);
            return 0;
        }
    } else if (length < planes * plane_bytes) {
        show_progress(999);
        show_progress(0);
        return 0;
    }
    // About 64 KiB of each plane at a time.
    const int64_t block = std::max<int64_t>(1, std::min<int64_t>(height, (int64_t(64) << 10) / width));
    ByteBuffer buffer = alloc_bytes(length < 0 ? 1 : size_t(planes) * size_t(block) * w);
    ByteBuffer row = alloc_bytes(3 * w);
    if (!buffer || !row)
        return 0;
    PictureFormat format;
    format.width = width;
    format.height = height;
    format.type = planes == 3 ? IMG_RGB : IMG_GRAY;
    if (!sink.begin(format))
        return 0;
    if (length >= 0)
        show_progress(999);
    const int layout = planes == 3 ? ROW_RGB : ROW_GREY;
    int64_t block_first = -1;
    for (int y = sink.wanted_from(0); y < height; y = sink.wanted_from(y + 1)) {
        const uint8_t *p[3];
        if (length < 0) {
            for (int i = 0; i < planes; ++i)
                p[i] = (i == 0 ? whole->plane0 : i == 1 ? whole->plane1 : whole->plane2) + size_t(y) * w;
        } else {
            if (block_first < 0 || y >= block_first + block) {
                block_first = y;
                const int64_t rows = std::min<int64_t>(block, height - y);
                for (int i = 0; i < planes; ++i)
                    read_at(fileno(f), buffer.get() + size_t(i) * size_t(block) * w, size_t(rows) * w,
                            i * plane_bytes + int64_t(y) * width);
            }
            for (int i = 0; i < planes; ++i)
                p[i] = buffer.get() + (size_t(i) * size_t(block) + size_t(y - block_first)) * w;
        }
        if (planes == 1) {
            sink.row(y, p[0], layout);
            continue;
        }
        join_row(row.get(), width, p[0], p[1], p[2]);
        sink.row(y, row.get(), layout);
    }
    show_progress(0);
    return sink.end();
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

int read_raw(const char *name, PictureSink &sink, int width, int height)
{
    if (read_planes(name, sink, width, height, 3) || read_planes(name, sink, width, height, 1))
        return YES;
    set_reason(width > 0 && height > 0 ? "read as RAW, the file is shorter than /X and /Y say"
                                       : "read as RAW (by its name), its size record does not fit its length");
    return 0;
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
