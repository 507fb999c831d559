/*
 * Checks the raw picture format in both directions: some tests save a picture and read the file's
 * bytes, others write bytes by hand and load them. A file is whole planes one after another, then
 * a four-byte record of width and height, low byte first. Loading with 0, 0 takes the size from
 * that record, while a given size is used instead of it, and the length then decides between three
 * planes and one. Failed loads must leave the picture unallocated. Each test works in its own
 * temporary directory.
 */
#include <gtest/gtest.h>

#include "formats/formats.h"
#include "formats/raw.h"
#include "test_support.h"

namespace {

// The last four bytes of a file, where the size record sits. The input must hold at least four
// bytes, since the iterator would otherwise step before the beginning.
Bytes tail4(const Bytes &b) { return Bytes(b.end() - 4, b.end()); }

TEST(RawFiles, RgbAndGreySizesAndSizeRecord)
{
    TempDir dir;
    struct Case { int type; size_t length; int back_type; } cases[] = {
        {IMG_RGB, 192004, IMG_RGB}, {IMG_GRAY, 64004, IMG_GRAY}};
    // One plane is 320 * 200 = 64000 bytes, so colour takes 3 * 64000 + 4 = 192004 and grey 64000
    // + 4 = 64004.
    for (const Case &c : cases) {
        ScopedImage img;
        make_pattern(*img, 320, 200, c.type);
        std::string path = dir.file("pic.raw");
        ASSERT_TRUE(save_image(path, *img));
        Bytes file = read_file(path);
        ASSERT_EQ(file.size(), c.length);
        // 320 is 0x0140 and is stored as 40 01; 200 is 0xC8 and is stored as C8 00.
        EXPECT_EQ(tail4(file), (Bytes{0x40, 0x01, 0xC8, 0x00}));
        // The first 64000 bytes equal plane 0 as a block, which shows that the planes are not
        // interleaved pixel by pixel.
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 64000), plane_bytes(*img, 0));
        ScopedImage back;
        ASSERT_TRUE(load_image(path, *back, 0, 0));
        EXPECT_EQ(back->type, c.back_type);
        EXPECT_EQ(back->width, 320);
        EXPECT_EQ(back->height, 200);
        EXPECT_TRUE(back->valid);
        // A grey picture has only plane 0 to compare.
        for (int p = 0; p < (c.type == IMG_RGB ? 3 : 1); ++p)
            EXPECT_EQ(plane_bytes(*back, p), plane_bytes(*img, p));
    }
}

TEST(RawFiles, PalettePictureIsWrittenAsItsColours)
{
    TempDir dir;
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 3, 2, IMG_PAL));
    // Index 255 is included so that the last palette entry is looked up as well as the first ones.
    const uint8_t idx[6] = {0, 1, 2, 2, 1, 255};
    for (int i = 0; i < 6; ++i)
        img->plane0[i] = idx[i];
    const uint8_t pal[][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    for (int e = 0; e < 3; ++e)
        for (int k = 0; k < 3; ++k)
            img->palette[3 * e + k] = pal[e][k];
    // Entry 255 starts at 3 * 255 = 765 and ends with the last byte of the palette.
    img->palette[765] = 1;
    img->palette[766] = 2;
    img->palette[767] = 3;
    // Set by hand because allocation leaves it 0, and the writers refuse a picture that is not
    // valid.
    img->valid = YES;
    std::string path = dir.file("pal");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_image(path, *img));
    std::string progress = testing::internal::GetCapturedStdout();
    // The first six bytes are the reds of indices 0, 1, 2, 2, 1, 255, then come the greens and the
    // blues, each looked up in the palette. The record 3, 0, 2, 0 closes the file.
    EXPECT_EQ(read_file(path), (Bytes{10, 40, 70, 70, 40, 1,  20, 50, 80, 80, 50, 2,
                                      30, 60, 90, 90, 60, 3,  3, 0, 2, 0}));
    // Each pass reports 0 then (50 / 3) for its two rows; then the end.
    EXPECT_EQ(progress, std::string("Idle \b\b\b\b\b") + " 16% \b\b\b\b\b" + "Idle \b\b\b\b\b" +
                            " 16% \b\b\b\b\b" + "Idle \b\b\b\b\b" + " 16% \b\b\b\b\b" +
                            "Idle \b\b\b\b\b");
    ScopedImage back;
    ASSERT_TRUE(load_image(path, *back, 0, 0));
    // The indices and the palette are not stored, so the picture comes back as plain colour: 18
    // pixel bytes are three planes of 3 * 2.
    EXPECT_EQ(back->type, IMG_RGB);
    EXPECT_EQ(plane_bytes(*back, 1), (Bytes{20, 50, 80, 80, 50, 2}));
}

