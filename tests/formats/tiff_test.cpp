/*
 * Checks the TIFF writer byte for byte and the reader against files crafted in memory. The
 * builders here, or a TiffMaker inside a test, append pixels, tables and a directory; load_bytes
 * hands the result to read_whole<read_tiff>, and the planes, interleaved again, are compared with
 * the source pixels. A directory holds offsets, so what it points to is appended before it, or its
 * place is computed from the directory's size and then asserted. Progress is checked by capturing
 * standard output around a call. A table of files the module's own reader refuses marks those that
 * libtiff then reads, since the expected outcome differs.
 */
#include "formats/tiff.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "build_tiff.h"
#include "read_whole.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Crafting TIFF files byte by byte.

constexpr int SHORT = 3;
constexpr int LONG = 4;
// A pair of LONGs, numerator then denominator: eight bytes, so it does not fit the four-byte value
// field of an entry and is reached by an offset.
constexpr int RATIONAL = 5;
constexpr int ASCII = 2;

// This is the older SubfileType tag, not NewSubfileType (254). Value 1 means a full-resolution
// image; the refusal table has a file with 0.
constexpr uint16_t TAG_SUBFILE_TYPE = 255;
constexpr uint16_t TAG_IMAGE_WIDTH = 256;
constexpr uint16_t TAG_IMAGE_LENGTH = 257;
constexpr uint16_t TAG_BITS_PER_SAMPLE = 258;
constexpr uint16_t TAG_COMPRESSION = 259;
constexpr uint16_t TAG_PHOTOMETRIC = 262;
constexpr uint16_t TAG_IMAGE_DESCRIPTION = 270;
constexpr uint16_t TAG_STRIP_OFFSETS = 273;
constexpr uint16_t TAG_ORIENTATION = 274;
constexpr uint16_t TAG_SAMPLES_PER_PIXEL = 277;
constexpr uint16_t TAG_ROWS_PER_STRIP = 278;
constexpr uint16_t TAG_STRIP_BYTE_COUNTS = 279;
constexpr uint16_t TAG_X_RESOLUTION = 282;
constexpr uint16_t TAG_Y_RESOLUTION = 283;
constexpr uint16_t TAG_PLANAR_CONFIGURATION = 284;
constexpr uint16_t TAG_RESOLUTION_UNIT = 296;
constexpr uint16_t TAG_XMP = 700;
constexpr uint16_t TAG_EXIF_IFD = 34665;

// Interleaved RGB bytes for a w x h picture, every byte different from its
// neighbours so that a shifted row or swapped plane shows.
Bytes rgb_pixels(int w, int h, unsigned seed = 3)
{
    // Each column adds 11, each row 37 and each channel 83, and the x * y term keeps one row from
    // being a plain shift of another. With the default seed the first pixel is 21, 104, 187 and
    // the one to its right 32, 115, 198.
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out.push_back(uint8_t((x * 11 + y * 37 + c * 83 + seed * 7 + x * y) & 0xFF));
    return out;
}

Bytes rows_of(const Bytes &rgb, int w, int first, int count)
{
    // The range must lie inside the picture, as nothing checks it here. For width 4, first 4 and
    // count 2 it copies bytes 48 up to 72.
    return Bytes(rgb.begin() + size_t(first) * 3 * w, rgb.begin() + size_t(first + count) * 3 * w);
}

// The tags of a plain uncompressed RGB file, StripOffsets last so that a
// test can replace or drop it.
std::vector<TiffTag> base_tags(const TiffMaker &m, int w, int h)
{
    // BitsPerSample must stay at index 2, because the callers overwrite or erase tags[2] by
    // position. StripOffsets is not in the list; each caller adds its own.
    return {m.long_tag(TAG_IMAGE_WIDTH, uint32_t(w)),
            m.long_tag(TAG_IMAGE_LENGTH, uint32_t(h)),
            m.offset_tag(TAG_BITS_PER_SAMPLE, SHORT, 3, 8), // patched by the callers below
            m.short_tag(TAG_COMPRESSION, 1),
            m.short_tag(TAG_PHOTOMETRIC, 2),
            m.short_tag(TAG_SAMPLES_PER_PIXEL, 3),
            m.short_tag(TAG_PLANAR_CONFIGURATION, 1)};
}

// A single-strip file: pixels right after the header, BitsPerSample values
// after them, the directory last.
Bytes single_strip_file(bool little, int w, int h, const Bytes &rgb, std::vector<TiffTag> extra = {},
                        bool with_bits = true, bool replace = false)
{
    TiffMaker m(little);
    // append returns the file offset at which the data landed, which is what the directory entries
    // need later.
    uint32_t pixels = m.append(rgb);
    uint32_t bits = m.append(m.shorts({8, 8, 8}));
    std::vector<TiffTag> tags = base_tags(m, w, h);
    tags[2] = m.offset_tag(TAG_BITS_PER_SAMPLE, SHORT, 3, bits);
    // Drops the entry only; the three values stay in the file with nothing pointing at them.
    if (!with_bits)
        tags.erase(tags.begin() + 2);
    tags.push_back(m.long_tag(TAG_STRIP_OFFSETS, pixels));
    for (const TiffTag &t : extra) {
        // Replacing keeps one entry per tag, in order, as libtiff wants it
        // (it ignores a repeated tag).
        auto same = std::find_if(tags.begin(), tags.end(), [&](const TiffTag &o) { return o.tag == t.tag; });
        // Without replace the insert position is the end, so a repeated tag stands behind the base
        // one and counts as the later entry. With replace an equal tag is overwritten, and a new
        // one goes before the first higher tag: 255 finds 256 and lands in front.
        if (!replace || same == tags.end())
            tags.insert(std::find_if(tags.begin(), tags.end(), [&](const TiffTag &o) { return replace && o.tag > t.tag; }),
                        t);
        else
            *same = t;
    }
    // The directory has to end the file: one refusal case cuts bytes off the end in order to
    // damage the last entry.
    m.directory(tags);
    return m.bytes();
}

// A file of strips of `rows` rows, stored in reverse order with junk between
// them, so that only a reader that follows the offset table gets the rows
// right. The table holds SHORT or LONG entries; the directory comes last.
Bytes strip_file(bool little, int w, int h, const Bytes &rgb, int rows, int table_type,
                 bool with_rows_per_strip = true)
{
    TiffMaker m(little);
    // Rounds up so that a partial last strip counts: 10 rows in strips of 3 give 12 / 3 = 4
    // strips.
    const int strips = (h + rows - 1) / rows;
    std::vector<uint32_t> offsets(size_t(strips), 0);
    for (int s = strips - 1; s >= 0; --s) {
        // The junk sits before each strip, so a reader that took the strips as one run of bytes
        // would pick up 0xEE values as pixels.
        m.append(Bytes(5, 0xEE));
        int first = s * rows;
        // The last strip holds only what is left: for 10 rows in strips of 3, strip 3 starts at
        // row 9 and holds one row.
        int count = std::min(rows, h - first);
        offsets[size_t(s)] = m.append(rows_of(rgb, w, first, count));
    }
    // A SHORT table can only express offsets below 65536, so pictures used with it must stay
    // small. The bytes come out in the file's own order.
    Bytes values = table_type == SHORT ? m.short_table(offsets) : m.long_table(offsets);
    TiffTag strip_offsets{TAG_STRIP_OFFSETS, uint16_t(table_type), uint32_t(strips), {}};
    if (values.size() <= 4) { // small tables sit in the value field itself
        values.resize(4, 0);
        strip_offsets.field = values;
    } else {
        // The table is appended first and the field then holds its offset. This is the branch for
        // two or more LONGs or three or more SHORTs.
        strip_offsets.field = m.longs({m.append(values)});
    }
    uint32_t bits = m.append(m.shorts({8, 8, 8}));
    std::vector<TiffTag> tags = base_tags(m, w, h);
    tags[2] = m.offset_tag(TAG_BITS_PER_SAMPLE, SHORT, 3, bits);
    tags.push_back(strip_offsets);
    if (with_rows_per_strip)
        tags.push_back(m.long_tag(TAG_ROWS_PER_STRIP, uint32_t(rows)));
    m.directory(tags);
    return m.bytes();
}

