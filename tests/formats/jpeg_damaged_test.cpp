// JPEG files the library stops on with a fatal error: the rows it decoded
// before are kept and the rest is black, in the record and through a row
// sink; a file of which no row decoded is refused as before.

#include <gtest/gtest.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "formats/jpeg.h"
#include "test_support.h"

namespace {

// A sink that keeps every row it is given, and can make the decoding stop
// as the library's fatal-error routine does (a jump to the reader's trap)
// once `stop_after` rows are in: no file makes the library stop between
// rows, where a damaged one would in a longer stream, so this stands in for
// one.
struct KeepRows : RowSink {
    int width = 0, height = 0, type = 0, done = 0;
    int stop_after = -1;
    std::vector<Bytes> rgb; // each row as red, green, blue
    std::vector<uint8_t *> asked[3];
    Bytes buffers[3];
    Bytes rgb_buffer;
    bool give_rgb = false;
    PlanarImage declined{};
    ~KeepRows() override { free_image(declined); }
    int begin(int w, int h, int t, int, const uint8_t *) override
    {
        width = w, height = h, type = t;
        for (Bytes &b : buffers)
            b.assign(size_t(w), 0xEE);
        rgb_buffer.assign(3 * size_t(w), 0xEE);
        return YES;
    }
    uint8_t *rgb_row(int) override { return give_rgb && type == IMG_RGB ? rgb_buffer.data() : nullptr; }
    void row_planes(int, uint8_t *p[3]) override
    {
        for (int k = 0; k < 3; ++k)
            p[k] = type == IMG_RGB || k == 0 ? buffers[k].data() : nullptr;
    }
    void row_done(int y) override
    {
        EXPECT_EQ(y, done) << "rows out of order";
        {
            // Gone before the jump below, which skips this frame's destructors.
            Bytes row;
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    row.push_back(give_rgb && type == IMG_RGB ? rgb_buffer[3 * size_t(x) + size_t(k)]
                                                              : buffers[type == IMG_RGB ? k : 0][size_t(x)]);
            rgb.push_back(row);
        }
        for (Bytes &b : buffers)
            b.assign(b.size(), 0xEE);
        rgb_buffer.assign(rgb_buffer.size(), 0xEE);
        done = y + 1;
        if (done == stop_after)
            longjmp(jpeg_error_trap.target, 1);
    }
    PlanarImage &whole() override { return declined; }
};

Bytes rows_of(const std::vector<Bytes> &rows)
{
    Bytes out;
    for (const Bytes &r : rows)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// A JPEG file written by the program, and the same file with a damaged
// segment put after its picture data, where the library meets it only once
// every row is decoded (a bogus segment length, or a second frame header).
struct Damaged {
    Bytes intact, bogus_length, second_frame;
};

Damaged damaged_files(const TempDir &dir, int type)
{
    ScopedImage img;
    make_pattern(*img, 40, 24, type, 3);
    EXPECT_TRUE(save_image(dir.file("intact.jpg"), *img));
    Damaged d;
    d.intact = read_file(dir.file("intact.jpg"));
    EXPECT_EQ(Bytes(d.intact.end() - 2, d.intact.end()), (Bytes{0xFF, 0xD9}));
    const Bytes body(d.intact.begin(), d.intact.end() - 2);
    d.bogus_length = body;
    d.bogus_length.insert(d.bogus_length.end(), {0xFF, 0xC4, 0x00, 0x03, 0xFF, 0xFF, 0xD9});
    d.second_frame = body;
    d.second_frame.insert(d.second_frame.end(), {0xFF, 0xC0, 0x00, 0x11});
    d.second_frame.insert(d.second_frame.end(), 15, 0);
    d.second_frame.insert(d.second_frame.end(), {0xFF, 0xD9});
    return d;
}

TEST(JpegDamaged, RowsDecodedBeforeAFatalErrorAreKept)
{
    TempDir dir;
    for (int type : {IMG_RGB, IMG_GRAY}) {
        const Damaged d = damaged_files(dir, type);
        write_file(dir.file("intact.jpg"), d.intact);
        ScopedImage want;
        ASSERT_TRUE(load_image(dir.file("intact.jpg"), *want, 0, 0));
        for (const Bytes *file : {&d.bogus_length, &d.second_frame}) {
            write_file(dir.file("bad.jpg"), *file);
            ScopedImage img;
            ASSERT_TRUE(load_image(dir.file("bad.jpg"), *img, 0, 0)) << type;
            EXPECT_EQ(img->type, type);
            EXPECT_EQ(rgb_of(*img), rgb_of(*want));
            for (bool give_rgb : {false, true}) {
                KeepRows sink;
                sink.give_rgb = give_rgb;
                ASSERT_TRUE(load_image_rows(dir.file("bad.jpg"), sink, 0, 0));
                EXPECT_EQ(sink.done, 24);
                EXPECT_EQ(rows_of(sink.rgb), rgb_of(*want));
            }
        }
    }
}

TEST(JpegDamaged, ASinkGetsBlackRowsAfterTheStop)
{
    // The library's fatal error after the seventh row, as error_exit makes it.
    TempDir dir;
    for (int type : {IMG_RGB, IMG_GRAY}) {
        for (bool give_rgb : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (give_rgb ? " into the sink's RGB rows" : " into planes"));
            const Damaged d = damaged_files(dir, type);
            write_file(dir.file("intact.jpg"), d.intact);
            ScopedImage want;
            ASSERT_TRUE(load_image(dir.file("intact.jpg"), *want, 0, 0));
            KeepRows sink;
            sink.give_rgb = give_rgb;
            sink.stop_after = 7;
            ASSERT_TRUE(load_image_rows(dir.file("intact.jpg"), sink, 0, 0));
            ASSERT_EQ(sink.done, 24);
            Bytes expected = rgb_of(*want);
            std::fill(expected.begin() + 7 * 40 * 3, expected.end(), 0);
            EXPECT_EQ(rows_of(sink.rgb), expected);
        }
    }
}

TEST(JpegDamaged, NoRowDecodedIsRefused)
{
    TempDir dir;
    const Damaged d = damaged_files(dir, IMG_RGB);
    // The same bogus segment before the picture data: the library stops
    // before the first row.
    const Bytes marker = {0xFF, 0xDA};
    const size_t sos = size_t(std::search(d.intact.begin(), d.intact.end(), marker.begin(), marker.end()) -
                              d.intact.begin());
    ASSERT_LT(sos, d.intact.size());
    Bytes early(d.intact.begin(), d.intact.begin() + long(sos));
    early.insert(early.end(), {0xFF, 0xC4, 0x00, 0x03, 0xFF});
    early.insert(early.end(), d.intact.begin() + long(sos), d.intact.end());
    write_file(dir.file("early.jpg"), early);
    ScopedImage img;
    EXPECT_FALSE(load_image(dir.file("early.jpg"), *img, 0, 0));
    EXPECT_EQ(img->allocated, 0);
    KeepRows sink;
    EXPECT_FALSE(load_image_rows(dir.file("early.jpg"), sink, 0, 0));
    EXPECT_EQ(sink.done, 0);
}

} // namespace