TEST(RawFiles, LengthDecidesBetweenThreePlanesAndOne)
{
    TempDir dir;
    std::string path = dir.file("p.raw");
    struct Case { size_t pixel_bytes; bool loads; int type; } cases[] = {
        {4 * 3, true, IMG_GRAY},          // exactly one plane
        {4 * 3 * 3, true, IMG_RGB},       // exactly three
        {4 * 3 * 3 + 5, true, IMG_RGB},   // trailing bytes are not pixels
        {4 * 3 * 2, true, IMG_GRAY},      // between: one plane
        {4 * 3 - 1, false, 0},            // too short for anything
    };
    for (const Case &c : cases) {
        Bytes data(c.pixel_bytes);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 3 + 1);
        // The record for 4 x 3 goes after the pixel bytes, so pixel_bytes in the table does not
        // count it.
        data.insert(data.end(), {4, 0, 3, 0});
        write_file(path, data);
        ScopedImage img;
        EXPECT_EQ(load_image(path, *img, 0, 0) != 0, c.loads) << c.pixel_bytes;
        // A failed load leaves no planes to compare, so the round ends here.
        if (!c.loads) {
            EXPECT_FALSE(img->allocated);
            continue;
        }
        EXPECT_EQ(img->type, c.type) << c.pixel_bytes;
        // Plane 0 starts at byte 0 in every loading case, whatever follows the planes in the file.
        EXPECT_EQ(plane_bytes(*img, 0), Bytes(data.begin(), data.begin() + 12));
    }
}

TEST(RawFiles, GivenSizeSkipsTheSizeRecord)
{
    TempDir dir;
    std::string path = dir.file("noheader");
    // Exactly one plane and exactly three planes of 5 x 4, with no record behind them, so a reader
    // that set four bytes aside would come up short.
    Bytes grey(5 * 4), rgb(3 * 5 * 4);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t(i);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t(200 - i);
    struct Case { const Bytes *data; int type; } cases[] = {{&grey, IMG_GRAY}, {&rgb, IMG_RGB}};
    for (const Case &c : cases) {
        write_file(path, *c.data);
        ScopedImage img;
        ASSERT_TRUE(load_image(path, *img, 5, 4));
        EXPECT_EQ(img->type, c.type);
        EXPECT_EQ(img->width, 5);
        EXPECT_EQ(img->height, 4);
        EXPECT_EQ(plane_bytes(*img, 0), Bytes(c.data->begin(), c.data->begin() + 20));
        // Without the size the file cannot be read: its last four bytes say nonsense.
        ScopedImage other;
        // For the grey file the last bytes are 184, 183, 182, 181, which read as 47032 x 46518,
        // far more than 20 bytes can fill.
        EXPECT_FALSE(load_image(path, *other, 0, 0));
    }
    // A given size larger than the file fails both readers.
    ScopedImage img;
    // The path still holds the 60-byte colour file from the last round; 10 x 10 needs 300 bytes
    // for colour or 100 for grey.
    EXPECT_FALSE(load_image(path, *img, 10, 10));
    EXPECT_FALSE(img->allocated);
}