// The progress values shown while running `body`.
template <typename Body>
std::vector<int> progress_of(Body body)
{
    // The capture must start before the body runs and is ended by GetCapturedStdout. A failed
    // ASSERT inside the body returns from that lambda only, so the capture is still closed.
    capture_progress();
    body();
    return progress_values(testing::internal::GetCapturedStdout());
}

class Tiff : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so file names used in one test do not meet those
    // of another.
    TempDir dir;
};

// ---------------------------------------------------------------------------
// Writing.

TEST_F(Tiff, WrittenFileHasTheFixedHeaderDirectoryAndRows)
{
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 3, 2, IMG_RGB));
    // The planes use separate ranges, 10s, 100s and 200s, so a swapped plane or a wrong pixel
    // order can be read straight from the output bytes.
    for (int i = 0; i < 6; ++i) {
        img->plane0[i] = uint8_t(10 + i);
        img->plane1[i] = uint8_t(100 + i);
        img->plane2[i] = uint8_t(200 + i);
    }
    img->valid = YES;
    const std::string path = dir.file("out.tif");
    ASSERT_TRUE(save_tiff(path.c_str(), *img));

    // The offsets follow from the layout: 8 for the header, 2 for the count, 12 * 12 for the
    // entries and 4 for the next-directory offset end at 158. Six bytes of BitsPerSample lead to
    // 164, and two RATIONALs of eight bytes to 172 and 180, where the strip starts.
    const Bytes expected_header = {
        'I', 'I', 42, 0, 8, 0, 0, 0, // byte order, 42, directory at 8
        12, 0,                       // twelve entries
        0xFF, 0, 4, 0, 1, 0, 0, 0, 1, 0, 0, 0,      // SubfileType LONG 1
        0x00, 1, 4, 0, 1, 0, 0, 0, 3, 0, 0, 0,      // ImageWidth LONG 3
        0x01, 1, 4, 0, 1, 0, 0, 0, 2, 0, 0, 0,      // ImageLength LONG 2
        0x02, 1, 3, 0, 3, 0, 0, 0, 158, 0, 0, 0,    // BitsPerSample SHORT x3 at 158
        0x03, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,      // Compression none
        0x06, 1, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,      // Photometric RGB
        0x11, 1, 4, 0, 1, 0, 0, 0, 180, 0, 0, 0,    // StripOffsets 180
        0x15, 1, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0,      // SamplesPerPixel 3
        0x1A, 1, 5, 0, 1, 0, 0, 0, 164, 0, 0, 0,    // XResolution at 164
        0x1B, 1, 5, 0, 1, 0, 0, 0, 172, 0, 0, 0,    // YResolution at 172
        0x1C, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,      // PlanarConfiguration chunky
        0x28, 1, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,      // ResolutionUnit inch
        0, 0, 0, 0,                                 // no next directory
        8, 0, 8, 0, 8, 0,                           // BitsPerSample values
        72, 0, 0, 0, 1, 0, 0, 0,                    // 72/1
        72, 0, 0, 0, 1, 0, 0, 0,                    // 72/1
    };
    // Checks the expected table itself, so that a missing or extra byte in it is not mistaken for
    // a fault of the writer.
    ASSERT_EQ(expected_header.size(), 180u);
    const Bytes expected_rows = {10, 100, 200, 11, 101, 201, 12, 102, 202,
                                 13, 103, 203, 14, 104, 204, 15, 105, 205};

    const Bytes file = read_file(path);
    // Three pixels of three bytes in two rows: 18 bytes, with no padding between the rows.
    ASSERT_EQ(file.size(), 180u + 3 * 3 * 2);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 180), expected_header);
    EXPECT_EQ(Bytes(file.begin() + 180, file.end()), expected_rows);
}

TEST_F(Tiff, GreyAndPaletteAreWrittenAsRgb)
{
    ScopedImage grey;
    ASSERT_TRUE(alloc_image(*grey, 2, 2, IMG_GRAY));
    const uint8_t levels[4] = {0, 77, 200, 255};
    memcpy(grey->plane0, levels, 4);
    grey->valid = YES;

    ScopedImage pal;
    ASSERT_TRUE(alloc_image(*pal, 3, 1, IMG_PAL));
    pal->plane0[0] = 0;
    pal->plane0[1] = 5;
    pal->plane0[2] = 255;
    const uint8_t entry5[3] = {1, 2, 3}, entry255[3] = {250, 128, 9}, entry0[3] = {40, 50, 60};
    // The palette holds three bytes per entry, so entry 5 starts at byte 15 and entry 255 at 765.
    // The first and last entries are among those used, to catch an index that is off by one at
    // either end.
    memcpy(pal->palette + 15, entry5, 3);
    memcpy(pal->palette + 765, entry255, 3);
    memcpy(pal->palette, entry0, 3);
    pal->valid = YES;

    struct Case {
        const char *name;
        const PlanarImage *img;
        Bytes rows;
    } cases[] = {
        {"grey", &*grey, {0, 0, 0, 77, 77, 77, 200, 200, 200, 255, 255, 255}},
        {"palette", &*pal, {40, 50, 60, 1, 2, 3, 250, 128, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".tif");
        ASSERT_TRUE(save_tiff(path.c_str(), *c.img));
        const Bytes file = read_file(path);
        // The header and directory take the same 180 bytes whatever the source type, since grey
        // and palette pictures are expanded to RGB rows.
        ASSERT_EQ(file.size(), 180 + c.rows.size());
        EXPECT_EQ(Bytes(file.begin() + 180, file.end()), c.rows);

        ScopedImage back;
        ASSERT_TRUE(read_whole<read_tiff>(path.c_str(), *back));
        EXPECT_EQ(back->type, IMG_RGB);
        EXPECT_EQ(back->width, c.img->width);
        EXPECT_EQ(back->height, c.img->height);
        EXPECT_EQ(interleaved(*back), c.rows);
    }
}

TEST_F(Tiff, WrittenPictureLoadsBackUnchanged)
{
    ScopedImage img;
    make_pattern(*img, 129, 67, IMG_RGB, 5);
    const std::string path = dir.file("round.tif");
    ASSERT_TRUE(save_tiff(path.c_str(), *img));
    // A row is 387 bytes, an odd number, so padding to an even or four-byte boundary would change
    // the size from 180 + 25929.
    EXPECT_EQ(read_file(path).size(), 180u + 3u * 129 * 67);

    ScopedImage back;
    back->allocated = 0;
    ASSERT_TRUE(read_whole<read_tiff>(path.c_str(), *back));
    EXPECT_EQ(back->valid, YES);
    EXPECT_EQ(back->type, IMG_RGB);
    ASSERT_EQ(back->width, 129);
    ASSERT_EQ(back->height, 67);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(plane_bytes(*back, p), plane_bytes(*img, p)) << "plane " << p;
}

// A refusal is a return of 0, and for the first two pictures it also has to come before the file
// is created.
TEST_F(Tiff, WriterRefusesWhatItCannotWrite)
{
    const std::string path = dir.file("no.tif");

    ScopedImage invalid;
    make_pattern(*invalid, 4, 4, IMG_RGB);
    invalid->valid = 0;
    EXPECT_EQ(save_tiff(path.c_str(), *invalid), 0);
    EXPECT_FALSE(file_exists(path));

    // 40000 x 40000 RGB is 4.8 GB of pixels: past what 32-bit offsets reach.
    // The planes are never touched, so the record needs none.
    PlanarImage huge{};
    huge.valid = YES;
    huge.type = IMG_RGB;
    huge.width = 40000;
    huge.height = 40000;
    EXPECT_EQ(save_tiff(path.c_str(), huge), 0);
    EXPECT_FALSE(file_exists(path));

    ScopedImage fine;
    make_pattern(*fine, 2, 2, IMG_RGB);
    // The picture itself is valid here; the save fails because the folder in the path does not
    // exist.
    EXPECT_EQ(save_tiff(dir.file("missing/folder.tif").c_str(), *fine), 0);
}

TEST_F(Tiff, WriteTiffEntryInBothByteOrders)
{
    // The bytes within the tag, the count and the value differ from each other, so a field written
    // in the wrong order cannot look right. The tag is 273, or 0x0111: 11 01 in the little-endian
    // file and 01 11 in the other.
    struct Case {
        int little;
        Bytes expected;
    } cases[] = {
        {YES, {0x11, 0x01, 0x04, 0x00, 0x78, 0x56, 0x34, 0x12, 0xB4, 0x00, 0x02, 0x01}},
        {0, {0x01, 0x11, 0x00, 0x04, 0x12, 0x34, 0x56, 0x78, 0x01, 0x02, 0x00, 0xB4}},
    };
    for (const Case &c : cases) {
        const std::string path = dir.file("entry.bin");
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        write_tiff_entry(TAG_STRIP_OFFSETS, 4, 0x12345678, 0x010200B4, f, c.little);
        fclose(f);
        EXPECT_EQ(read_file(path), c.expected) << "little " << c.little;
    }
}

TEST_F(Tiff, ProgressStartsAndEndsAtZero)
{
    ScopedImage img;
    make_pattern(*img, 5, 4, IMG_RGB);
    const std::string path = dir.file("p.tif");
    std::vector<int> saving = progress_of([&] { EXPECT_TRUE(save_tiff(path.c_str(), *img)); });
    // The value is row * 100 / height, taken before the row is done, so four rows show 0, 25, 50
    // and 75. The closing call shows 0 and not 100.
    EXPECT_EQ(saving, (std::vector<int>{0, 25, 50, 75, 0}));

    ScopedImage back;
    std::vector<int> loading = progress_of([&] { EXPECT_TRUE(read_whole<read_tiff>(path.c_str(), *back)); });
    EXPECT_EQ(loading, (std::vector<int>{0, 25, 50, 75, 0}));

    // Multi-strip files report per row too; three rows give 0, 33, 66.
    const Bytes rgb = rgb_pixels(2, 3);
    ScopedImage strips;
    std::vector<int> multi =
        progress_of([&] { EXPECT_TRUE(load_bytes(read_whole<read_tiff>, strip_file(false, 2, 3, rgb, 2, LONG), *strips)); });
    EXPECT_EQ(multi, (std::vector<int>{0, 33, 66, 0}));

    // A refused file shows nothing.
    Bytes bad = single_strip_file(true, 2, 2, rgb_pixels(2, 2));
    // In a little-endian file the low byte of the 42 is at offset 2.
    bad[2] = 43; // not a TIFF file
    ScopedImage none;
    std::vector<int> refused = progress_of([&] { EXPECT_EQ(load_bytes(read_whole<read_tiff>, bad, *none), 0); });
    EXPECT_TRUE(refused.empty());
}

// ---------------------------------------------------------------------------
// Reading single-strip files.

TEST_F(Tiff, BigEndianFileLoadsLikeItsLittleEndianTwin)
{
    const Bytes rgb = rgb_pixels(7, 5);
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        ScopedImage img;
        ASSERT_TRUE(load_bytes(read_whole<read_tiff>, single_strip_file(little, 7, 5, rgb), *img));
        EXPECT_EQ(img->type, IMG_RGB);
        EXPECT_EQ(img->valid, YES);
        EXPECT_EQ(img->width, 7);
        EXPECT_EQ(img->height, 5);
        EXPECT_EQ(interleaved(*img), rgb);
    }
}

