// JPEG files the library stops on with a fatal error: the rows it decoded
// before are kept and the rest is black, in the record and through a sink
// (which is never handed the rows after the stop); a file of which no row
// decoded is refused as before.

#include <gtest/gtest.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "formats/jpeg.h"
#include "kept_picture.h"
#include "test_support.h"

namespace {

// A sink that keeps every row it is given (from its own space, when
// give_space, else from the reader's buffer), and can make the decoding stop
// as the library's fatal-error routine does (a jump to the reader's trap)
// once `stop_after` rows are in: no file makes the library stop between
// rows, where a damaged one would in a longer stream, so this stands in for
// one.
struct StoppingSink : KeptPicture {
    int stop_after = -1;
    bool give_space = false;
    Bytes space;
    uint8_t *row_space(int, int layout) override
    {
        if (!give_space)
            return nullptr;
        space.assign(size_t(format.width) * size_t(row_layout_bytes(layout)), 0xEE);
        return space.data();
    }
    void row(int y, const uint8_t *pixels, int layout) override
    {
        EXPECT_EQ(y, int(rows.size())) << "rows out of order";
        EXPECT_EQ(pixels != nullptr && pixels == space.data(), give_space && pixels != nullptr);
        KeptPicture::row(y, pixels, layout);
        if (int(rows.size()) == stop_after)
            longjmp(jpeg_error_trap.target, 1);
    }
};

// The rows a sink was handed, as red, green, blue.
Bytes rows_of(const KeptPicture &sink)
{
    Bytes out;
    for (const KeptRow &r : sink.rows)
        for (size_t x = 0; x < size_t(sink.format.width); ++x)
            for (size_t k = 0; k < 3; ++k)
                out.push_back(r.layout == ROW_GREY ? r.pixels[x] : r.pixels[3 * x + k]);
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
            for (bool give_space : {false, true}) {
                StoppingSink sink;
                sink.give_space = give_space;
                ASSERT_TRUE(load_picture(dir.file("bad.jpg"), sink, 0, 0));
                EXPECT_EQ(sink.rows.size(), 24u);
                EXPECT_EQ(sink.ends, 1);
                EXPECT_EQ(rows_of(sink), rgb_of(*want));
            }
        }
    }
}

TEST(JpegDamaged, RowsAfterTheStopAreNeverHandedOverAndComeOutBlack)
{
    // The library's fatal error after the seventh row, as error_exit makes it.
    TempDir dir;
    for (int type : {IMG_RGB, IMG_GRAY}) {
        for (bool give_space : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (give_space ? " into the sink's space" : " from the reader's row"));
            const Damaged d = damaged_files(dir, type);
            write_file(dir.file("intact.jpg"), d.intact);
            ScopedImage want;
            ASSERT_TRUE(load_image(dir.file("intact.jpg"), *want, 0, 0));
            StoppingSink sink;
            sink.give_space = give_space;
            sink.stop_after = 7;
            ASSERT_TRUE(load_picture(dir.file("intact.jpg"), sink, 0, 0));
            ASSERT_EQ(sink.rows.size(), 7u);
            EXPECT_EQ(sink.ends, 1);
            Bytes expected = rgb_of(*want);
            std::fill(expected.begin() + 7 * 40 * 3, expected.end(), 0);
            EXPECT_EQ(rgb_of(sink.img), expected);
            expected.resize(7 * 40 * 3);
            EXPECT_EQ(rows_of(sink), expected);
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
    KeptPicture sink;
    EXPECT_FALSE(load_picture(dir.file("early.jpg"), sink, 0, 0));
    EXPECT_TRUE(sink.rows.empty());
    EXPECT_EQ(sink.ends, 0);
}

} // namespace