TEST(RawFiles, BadSizeRecordsAreRefused)
{
    TempDir dir;
    std::string path = dir.file("bad.raw");
    // In the last case the record reads 65535 x 65535 with only four pixel bytes before it.
    struct Case { const char *what; Bytes data; } cases[] = {
        {"width zero", {1, 2, 3, 0, 0, 1, 0}},
        {"height zero", {1, 2, 3, 3, 0, 0, 0}},
        {"shorter than four bytes", {1, 2, 3}},
        {"empty", {}},
        {"record larger than the file", {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        write_file(path, c.data);
        ScopedImage img;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(load_image(path, *img, 0, 0)) << c.what;
        // Refused before anything was allocated: no progress at all.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_FALSE(img->allocated) << c.what;
    }
    ScopedImage img;
    EXPECT_FALSE(load_image(dir.file("missing.raw"), *img, 0, 0));
}

TEST(RawFiles, ShortReadAfterAllocationShowsProgressAndReleases)
{
    // A given size of 10 x 10 against a 60-byte file: each reader allocates,
    // shows "Busy", reads too little, releases the record and shows "Idle".
    TempDir dir;
    std::string path = dir.file("short");
    write_file(path, Bytes(60, 1));
    ScopedImage img;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load_image(path, *img, 10, 10));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Busy \b\b\b\b\bIdle \b\b\b\b\bBusy \b\b\b\b\bIdle \b\b\b\b\b");
    EXPECT_FALSE(img->allocated);
    // The plane pointer must be cleared too, so that nothing keeps pointing at released memory.
    EXPECT_EQ(img->plane0, nullptr);
}

// The size record holds each side in 16 bits: 65535 is written and reads
// back; a longer side is refused before any file is made, for every type.
TEST(RawFiles, SidesTheSizeRecordCannotHoldAreRefused)
{
    TempDir dir;
    // The refused sides start just past the 16-bit limit: cut to 16 bits, 65536 would become 0 and
    // 65537 would become 1.
    struct Case { int w, h, type; bool written; } cases[] = {
        {65535, 1, IMG_GRAY, true},  {1, 65535, IMG_RGB, true},   {65536, 1, IMG_GRAY, false},
        {1, 65536, IMG_GRAY, false}, {65537, 1, IMG_RGB, false},  {1, 65537, IMG_PAL, false},
        {65536, 1, IMG_PAL, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " type " +
                     std::to_string(c.type));
        ScopedImage img;
        make_pattern(*img, c.w, c.h, c.type);
        const std::string path = dir.file("side.raw");
        EXPECT_EQ(save_image(path, *img) != 0, c.written);
        if (!c.written) {
            // All cases share one path, so this holds only because each written case removes its
            // file at the end of its round.
            EXPECT_FALSE(file_exists(path));
            continue;
        }
        Bytes file = read_file(path);
        // 65535 gives FF FF and 1 gives 01 00, so a swapped width and height would show.
        EXPECT_EQ(tail4(file), (Bytes{uint8_t(c.w), uint8_t(c.w >> 8), uint8_t(c.h), uint8_t(c.h >> 8)}));
        ScopedImage back;
        ASSERT_TRUE(load_image(path, *back, 0, 0));
        EXPECT_EQ(back->width, c.w);
        EXPECT_EQ(back->height, c.h);
        EXPECT_EQ(plane_bytes(*back, 0), plane_bytes(*img, 0));
        remove(path.c_str());
    }
}

TEST(RawFiles, WritersRefuseInvalidPicture)
{
    TempDir dir;
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 2, 2, IMG_RGB)); // valid stays 0
    // The writers are called directly here, without going through save_image.
    EXPECT_FALSE(save_raw_rgb(dir.file("a").c_str(), *img));
    EXPECT_FALSE(save_raw_gray(dir.file("b").c_str(), *img));
    // The refusal has to come before the file is opened for writing, or an empty file would be
    // left behind.
    EXPECT_FALSE(file_exists(dir.file("a")));
    EXPECT_FALSE(file_exists(dir.file("b")));
}

} // namespace