TEST_F(Tiff, SizeFromShortOrLongEntries)
{
    const Bytes rgb = rgb_pixels(300, 2);
    for (bool little : {true, false}) {
        for (int width_type : {SHORT, LONG}) {
            // In a big-endian file a SHORT takes the first two bytes of the value field. A reader
            // that ignored the type and took all four as a LONG would see 300 * 65536 = 19660800.
            for (int length_type : {SHORT, LONG}) {
                SCOPED_TRACE(std::string(little ? "II" : "MM") + " width " +
                             std::to_string(width_type) + " length " + std::to_string(length_type));
                TiffMaker m(little);
                uint32_t pixels = m.append(rgb);
                // 300 needs both bytes of a SHORT, so a half-read field shows.
                TiffTag w = width_type == SHORT ? m.short_tag(TAG_IMAGE_WIDTH, 300) : m.long_tag(TAG_IMAGE_WIDTH, 300);
                TiffTag h = length_type == SHORT ? m.short_tag(TAG_IMAGE_LENGTH, 2) : m.long_tag(TAG_IMAGE_LENGTH, 2);
                // BitsPerSample, Photometric, SamplesPerPixel and RowsPerStrip are left out, so
                // this also relies on the reader taking such a file as 8-bit RGB in one strip.
                m.directory({w, h, m.short_tag(TAG_COMPRESSION, 1), m.long_tag(TAG_STRIP_OFFSETS, pixels)});
                ScopedImage img;
                ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
                EXPECT_EQ(img->width, 300);
                EXPECT_EQ(img->height, 2);
                EXPECT_EQ(interleaved(*img), rgb);
            }
        }
    }
}

TEST_F(Tiff, UnknownTagsAreSkipped)
{
    const Bytes rgb = rgb_pixels(4, 3);
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        TiffMaker m(little);
        uint32_t text = m.append({'h', 'e', 'l', 'l', 'o', 0});
        uint32_t res = m.append(m.longs({300, 1}));
        // The entries carry values that would do harm if used: offsets past the end, a huge count,
        // an unknown type. SamplesPerPixel repeats a base tag with 4 in place of 3, so a reader
        // that used it would misplace the pixels.
        std::vector<TiffTag> extra = {
            m.offset_tag(TAG_IMAGE_DESCRIPTION, ASCII, 6, text),     // ImageDescription
            m.short_tag(TAG_ORIENTATION, 1),                   // Orientation
            m.short_tag(TAG_SAMPLES_PER_PIXEL, 4),                   // SamplesPerPixel, not looked at
            m.offset_tag(TAG_STRIP_BYTE_COUNTS, LONG, 1, 0x7FFFFFFF), // StripByteCounts, absurd
            m.offset_tag(TAG_X_RESOLUTION, RATIONAL, 1, res),
            m.offset_tag(TAG_Y_RESOLUTION, RATIONAL, 1, 0xFFFFFFF0), // points past the end
            m.short_tag(TAG_RESOLUTION_UNIT, 3),
            {TAG_XMP, 1, 100000, m.longs({0xFFFFFFFF})}, // XMP, BYTE, huge
            {TAG_EXIF_IFD, LONG, 1, m.longs({0xFFFFFFFF})}, // Exif directory
            {65000, 99, 0xFFFFFFFF, m.longs({1})},  // nonsense type
        };
        for (uint16_t tag = 40000; tag < 40030; ++tag)
            extra.push_back(m.short_tag(tag, tag));
        // replace is off, so these entries follow the base ones: 8 + 10 + 30 = 48 entries in one
        // directory.
        Bytes file = single_strip_file(little, 4, 3, rgb, extra);
        ScopedImage img;
        ASSERT_TRUE(load_bytes(read_whole<read_tiff>, file, *img));
        EXPECT_EQ(img->width, 4);
        EXPECT_EQ(img->height, 3);
        EXPECT_EQ(interleaved(*img), rgb);
    }
}

// The first width, 9, and the first strip offset, 1, are both wrong, so the picture comes out
// right only if the last entry of each tag counts. Other tests lean on this rule when they append
// a tag that the base list already has.
TEST_F(Tiff, LaterEntryOverridesEarlierOne)
{
    const Bytes rgb = rgb_pixels(2, 2);
    TiffMaker m(true);
    uint32_t pixels = m.append(rgb);
    m.directory({m.long_tag(TAG_IMAGE_WIDTH, 9), m.long_tag(TAG_IMAGE_LENGTH, 2), m.long_tag(TAG_STRIP_OFFSETS, 1), m.long_tag(TAG_IMAGE_WIDTH, 2),
                 m.long_tag(TAG_STRIP_OFFSETS, pixels)});
    ScopedImage img;
    ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
    EXPECT_EQ(img->width, 2);
    EXPECT_EQ(interleaved(*img), rgb);
}

TEST_F(Tiff, AcceptedWithoutBitsPerSampleAndForPhotometric1To3)
{
    const Bytes rgb = rgb_pixels(3, 3);
    {
        SCOPED_TRACE("no BitsPerSample");
        ScopedImage img;
        ASSERT_TRUE(load_bytes(read_whole<read_tiff>, single_strip_file(false, 3, 3, rgb, {}, false), *img));
        EXPECT_EQ(interleaved(*img), rgb);
    }
    for (uint32_t photometric : {1u, 2u, 3u}) {
        SCOPED_TRACE("photometric " + std::to_string(photometric));
        TiffMaker m(true);
        // The tag is appended behind the base Photometric of 2, so the value under test counts
        // only because a later entry overrides an earlier one.
        Bytes file = single_strip_file(true, 3, 3, rgb, {m.short_tag(TAG_PHOTOMETRIC, photometric)});
        ScopedImage img;
        ASSERT_TRUE(load_bytes(read_whole<read_tiff>, file, *img));
        EXPECT_EQ(interleaved(*img), rgb);
    }
}

TEST_F(Tiff, WidthKeepsAll32Bits)
{
    // 70000 would read as 4464 if only 16 bits were kept.
    const int w = 70000;
    const Bytes rgb = rgb_pixels(w, 2);
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        ScopedImage img;
        ASSERT_TRUE(load_bytes(read_whole<read_tiff>, single_strip_file(little, w, 2, rgb), *img));
        EXPECT_EQ(img->width, w);
        EXPECT_EQ(img->height, 2);
        // The pixels are compared as well as the size, since a row length cut to 16 bits could
        // spoil the rows while the width field still reads 70000.
        EXPECT_TRUE(interleaved(*img) == rgb);
    }
}

TEST_F(Tiff, DirectoryBeforeThePixels)
{
    // The layout this program writes: directory first, the strip behind it.
    const Bytes rgb = rgb_pixels(5, 4);
    TiffMaker m(false);
    // Header 8, entry count 2, five entries of 12 and the next-directory offset 4 make 74. The
    // number of entries in the next call must match the 5 used here; the assertion on append
    // catches a mismatch.
    const uint32_t pixels = 8 + 2 + 5 * 12 + 4;
    m.directory({m.long_tag(TAG_IMAGE_WIDTH, 5), m.long_tag(TAG_IMAGE_LENGTH, 4), m.short_tag(TAG_COMPRESSION, 1), m.short_tag(TAG_PHOTOMETRIC, 2),
                 m.long_tag(TAG_STRIP_OFFSETS, pixels)});
    ASSERT_EQ(m.append(rgb), pixels);
    ScopedImage img;
    ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
    EXPECT_EQ(interleaved(*img), rgb);
}

// ---------------------------------------------------------------------------
// Reading multi-strip files.

TEST_F(Tiff, StripTableIsFollowedInBothByteOrders)
{
    // Between them the cases put the table both inside the value field and behind an offset: 4 x 8
    // with two SHORTs and 3 x 7 with one LONG fill the field exactly, the others need the offset.
    struct Case {
        int w, h, rows, type;
    } cases[] = {
        {6, 10, 3, LONG},  // the last strip holds a single row
        {6, 10, 3, SHORT},
        {5, 9, 1, LONG},   // one row per strip
        {4, 8, 4, SHORT},  // strips that divide the picture evenly
        {3, 7, 7, LONG},   // one strip, given as a table of one
    };
    for (const Case &c : cases) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(little ? "II" : "MM") + " rows " + std::to_string(c.rows) +
                         " type " + std::to_string(c.type));
            const Bytes rgb = rgb_pixels(c.w, c.h, unsigned(c.rows));
            ScopedImage img;
            ASSERT_TRUE(load_bytes(read_whole<read_tiff>, strip_file(little, c.w, c.h, rgb, c.rows, c.type), *img));
            EXPECT_EQ(img->width, c.w);
            EXPECT_EQ(img->height, c.h);
            EXPECT_EQ(interleaved(*img), rgb);
        }
    }
}

// Strip tables of every shape the reader follows: each case builds its file
// for a w x h picture with the given pixels, in either byte order.
struct StripLayout {
    const char *name;
    int w, h;
    // Appends the strips and the directory to a maker whose byte order is already set. It is a
    // plain function pointer, so the lambdas capture nothing and repeat the size as literals,
    // which must match w and h.
    void (*build)(TiffMaker &m, const Bytes &rgb);
};

const StripLayout strip_layouts[] = {
    {"RowsPerStrip as a SHORT", 4, 6,
     [](TiffMaker &m, const Bytes &rgb) {
         // Six rows at four per strip make strips of four and two rows. The shorter one is stored
         // first, so reading on from the start of the pixels gives the wrong order.
         uint32_t s1 = m.append(rows_of(rgb, 4, 4, 2));
         uint32_t s0 = m.append(rows_of(rgb, 4, 0, 4));
         uint32_t table = m.append(m.long_table({s0, s1}));
         m.directory({m.short_tag(TAG_IMAGE_WIDTH, 4), m.short_tag(TAG_IMAGE_LENGTH, 6),
                      m.short_tag(TAG_ROWS_PER_STRIP, 4), m.offset_tag(TAG_STRIP_OFFSETS, LONG, 2, table)});
     }},
    {"two SHORT offsets inside the value field", 3, 4,
     [](TiffMaker &m, const Bytes &rgb) {
         // Two SHORTs fill the four-byte field exactly, so the field holds the offsets themselves.
         // A reader that took it as the place of a table would go astray.
         uint32_t s1 = m.append(rows_of(rgb, 3, 2, 2));
         m.append(Bytes(3, 0xAA));
         uint32_t s0 = m.append(rows_of(rgb, 3, 0, 2));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 3), m.long_tag(TAG_IMAGE_LENGTH, 4),
                      m.short_tag(TAG_ROWS_PER_STRIP, 2), {TAG_STRIP_OFFSETS, SHORT, 2, m.shorts({s0, s1})}});
     }},
    {"no RowsPerStrip: the first strip holds every row", 4, 5,
     [](TiffMaker &m, const Bytes &rgb) {
         uint32_t all = m.append(rgb);
         // The junk is as long as the whole picture, 4 * 5 * 3 = 60 bytes, so a reader that used
         // the second or third offset would show rows of 0x55.
         uint32_t junk = m.append(Bytes(60, 0x55));
         uint32_t table = m.append(m.long_table({all, junk, junk}));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 5),
                      m.offset_tag(TAG_STRIP_OFFSETS, LONG, 3, table)});
     }},
    // Six rows of two per strip need three strips; the table lists two, so
    // the second one goes on into the rows stored behind it.
    {"a short table lets its last strip run on", 3, 6,
     [](TiffMaker &m, const Bytes &rgb) {
         uint32_t rest = m.append(rows_of(rgb, 3, 2, 4));
         uint32_t first = m.append(rows_of(rgb, 3, 0, 2));
         uint32_t table = m.append(m.long_table({first, rest}));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 3), m.long_tag(TAG_IMAGE_LENGTH, 6),
                      m.long_tag(TAG_ROWS_PER_STRIP, 2), m.offset_tag(TAG_STRIP_OFFSETS, LONG, 2, table)});
     }},
    // A count of 2^32 - 1 must neither allocate a table that size nor read
    // past the few entries the picture needs.
    {"a count of 2^32 - 1 reads only the strips needed", 2, 4,
     [](TiffMaker &m, const Bytes &rgb) {
         // Four rows at two per strip need two entries, and just two are stored. Whatever follows
         // them in the file is the directory, so any further entry read would be made of its
         // bytes.
         uint32_t s0 = m.append(rows_of(rgb, 2, 0, 2));
         uint32_t s1 = m.append(rows_of(rgb, 2, 2, 2));
         uint32_t table = m.append(m.long_table({s0, s1}));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 2), m.long_tag(TAG_IMAGE_LENGTH, 4),
                      m.long_tag(TAG_ROWS_PER_STRIP, 2), m.offset_tag(TAG_STRIP_OFFSETS, LONG, 0xFFFFFFFF, table)});
     }},
};

TEST_F(Tiff, StripLayoutsLoadEveryRow)
{
    for (const StripLayout &c : strip_layouts) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (little ? " II" : " MM"));
            const Bytes rgb = rgb_pixels(c.w, c.h);
            TiffMaker m(little);
            c.build(m, rgb);
            ScopedImage img;
            ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
            EXPECT_EQ(img->width, c.w);
            EXPECT_EQ(img->height, c.h);
            EXPECT_EQ(interleaved(*img), rgb);
        }
    }
}

// ---------------------------------------------------------------------------
// Damaged files: never read outside the file, rows it lacks are black.

TEST_F(Tiff, MissingRowsAreBlack)
{
    const int w = 4, h = 6;
    const Bytes rgb = rgb_pixels(w, h);
    const size_t row = 3 * w;
    // Works on a copy of the good picture, so the rows outside the given range must still match it
    // exactly.
    auto with_black_rows = [&](int first, int count) {
        Bytes out = rgb;
        std::fill(out.begin() + first * row, out.begin() + (first + count) * row, 0);
        return out;
    };

    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        {
            SCOPED_TRACE("strip offset past the end");
            TiffMaker m(little);
            uint32_t s0 = m.append(rows_of(rgb, w, 0, 2));
            uint32_t s2 = m.append(rows_of(rgb, w, 4, 2));
            // Only the middle offset is bad. Rows 2 and 3 have to be black while rows 4 and 5
            // still load, so one bad strip must not end the reading.
            uint32_t table = m.append(m.long_table({s0, 0xFFFFFF00, s2}));
            m.directory({m.long_tag(TAG_IMAGE_WIDTH, w), m.long_tag(TAG_IMAGE_LENGTH, h), m.long_tag(TAG_ROWS_PER_STRIP, 2),
                         m.offset_tag(TAG_STRIP_OFFSETS, LONG, 3, table)});
            ScopedImage img;
            ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
            EXPECT_EQ(interleaved(*img), with_black_rows(2, 2));
        }
        {
            SCOPED_TRACE("single strip past the end");
            TiffMaker m(little);
            // This offset is the largest a LONG holds. Adding a row of 12 bytes in 32 bits would
            // wrap to 11 and point back into the file, so the reader's bounds check has to
            // withstand that.
            m.directory({m.long_tag(TAG_IMAGE_WIDTH, w), m.long_tag(TAG_IMAGE_LENGTH, h), m.long_tag(TAG_STRIP_OFFSETS, 0xFFFFFFFF)});
            ScopedImage img;
            ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
            EXPECT_EQ(interleaved(*img), Bytes(rgb.size(), 0));
        }
        {
            SCOPED_TRACE("file ends inside a row");
            // The directory goes first, so that the pixels can be cut short.
            TiffMaker m(little);
            const uint32_t pixels = 8 + 2 + 4 * 12 + 4;
            m.directory({m.long_tag(TAG_IMAGE_WIDTH, w), m.long_tag(TAG_IMAGE_LENGTH, h), m.short_tag(TAG_COMPRESSION, 1),
                         m.long_tag(TAG_STRIP_OFFSETS, pixels)});
            ASSERT_EQ(m.bytes().size(), pixels);
            // Three whole rows and five bytes: in row 3 that is one full pixel plus the red and
            // green of the next.
            m.append(Bytes(rgb.begin(), rgb.begin() + 3 * row + 5));
            ScopedImage img;
            ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
            Bytes expected = with_black_rows(3, 3);
            // The bytes that are there count even in an incomplete row, so the second pixel of row
            // 3 keeps red and green and gets a blue of 0.
            std::copy(rgb.begin() + 3 * row, rgb.begin() + 3 * row + 5, expected.begin() + 3 * row);
            EXPECT_EQ(interleaved(*img), expected);
        }
        {
            SCOPED_TRACE("strip table cut short by the end of the file");
            TiffMaker m(little);
            uint32_t s0 = m.append(rows_of(rgb, w, 0, 3));
            uint32_t s1 = m.append(rows_of(rgb, w, 3, 3));
            // The table goes behind the directory: its first entry whole,
            // the second one only half there.
            const uint32_t table = uint32_t(m.bytes().size()) + 2 + 4 * 12 + 4;
            m.directory({m.long_tag(TAG_IMAGE_WIDTH, w), m.long_tag(TAG_IMAGE_LENGTH, h), m.long_tag(TAG_ROWS_PER_STRIP, 3),
                         m.offset_tag(TAG_STRIP_OFFSETS, LONG, 2, table)});
            ASSERT_EQ(m.append(m.longs({s0})), table);
            Bytes half = m.longs({s1});
            // In the little-endian file these two bytes hold the whole of the small offset, so
            // filling up with zeros would find the strip. The black rows expected below mean that
            // an incomplete entry is not used at all.
            half.resize(2);
            m.append(half);
            ScopedImage img;
            ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
            EXPECT_EQ(interleaved(*img), with_black_rows(3, 3));
        }
    }
}

// Rows after the point where the last strip the file holds runs out are
// cleared at once, without a progress call each: a tiny file can claim
// hundreds of millions of rows. A strip that runs out early does not stop
// the reading of a later one.
TEST_F(Tiff, RowsPastTheLastDataAreClearedWithoutProgressForEach)
{
    const int w = 2, h = 6;
    const Bytes rgb = rgb_pixels(w, h);
    const size_t row = 3 * w;
    {
        SCOPED_TRACE("single strip ending inside row 3");
        TiffMaker m(true);
        const uint32_t pixels = 8 + 2 + 3 * 12 + 4;
        m.directory({m.long_tag(TAG_IMAGE_WIDTH, w), m.long_tag(TAG_IMAGE_LENGTH, h), m.long_tag(TAG_STRIP_OFFSETS, pixels)});
        ASSERT_EQ(m.bytes().size(), pixels);
        // Eighteen bytes of whole rows and one more, so row 3 has the red of its first pixel and
        // nothing else.
        m.append(Bytes(rgb.begin(), rgb.begin() + 3 * row + 1));
        ScopedImage img;
        // Fills the record with other pixels first, so black rows in the result must come from the
        // load and not from fresh memory.
        make_pattern(*img, w, h, IMG_RGB, 3);
        std::vector<int> shown = progress_of([&] { ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img)); });
        // With six rows the values are row * 100 / 6. Row 3 holds a byte of data and still reports
        // 50; rows 4 and 5 hold none and report nothing before the closing 0.
        EXPECT_EQ(shown, (std::vector<int>{0, 16, 33, 50, 0}));
        Bytes expected(rgb.size(), 0);
        std::copy(rgb.begin(), rgb.begin() + 3 * row + 1, expected.begin());
        EXPECT_EQ(interleaved(*img), expected);
    }
    {
        SCOPED_TRACE("first of three strips cut short");
        // Strips of two rows; the first one, behind the directory at the end
        // of the file, holds four bytes.
        TiffMaker m(true);
        uint32_t s1 = m.append(rows_of(rgb, w, 2, 2));
        uint32_t s2 = m.append(rows_of(rgb, w, 4, 2));
        // Points behind what is still to be written: 12 bytes for the table of three LONGs, then
        // the directory of 2 + 4 * 12 + 4. The assertion after the directory confirms it.
        const uint32_t s0 = uint32_t(m.bytes().size()) + 12 + 2 + 4 * 12 + 4;
        uint32_t table = m.append(m.long_table({s0, s1, s2}));
        m.directory({m.long_tag(TAG_IMAGE_WIDTH, w), m.long_tag(TAG_IMAGE_LENGTH, h), m.long_tag(TAG_ROWS_PER_STRIP, 2),
                     m.offset_tag(TAG_STRIP_OFFSETS, LONG, 3, table)});
        ASSERT_EQ(m.bytes().size(), s0);
        m.append(Bytes(rgb.begin(), rgb.begin() + 4));
        ScopedImage img;
        make_pattern(*img, w, h, IMG_RGB, 3);
        ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
        Bytes expected = rgb;
        // A row is 6 bytes, so the first strip covers bytes 0 to 11. Four of them are in the file
        // and 4 to 11 must be black, while the later strips load whole.
        std::fill(expected.begin() + 4, expected.begin() + 2 * row, 0);
        EXPECT_EQ(interleaved(*img), expected);
    }
}

// A strip whose data starts outside the file leaves its rows black at once,
// without a status for each: statuses come only for the rows of strips the
// file holds, and reading goes on with them.
TEST_F(Tiff, StripsOutsideTheFileAreBlackWithoutARowWalk)
{
    const int w = 2, h = 6;
    const Bytes rgb = rgb_pixels(w, h);
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        TiffMaker m(little);
        uint32_t s1 = m.append(rows_of(rgb, w, 2, 2));
        uint32_t s2 = m.append(rows_of(rgb, w, 4, 2));
        uint32_t table = m.append(m.long_table({0xFFFFFF00u, s1, s2}));
        m.directory({m.long_tag(TAG_IMAGE_WIDTH, w), m.long_tag(TAG_IMAGE_LENGTH, h),
                     m.long_tag(TAG_ROWS_PER_STRIP, 2), m.offset_tag(TAG_STRIP_OFFSETS, LONG, 3, table)});
        ScopedImage img;
        make_pattern(*img, w, h, IMG_RGB, 3); // a reused record comes back black where no data is
        std::vector<int> shown = progress_of([&] { ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img)); });
        // Rows 0 and 1 belong to the strip outside the file, so the first value is 2 * 100 / 6 =
        // 33 and there is no opening 0.
        EXPECT_EQ(shown, (std::vector<int>{33, 50, 66, 83, 0}));
        Bytes expected = rgb;
        std::fill(expected.begin(), expected.begin() + 2 * 3 * w, 0);
        EXPECT_EQ(interleaved(*img), expected);
    }
}

// The resident memory of this process, in bytes.
int64_t resident_bytes()
{
    // statm counts in pages, the total size first and the resident part second. The result takes a
    // page as 4096 bytes and is -1 if the file cannot be opened or parsed.
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    const int got = fscanf(f, "%ld %ld", &pages, &resident);
    fclose(f);
    return got == 2 ? int64_t(resident) * 4096 : -1;
}

// A file of about a hundred bytes claiming 1 x 2^28 pixels whose first strip
// (all rows but the last) lies outside the file: it loads at once, shows one
// status for the one row it reads, and commits next to nothing of the
// picture's 768 MiB.
TEST_F(Tiff, TinyFileClaimingAHugePictureCostsLittle)
{
    // One pixel per row makes 2^28 pixels, which is still accepted: the refusal table starts just
    // above that number. Three planes of 2^28 bytes are the 768 MiB.
    const uint32_t h = uint32_t(1) << 28;
    TiffMaker m(true);
    uint32_t last = m.append({10, 20, 30});
    uint32_t table = m.append(m.long_table({0xFFFFFF00u, last}));
    // With h - 1 rows per strip the second strip holds just the last row, for which the file has
    // three bytes.
    m.directory({m.long_tag(TAG_IMAGE_WIDTH, 1), m.long_tag(TAG_IMAGE_LENGTH, h),
                 m.long_tag(TAG_ROWS_PER_STRIP, h - 1), m.offset_tag(TAG_STRIP_OFFSETS, LONG, 2, table)});
    ASSERT_LT(m.bytes().size(), 130u);
    ScopedImage img;
    // Both readings enclose the load alone and are taken before the test itself touches the
    // planes, so the difference is what the load committed.
    const int64_t before = resident_bytes();
    std::vector<int> shown = progress_of([&] { ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img)); });
    const int64_t after = resident_bytes();
    // The one row read is number 2^28 - 1, which gives 99 after the division. The product with 100
    // is about 26.8 thousand million, so it needs more than 32 bits.
    EXPECT_EQ(shown, (std::vector<int>{99, 0}));
    ASSERT_EQ(img->width, 1);
    ASSERT_EQ(img->height, int(h));
    const size_t end = size_t(h) - 1;
    EXPECT_EQ(img->plane0[end], 10);
    EXPECT_EQ(img->plane1[end], 20);
    EXPECT_EQ(img->plane2[end], 30);
    EXPECT_EQ(img->plane0[0], 0);
    ASSERT_GE(before, 0);
    // The limit of 64 MiB leaves room for unrelated allocations and is still far below one plane
    // of 256 MiB.
    EXPECT_LT(after - before, int64_t(64) << 20) << "the load committed the picture's memory";
}

TEST_F(Tiff, MissingRowsAreBlackInAReusedRecord)
{
    ScopedImage img;
    // The record has the size and type the file claims, so its planes could be used again as they
    // are. The 0x77 left in them would then show wherever the load did not clear.
    ASSERT_TRUE(alloc_image(*img, 2, 2, IMG_RGB));
    memset(img->plane0, 0x77, 4);
    memset(img->plane1, 0x77, 4);
    memset(img->plane2, 0x77, 4);
    TiffMaker m(true);
    m.directory({m.long_tag(TAG_IMAGE_WIDTH, 2), m.long_tag(TAG_IMAGE_LENGTH, 2), m.long_tag(TAG_STRIP_OFFSETS, 0xFFFFFFFF)});
    ASSERT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img));
    EXPECT_EQ(interleaved(*img), Bytes(12, 0));
}

// ---------------------------------------------------------------------------
// Refusals.

// Files this module's own reader refuses; libtiff then reads some of them.
struct Refusal {
    const char *name;
    // Builds a new file in the given byte order on each call. The lambdas capture nothing, so they
    // convert to this plain pointer.
    Bytes (*make)(bool little);
    // If set, loading must succeed in spite of the refusal, because libtiff takes over. The test
    // then checks only that the load works and the record is valid, not the pixels.
    bool libtiff_reads = false;
};

Bytes with_extra(bool little, std::vector<TiffTag> (*extra)(const TiffMaker &))
{
    // This maker only encodes the tags for extra and its own bytes are not used. Its byte order
    // must be that of the file, or the values would be swapped. The file replaces base tags
    // instead of repeating them, because libtiff ignores a repeat.
    TiffMaker m(little);
    return single_strip_file(little, 4, 3, rgb_pixels(4, 3), extra(m), true, true);
}

const Refusal refusals[] = {
    {"LZW compression",
     [](bool l) { return with_extra(l, [](const TiffMaker &m) { return std::vector<TiffTag>{m.short_tag(TAG_COMPRESSION, 5)}; }); }},
    {"planar configuration 2",
     [](bool l) { return with_extra(l, [](const TiffMaker &m) { return std::vector<TiffTag>{m.short_tag(TAG_PLANAR_CONFIGURATION, 2)}; }); }, true},
    {"subfile type 0",
     [](bool l) { return with_extra(l, [](const TiffMaker &m) { return std::vector<TiffTag>{m.long_tag(TAG_SUBFILE_TYPE, 0)}; }); }, true},
    {"photometric 5 (separated)",
     [](bool l) { return with_extra(l, [](const TiffMaker &m) { return std::vector<TiffTag>{m.short_tag(TAG_PHOTOMETRIC, 5)}; }); }},
    {"photometric 0 (white is zero)",
     [](bool l) { return with_extra(l, [](const TiffMaker &m) { return std::vector<TiffTag>{m.short_tag(TAG_PHOTOMETRIC, 0)}; }); }, true},
    {"photometric 6 (YCbCr)",
     [](bool l) { return with_extra(l, [](const TiffMaker &m) { return std::vector<TiffTag>{m.short_tag(TAG_PHOTOMETRIC, 6)}; }); }},
    {"BitsPerSample count 1",
     [](bool l) { return with_extra(l, [](const TiffMaker &m) { return std::vector<TiffTag>{m.short_tag(TAG_BITS_PER_SAMPLE, 8)}; }); }, true},
    {"BitsPerSample count 4",
     [](bool l) {
         TiffMaker m(l);
         uint32_t pixels = m.append(rgb_pixels(4, 3));
         // Four values for a picture with three bytes per pixel; what the own reader objects to is
         // the count, as each value is an accepted 8.
         uint32_t bits = m.append(m.shorts({8, 8, 8, 8}));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 3), m.offset_tag(TAG_BITS_PER_SAMPLE, SHORT, 4, bits),
                      m.long_tag(TAG_STRIP_OFFSETS, pixels)});
         return m.bytes();
     }, true},
    {"16 bits per sample",
     [](bool l) {
         TiffMaker m(l);
         // Width 8 is used only to get enough bytes: 4 x 3 pixels of three 16-bit samples need 72,
         // which is what 8 x 3 pixels of 8 bits give.
         uint32_t pixels = m.append(rgb_pixels(8, 3));
         uint32_t bits = m.append(m.shorts({16, 16, 16}));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 3), m.offset_tag(TAG_BITS_PER_SAMPLE, SHORT, 3, bits),
                      m.long_tag(TAG_STRIP_OFFSETS, pixels)});
         return m.bytes();
     }, true},
    {"one sample of 16 bits",
     [](bool l) {
         TiffMaker m(l);
         uint32_t pixels = m.append(rgb_pixels(4, 3));
         // The odd value is the last, so a reader that looked only at the first one or two would
         // accept the file.
         uint32_t bits = m.append(m.shorts({8, 8, 16}));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 3), m.offset_tag(TAG_BITS_PER_SAMPLE, SHORT, 3, bits),
                      m.long_tag(TAG_STRIP_OFFSETS, pixels)});
         return m.bytes();
     }, true},
    {"BitsPerSample values past the end",
     [](bool l) {
         TiffMaker m(l);
         uint32_t pixels = m.append(rgb_pixels(4, 3));
         // Type and count are right and only the offset is bad, so the refusal has to come from
         // failing to read the three values.
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 3), m.offset_tag(TAG_BITS_PER_SAMPLE, SHORT, 3, 0xFFFFFFF0),
                      m.long_tag(TAG_STRIP_OFFSETS, pixels)});
         return m.bytes();
     }},
    {"no StripOffsets",
     [](bool l) {
         TiffMaker m(l);
         m.append(rgb_pixels(4, 3));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 3), m.short_tag(TAG_COMPRESSION, 1)});
         return m.bytes();
     }},
    {"StripOffsets with count 0",
     [](bool l) {
         TiffMaker m(l);
         m.append(rgb_pixels(4, 3));
         // The offset field holds 8, where the pixels do start, so using it without looking at the
         // count would seem to work. libtiff reads this file, but not the one above that lacks the
         // tag.
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 3), m.offset_tag(TAG_STRIP_OFFSETS, LONG, 0, 8)});
         return m.bytes();
     }, true},
    {"strip table of RATIONAL",
     [](bool l) {
         TiffMaker m(l);
         uint32_t pixels = m.append(rgb_pixels(4, 3));
         // Each pair is the right offset over 1, so the table would make sense as fractions; the
         // refusal is due to its type alone.
         uint32_t table = m.append(m.longs({pixels, 1, pixels, 1}));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 3), m.long_tag(TAG_ROWS_PER_STRIP, 2),
                      m.offset_tag(TAG_STRIP_OFFSETS, RATIONAL, 2, table)});
         return m.bytes();
     }},
    {"no ImageWidth",
     [](bool l) {
         TiffMaker m(l);
         uint32_t pixels = m.append(rgb_pixels(4, 3));
         m.directory({m.long_tag(TAG_IMAGE_LENGTH, 3), m.long_tag(TAG_STRIP_OFFSETS, pixels)});
         return m.bytes();
     }},
    {"no ImageLength",
     [](bool l) {
         TiffMaker m(l);
         uint32_t pixels = m.append(rgb_pixels(4, 3));
         m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_STRIP_OFFSETS, pixels)});
         return m.bytes();
     }},
    {"width 0",
     [](bool l) { return with_extra(l, [](const TiffMaker &m) { return std::vector<TiffTag>{m.long_tag(TAG_IMAGE_WIDTH, 0)}; }); }},
    {"more than 2^28 pixels",
     [](bool l) {
         return with_extra(l, [](const TiffMaker &m) {
             // 65536 * 4097 is 2^28 + 65536, one row above the limit; 4096 rows would be exactly
             // 2^28.
             return std::vector<TiffTag>{m.long_tag(TAG_IMAGE_WIDTH, 65536), m.long_tag(TAG_IMAGE_LENGTH, 4097)};
         });
     }},
    {"width of 2^31",
     [](bool l) {
         return with_extra(l, [](const TiffMaker &m) {
             // The smallest width that no longer fits a signed 32-bit int; kept in one it would
             // turn negative.
             return std::vector<TiffTag>{m.long_tag(TAG_IMAGE_WIDTH, 0x80000000u), m.long_tag(TAG_IMAGE_LENGTH, 1)};
         });
     }},
    {"width of 2^32 - 1",
     [](bool l) {
         return with_extra(l, [](const TiffMaker &m) {
             // As a signed 32-bit int this would be -1, so a test for zero alone would let it
             // pass.
             return std::vector<TiffTag>{m.long_tag(TAG_IMAGE_WIDTH, 0xFFFFFFFFu), m.long_tag(TAG_IMAGE_LENGTH, 1)};
         });
     }},
    {"bad byte order",
     [](bool l) {
         Bytes b = single_strip_file(l, 4, 3, rgb_pixels(4, 3));
         // Only the second letter changes, giving IM or MI, so a reader that judged by the first
         // letter would accept the file.
         b[1] = l ? 'M' : 'I';
         return b;
     }},
    {"43 instead of 42",
     [](bool l) {
         Bytes b = single_strip_file(l, 4, 3, rgb_pixels(4, 3));
         // The 42 is a 16-bit number at offset 2, so its low byte is at 2 in a little-endian file
         // and at 3 in a big-endian one.
         b[l ? 2 : 3] = 43;
         return b;
     }},
    {"directory past the end",
     [](bool l) {
         Bytes b = single_strip_file(l, 4, 3, rgb_pixels(4, 3));
         TiffMaker m(l);
         // The maker serves only to encode the offset in the file's byte order; the header keeps
         // the directory's offset in bytes 4 to 7.
         Bytes at = m.longs({uint32_t(b.size() + 100)});
         std::copy(at.begin(), at.end(), b.begin() + 4);
         return b;
     }},
    {"directory offset 2^32 - 1",
     [](bool l) {
         Bytes b = single_strip_file(l, 4, 3, rgb_pixels(4, 3));
         // Four equal bytes read the same in either order. Adding the two bytes of the entry count
         // to this offset in 32 bits would wrap to 1.
         std::fill(b.begin() + 4, b.begin() + 8, 0xFF);
         return b;
     }},
    {"directory whose entries run past the end",
     [](bool l) {
         Bytes b = single_strip_file(l, 4, 3, rgb_pixels(4, 3));
         // An entry is 12 bytes, so half of the last one, StripOffsets, is gone while the count
         // still includes it.
         b.resize(b.size() - 4 - 6); // drop the next-directory offset and half an entry
         return b;
     }},
    {"entry count claiming 65535 entries",
     [](bool l) {
         TiffMaker m(l);
         uint32_t pixels = m.append(rgb_pixels(4, 3));
         // directory returns the place where it was written, and its first two bytes are the entry
         // count. Setting both to 0xFF gives 65535 in either order, though only three entries
         // follow.
         uint32_t at = m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 3), m.long_tag(TAG_STRIP_OFFSETS, pixels)});
         m.bytes()[at] = 0xFF;
         m.bytes()[at + 1] = 0xFF;
         return m.bytes();
     }},
    {"empty file", [](bool) { return Bytes(); }},
    {"header only",
     [](bool l) {
         Bytes b = single_strip_file(l, 4, 3, rgb_pixels(4, 3));
         // The header still holds the old directory offset, which now points past the end of the
         // eight bytes.
         b.resize(8);
         return b;
     }},
};

TEST_F(Tiff, RefusedFilesLeaveTheRecordEmpty)
{
    for (const Refusal &r : refusals) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (little ? " II" : " MM"));
            ScopedImage img;
            if (r.libtiff_reads) {
                // Takes the place of the refusal check for files libtiff can read, as one call
                // covers both the own reader and the fallback.
                EXPECT_TRUE(load_bytes(read_whole<read_tiff>, r.make(little), *img));
                EXPECT_EQ(img->valid, YES);
                continue;
            }
            EXPECT_EQ(load_bytes(read_whole<read_tiff>, r.make(little), *img), 0);
            // A refused load must leave no planes behind and must not mark the record as valid.
            EXPECT_EQ(img->allocated, 0);
            EXPECT_EQ(img->valid, 0);
        }
    }
    ScopedImage img;
    EXPECT_EQ(read_whole<read_tiff>(dir.file("absent.tif").c_str(), *img), 0);
}

TEST_F(Tiff, RefusalVariantsLoadOnceTheirFaultIsRemoved)
{
    // The refusals above are built on files that load: check the base file,
    // so that each refusal is down to the one thing it changes.
    for (bool little : {true, false}) {
        ScopedImage img;
        EXPECT_TRUE(load_bytes(read_whole<read_tiff>, single_strip_file(little, 4, 3, rgb_pixels(4, 3)), *img));
        TiffMaker m(little);
        uint32_t pixels = m.append(rgb_pixels(4, 3));
        uint32_t bits = m.append(m.shorts({8, 8, 8}));
        // Lists each tag that the hand-built refusals use or change, with an accepted value. The
        // entries are not in ascending order, as 255 stands behind 273, and the file must load all
        // the same.
        m.directory({m.long_tag(TAG_IMAGE_WIDTH, 4), m.long_tag(TAG_IMAGE_LENGTH, 3), m.offset_tag(TAG_BITS_PER_SAMPLE, SHORT, 3, bits),
                     m.long_tag(TAG_STRIP_OFFSETS, pixels), m.long_tag(TAG_SUBFILE_TYPE, 1), m.short_tag(TAG_PHOTOMETRIC, 2),
                     m.short_tag(TAG_PLANAR_CONFIGURATION, 1), m.short_tag(TAG_COMPRESSION, 1)});
        ScopedImage img2;
        EXPECT_TRUE(load_bytes(read_whole<read_tiff>, m.bytes(), *img2));
        EXPECT_EQ(interleaved(*img2), rgb_pixels(4, 3));
    }
}

// ---------------------------------------------------------------------------
// libtiff's test images.

TEST_F(Tiff, LibtiffImagesLoadOrAreRefusedSafely)
{
    REQUIRE_TESTSUITES();
    const std::string folder = testsuites_dir() + "/tiff";
    DIR *d = opendir(folder.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // The length test comes first because size() - 4 or size() - 5 would wrap for a shorter
        // name and substr would throw. Names of five or more characters suit both calls.
        if (n.size() > 4 && (n.substr(n.size() - 4) == ".tif" || n.substr(n.size() - 5) == ".tiff"))
            names.push_back(n);
    }
    closedir(d);
    // Guards against a folder that is empty or only partly there, with which the loop below would
    // pass without testing much.
    ASSERT_GE(names.size(), 20u);

    int loaded = 0;
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        ScopedImage img;
        const std::string path = folder + "/" + n;
        // Either outcome is allowed for a single file. A loaded picture must have a known type and
        // a real size, and a refused one must hold no planes.
        if (read_whole<read_tiff>(path.c_str(), *img)) {
            ++loaded;
            EXPECT_TRUE(img->type == IMG_RGB || img->type == IMG_GRAY || img->type == IMG_PAL);
            EXPECT_EQ(img->valid, YES);
            EXPECT_GT(img->width, 0);
            EXPECT_GT(img->height, 0);
        } else {
            EXPECT_EQ(img->allocated, 0);
        }
    }
    EXPECT_GE(loaded, 1);

    // Big-endian, uncompressed 8-bit RGB in strips of 17 rows.
    const PnmImage expected = read_pnm(read_file(folder + "/rgb-3c-8b.ppm"));
    ASSERT_TRUE(expected.ok);
    ASSERT_EQ(expected.width, 157);
    ASSERT_EQ(expected.height, 151);
    ScopedImage img;
    ASSERT_TRUE(read_whole<read_tiff>((folder + "/rgb-3c-8b.tiff").c_str(), *img));
    ASSERT_EQ(img->width, expected.width);
    ASSERT_EQ(img->height, expected.height);
    EXPECT_TRUE(interleaved(*img) == expected.rgb);
}

// Files the own reader refuses, read through libtiff: their type and
// opacity (their pixels are compared with Pillow's and ImageMagick's in
// tests/interop/realworld_tiff_test.cpp).
TEST_F(Tiff, LibtiffImagesTheOwnReaderRefusesLoadThroughLibtiff)
{
    REQUIRE_TESTSUITES();
    // Grey with an alpha channel is expected as IMG_RGB plus alpha, while grey without one stays
    // IMG_GRAY even from 1 or 16 bits per sample. A palette picture keeps its type at 1 bit as
    // well as at 8.
    const struct {
        const char *name;
        int type;
        bool alpha;
    } files[] = {
        {"rgb-3c-16b.tiff", IMG_RGB, false},        // 16 bits per sample
        {"minisblack-1c-16b.tiff", IMG_GRAY, false},
        {"minisblack-1c-8b.tiff", IMG_GRAY, false},
        {"miniswhite-1c-1b.tiff", IMG_GRAY, false},
        {"palette-1c-8b.tiff", IMG_PAL, false},
        {"palette-1c-1b.tiff", IMG_PAL, false},
        {"lzw-single-strip.tiff", IMG_GRAY, false},
        {"quad-lzw-compat.tiff", IMG_RGB, false},
        {"32bpp-None.tiff", IMG_RGB, true},         // associated alpha
        {"minisblack-2c-8b-alpha.tiff", IMG_RGB, true},
        {"quad-tile.jpg.tiff", IMG_RGB, false},     // JPEG in tiles
        {"ojpeg_single_strip_no_rowsperstrip.tiff", IMG_RGB, false},
        {"logluv-3c-16b.tiff", IMG_RGB, false},     // through the RGBA interface
        {"testfax4.tiff", IMG_GRAY, false},         // CCITT G4
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        ScopedImage img;
        ASSERT_TRUE(read_whole<read_tiff>((testsuites_dir() + "/tiff/" + f.name).c_str(), *img));
        EXPECT_EQ(img->valid, YES);
        EXPECT_EQ(img->type, f.type);
        // Opacity is judged by whether the record has an alpha plane, so an opaque file must leave
        // the pointer null.
        EXPECT_EQ(img->alpha != nullptr, f.alpha);
    }
}

} // namespace
