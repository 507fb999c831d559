// BMP reader and writers: exact bytes of written files, header handling of
// files from other programs, refusals, short files and progress output.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "build_bmp.h"
#include "formats/bmp.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The BMP reader's picture, loaded whole.
int load_bmp(const char *name, PlanarImage &img) { return read_whole(read_bmp, name, img); }

// Stored 8-bit rows: index 3 * x + row, padding 0xAB.
uint8_t test_index(int x, int row) { return uint8_t(3 * x + row); }

Bytes rows8(int width, int stored_rows)
{
    Bytes b;
    const int stride = (width + 3) / 4 * 4;
    for (int row = 0; row < stored_rows; ++row) {
        for (int x = 0; x < width; ++x)
            b.push_back(test_index(x, row));
        for (int p = width; p < stride; ++p)
            b.push_back(0xAB);
    }
    return b;
}

// A colour table of n entries: entry j is red j, green 255 - j, blue j / 2.
Bytes table_of(int n)
{
    Bytes b;
    for (int j = 0; j < n; ++j) {
        b.push_back(uint8_t(j / 2));
        b.push_back(uint8_t(255 - j));
        b.push_back(uint8_t(j));
        b.push_back(0x77); // reserved byte: never a colour
    }
    return b;
}

Colour table_colour(int j) { return {uint8_t(j), uint8_t(255 - j), uint8_t(j / 2)}; }

void expect_pal_rows(const PlanarImage &img, int width, int height, bool top_down, int entries)
{
    ASSERT_EQ(img.type, IMG_PAL);
    ASSERT_EQ(img.width, width);
    ASSERT_EQ(img.height, height);
    EXPECT_TRUE(img.valid);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(img.plane0[size_t(y) * width + x], test_index(x, top_down ? y : height - 1 - y))
                << "at " << x << "," << y;
    for (int j = 0; j < 256; ++j) {
        Colour want = j < entries ? table_colour(j) : Colour{0, 0, 0};
        Colour got{img.palette[3 * j], img.palette[3 * j + 1], img.palette[3 * j + 2]};
        ASSERT_EQ(got, want) << "palette entry " << j;
    }
}

// ---------------------------------------------------------------- writers

TEST(BmpWrite, OnePixelTrueColourIsFiftyEightBytes)
{
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 1, 1, IMG_RGB));
    img->plane0[0] = 10;
    img->plane1[0] = 20;
    img->plane2[0] = 30;
    img->valid = YES;
    TempDir dir;
    const std::string name = dir.file("one.bmp");
    ASSERT_TRUE(save_bmp24(name.c_str(), *img));

    const Bytes expected = {
        'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
        40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, // size, width, height, planes, bits
        0, 0, 0, 0, 4, 0, 0, 0,                           // compression, image size
        0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,               // 2835 pixels per metre twice
        0, 0, 0, 0, 0, 0, 0, 0,                           // colours used, important
        30, 20, 10, 0};                                   // blue, green, red, padding
    EXPECT_EQ(read_file(name), expected);
}

TEST(BmpWrite, TrueColourRowsArePaddedAndBottomUp)
{
    ScopedImage img;
    make_pattern(*img, 5, 2, IMG_RGB);
    TempDir dir;
    const std::string name = dir.file("five.bmp");
    ASSERT_TRUE(save_bmp24(name.c_str(), *img));
    const Bytes file = read_file(name);
    ASSERT_EQ(file.size(), 86u);
    EXPECT_EQ(get_u32(file, 2), 86u);
    EXPECT_EQ(get_u32(file, 10), 54u);
    EXPECT_EQ(get_u32(file, 34), 32u); // two strides of 16
    EXPECT_EQ(get_u32(file, 46), 0u);
    for (int stored = 0; stored < 2; ++stored) {
        const size_t row = 54 + 16 * size_t(stored);
        const int y = 1 - stored;
        for (int x = 0; x < 5; ++x) {
            Colour c = colour_at(*img, x, y);
            EXPECT_EQ(file[row + 3 * x], c.b);
            EXPECT_EQ(file[row + 3 * x + 1], c.g);
            EXPECT_EQ(file[row + 3 * x + 2], c.r);
        }
        EXPECT_EQ(file[row + 15], 0) << "padding of stored row " << stored;
    }
}

TEST(BmpWrite, GreyPictureGetsAGreyRampTable)
{
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 3, 2, IMG_GRAY));
    const uint8_t grey[6] = {1, 2, 3, 250, 251, 252};
    for (int i = 0; i < 6; ++i)
        img->plane0[i] = grey[i];
    img->valid = YES;
    TempDir dir;
    const std::string name = dir.file("grey.bmp");
    ASSERT_TRUE(save_bmp8(name.c_str(), *img));

    const Bytes file = read_file(name);
    ASSERT_EQ(file.size(), 1086u);
    EXPECT_EQ(get_u32(file, 2), 1086u);
    EXPECT_EQ(get_u32(file, 10), 1078u);
    EXPECT_EQ(get_u32(file, 14), 40u);
    EXPECT_EQ(file[28], 8);
    EXPECT_EQ(get_u32(file, 34), 8u);
    EXPECT_EQ(get_u32(file, 46), 256u);
    for (int k = 0; k < 256; ++k) {
        const size_t at = 54 + 4 * size_t(k);
        ASSERT_EQ(Bytes(file.begin() + at, file.begin() + at + 4),
                  (Bytes{uint8_t(k), uint8_t(k), uint8_t(k), 0}))
            << "entry " << k;
    }
    EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), (Bytes{250, 251, 252, 0, 1, 2, 3, 0}));

    ScopedImage back;
    ASSERT_TRUE(load_bmp(name.c_str(), *back));
    EXPECT_EQ(back->type, IMG_PAL);
    EXPECT_EQ(plane_bytes(*back, 0), plane_bytes(*img, 0));
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ((Colour{back->palette[3 * k], back->palette[3 * k + 1], back->palette[3 * k + 2]}),
                  (Colour{uint8_t(k), uint8_t(k), uint8_t(k)}));
}

TEST(BmpWrite, PaletteTableIsBlueGreenRedZero)
{
    ScopedImage img;
    make_pattern(*img, 2, 1, IMG_PAL, 3);
    TempDir dir;
    const std::string name = dir.file("pal.bmp");
    ASSERT_TRUE(save_bmp8(name.c_str(), *img));
    const Bytes file = read_file(name);
    ASSERT_EQ(file.size(), 1078u + 4u);
    for (int k = 0; k < 256; ++k) {
        const size_t at = 54 + 4 * size_t(k);
        ASSERT_EQ(file[at], img->palette[3 * k + 2]);
        ASSERT_EQ(file[at + 1], img->palette[3 * k + 1]);
        ASSERT_EQ(file[at + 2], img->palette[3 * k]);
        ASSERT_EQ(file[at + 3], 0);
    }
    EXPECT_EQ(Bytes(file.begin() + 1078, file.end()),
              (Bytes{img->plane0[0], img->plane0[1], 0, 0}));
}

// Every padding length (0 to 3 bytes) in both depths comes back unchanged.
TEST(BmpWrite, RoundTripsEveryPadding)
{
    TempDir dir;
    for (int width = 1; width <= 8; ++width) {
        for (int type : {IMG_RGB, IMG_PAL}) {
            SCOPED_TRACE("width " + std::to_string(width) + (type == IMG_RGB ? " rgb" : " pal"));
            ScopedImage img;
            make_pattern(*img, width, 3, type, unsigned(width));
            const std::string name = dir.file("rt.bmp");
            ASSERT_TRUE(type == IMG_RGB ? save_bmp24(name.c_str(), *img) : save_bmp8(name.c_str(), *img));
            const int stride = type == IMG_RGB ? (3 * width + 3) / 4 * 4 : (width + 3) / 4 * 4;
            EXPECT_EQ(read_file(name).size(), size_t((type == IMG_RGB ? 54 : 1078) + 3 * stride));
            ScopedImage back;
            ASSERT_TRUE(load_bmp(name.c_str(), *back));
            ASSERT_EQ(back->type, type);
            ASSERT_EQ(back->width, width);
            ASSERT_EQ(back->height, 3);
            for (int p = 0; p < (type == IMG_RGB ? 3 : 1); ++p)
                EXPECT_EQ(plane_bytes(*back, p), plane_bytes(*img, p)) << "plane " << p;
            if (type == IMG_PAL) {
                EXPECT_EQ(Bytes(back->palette, back->palette + 768), Bytes(img->palette, img->palette + 768));
            }
        }
    }
}

TEST(BmpWrite, RefusesWhatItCannotWrite)
{
    TempDir dir;
    const std::string name = dir.file("no.bmp");
    ScopedImage rgb;
    make_pattern(*rgb, 4, 4, IMG_RGB);
    rgb->valid = 0;
    EXPECT_EQ(save_bmp24(name.c_str(), *rgb), 0);
    EXPECT_FALSE(file_exists(name));

    ScopedImage grey;
    make_pattern(*grey, 4, 4, IMG_GRAY);
    grey->valid = 0;
    EXPECT_EQ(save_bmp8(name.c_str(), *grey), 0);
    EXPECT_FALSE(file_exists(name));

    // A one-plane record has no green or blue plane to write.
    grey->valid = YES;
    EXPECT_EQ(save_bmp24(name.c_str(), *grey), 0);
    EXPECT_FALSE(file_exists(name));
    // Nor does a true-colour record have a table to write.
    rgb->valid = YES;
    EXPECT_EQ(save_bmp8(name.c_str(), *rgb), 0);
    EXPECT_FALSE(file_exists(name));

    EXPECT_EQ(save_bmp24(dir.file("missing/folder.bmp").c_str(), *rgb), 0);
}

TEST(BmpWrite, ReportsAFailedWrite)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    ScopedImage rgb;
    make_pattern(*rgb, 64, 64, IMG_RGB);
    EXPECT_EQ(save_bmp24("/dev/full", *rgb), 0);
    ScopedImage pal;
    make_pattern(*pal, 64, 64, IMG_PAL);
    EXPECT_EQ(save_bmp8("/dev/full", *pal), 0);
}

// ---------------------------------------------------------------- reader

BmpFile file24(int width, int height)
{
    BmpFile f;
    f.width = width;
    f.height = height;
    f.rows = test_rows_bgr(width, height < 0 ? -height : height, 4);
    return f;
}

// An 8-bit file with a table of `entries` colours, colours used saying so.
BmpFile file8(int width, int height, int entries)
{
    BmpFile f;
    f.bits = 8;
    f.width = width;
    f.height = height;
    f.colours_used = uint32_t(entries);
    f.table = table_of(entries);
    f.rows = rows8(width, height < 0 ? -height : height);
    return f;
}

struct Layout {
    std::string what;
    BmpFile file;
    int64_t offset_built = -1; // when set, the offset field the built file must have
};

std::string direction(int32_t height) { return height < 0 ? " top-down" : " bottom-up"; }

// Files of the layouts other programs write: each loads with its rows in
// place and, at 8 bits, its table (colours used 0 meaning 256 entries).
std::vector<Layout> layouts()
{
    std::vector<Layout> c;
    for (int height : {3, -3})
        c.push_back({"24 bits" + direction(height), file24(5, height)});
    c.push_back({"two-colour table followed by the rows", file8(6, 2, 2)});
    {
        BmpFile f = file8(7, -4, 256);
        f.colours_used = 0;
        c.push_back({"colours used 0 means a full table", f});
    }
    {
        // A 24-bit file may carry a table it does not need, even a long one.
        BmpFile f = file24(3, 2);
        f.colours_used = 300;
        f.table = table_of(300);
        c.push_back({"true colour ignores colours used", f});
    }
    // Headers of 108 and 124 bytes (V4, V5; ImageMagick's default is 124 with
    // the pixels at 138) and the 64-byte OS/2 2.x header.
    for (uint32_t header_size : {64u, 108u, 124u}) {
        for (int height : {5, -5}) {
            const std::string what = "header " + std::to_string(header_size) + direction(height);
            BmpFile f24 = file24(37, height);
            f24.header_size = header_size;
            c.push_back({what + ", 24 bits", f24, header_size == 124 ? 138 : -1});
            BmpFile f8 = file8(37, height, 100);
            f8.header_size = header_size;
            c.push_back({what + ", 8 bits", f8});
        }
    }
    // Rows that start at the offset field, past a gap after the headers.
    const Bytes gap(13, 0x5A);
    {
        BmpFile f = file24(4, 3);
        f.gap = gap;
        c.push_back({"offset past a gap, 24 bits", f});
        BmpFile f8 = file8(5, -3, 12);
        f8.gap = gap;
        c.push_back({"offset past a gap, 8 bits", f8});
    }
    // An offset that points back into the headers or the table cannot be
    // where the rows are: they are then taken to follow the table directly.
    for (int64_t offset : {0, 10, 54, 54 + 4 * 7}) {
        BmpFile f = file8(3, 2, 8);
        f.offset = offset;
        c.push_back({"offset " + std::to_string(offset) + " inside the headers, 8 bits", f});
    }
    {
        BmpFile f = file24(3, 2);
        f.offset = 20;
        c.push_back({"offset 20 inside the headers, 24 bits", f});
    }
    return c;
}

TEST(BmpRead, LayoutsOfOtherWriters)
{
    for (const Layout &c : layouts()) {
        SCOPED_TRACE(c.what);
        const Bytes file = bmp_bytes(c.file);
        if (c.offset_built >= 0) {
            ASSERT_EQ(get_u32(file, 10), uint32_t(c.offset_built));
        }
        const int height = c.file.height < 0 ? -c.file.height : c.file.height;
        const bool top_down = c.file.height < 0;
        ScopedImage img;
        ASSERT_TRUE(load_bytes(load_bmp, file, *img));
        if (c.file.bits == 24)
            expect_test_rows(*img, c.file.width, height, top_down);
        else
            expect_pal_rows(*img, c.file.width, height, top_down,
                            c.file.colours_used ? int(c.file.colours_used) : 256);
    }
}

TEST(BmpRead, ShortFileLeavesMissingRowsBlack)
{
    // 24 bits, 4 x 4 (stride 12), bottom-up: two whole stored rows and the
    // first pixel and a half of the third; picture rows 3 and 2 are there,
    // row 1 has one pixel, row 0 none.
    BmpFile f;
    f.width = 4;
    f.height = 4;
    f.rows = test_rows_bgr(4, 4, 4);
    Bytes file = bmp_bytes(f);
    file.resize(54 + 2 * 12 + 4);
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_bmp, file, *img));
    ASSERT_EQ(img->height, 4);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(colour_at(*img, x, 3), test_colour(x, 0));
        EXPECT_EQ(colour_at(*img, x, 2), test_colour(x, 1));
        EXPECT_EQ(colour_at(*img, x, 0), (Colour{0, 0, 0}));
    }
    EXPECT_EQ(colour_at(*img, 0, 1), test_colour(0, 2));
    // The second pixel of that row has only its blue byte in the file.
    EXPECT_EQ(colour_at(*img, 1, 1), (Colour{0, 0, test_colour(1, 2).b}));
    EXPECT_EQ(colour_at(*img, 2, 1), (Colour{0, 0, 0}));

    // 8 bits, top-down, stride 4: the file ends two bytes into the second
    // stored row, so its last pixel and the whole bottom row read as index 0.
    BmpFile f8;
    f8.bits = 8;
    f8.width = 3;
    f8.height = -3;
    f8.colours_used = 4;
    f8.table = table_of(4);
    f8.rows = rows8(3, 3);
    Bytes file8 = bmp_bytes(f8);
    file8.resize(file8.size() - 6);
    ScopedImage pal;
    ASSERT_TRUE(load_bytes(load_bmp, file8, *pal));
    EXPECT_EQ(plane_bytes(*pal, 0), (Bytes{0, 3, 6, 1, 4, 0, 0, 0, 0}));
}

TEST(BmpRead, ShortColourTableLeavesEntriesBlack)
{
    // The file ends after two and a half entries of a ten-entry table.
    BmpFile f;
    f.bits = 8;
    f.width = 2;
    f.height = 2;
    f.colours_used = 10;
    f.table = table_of(10);
    Bytes file = bmp_bytes(f);
    file.resize(54 + 10);
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_bmp, file, *img));
    EXPECT_EQ(img->type, IMG_PAL);
    EXPECT_EQ(plane_bytes(*img, 0), Bytes(4, 0));
    for (int j = 0; j < 256; ++j) {
        Colour want = j < 2 ? table_colour(j) : Colour{0, 0, 0};
        ASSERT_EQ((Colour{img->palette[3 * j], img->palette[3 * j + 1], img->palette[3 * j + 2]}), want)
            << "entry " << j;
    }
}

// alloc_image keeps the buffers of a record that already has the size and
// type asked for, old pixels and palette included: what a short file lacks
// must still come out black.
TEST(BmpRead, ShortFileIntoAReusedRecordIsBlackWhereTheFileEnds)
{
    // 24 bits, 3 x 3 (stride 12), bottom-up: one whole stored row.
    BmpFile f;
    f.width = 3;
    f.height = 3;
    f.rows = test_rows_bgr(3, 1, 4);
    ScopedImage img;
    make_pattern(*img, 3, 3, IMG_RGB, 7);
    ASSERT_TRUE(load_bytes(load_bmp, bmp_bytes(f), *img));
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(colour_at(*img, x, 2), test_colour(x, 0));
        EXPECT_EQ(colour_at(*img, x, 1), (Colour{0, 0, 0})) << x;
        EXPECT_EQ(colour_at(*img, x, 0), (Colour{0, 0, 0})) << x;
    }

    // 8 bits, top-down, two table entries, the file ending in the second
    // stored row: its last two pixels and the third row are index 0, and
    // entries 2 to 255 are black.
    BmpFile f8;
    f8.bits = 8;
    f8.width = 3;
    f8.height = -3;
    f8.colours_used = 2;
    f8.table = table_of(2);
    f8.rows = rows8(3, 3);
    Bytes file8 = bmp_bytes(f8);
    file8.resize(file8.size() - 4 - 2);
    ScopedImage pal;
    make_pattern(*pal, 3, 3, IMG_PAL, 7);
    memset(pal->palette, 0x55, 768);
    memset(pal->plane0, 0x66, 9);
    ASSERT_TRUE(load_bytes(load_bmp, file8, *pal));
    EXPECT_EQ(plane_bytes(*pal, 0), (Bytes{0, 3, 6, 1, 4, 0, 0, 0, 0}));
    for (int j = 0; j < 256; ++j) {
        Colour want = j < 2 ? table_colour(j) : Colour{0, 0, 0};
        ASSERT_EQ((Colour{pal->palette[3 * j], pal->palette[3 * j + 1], pal->palette[3 * j + 2]}), want)
            << "entry " << j;
    }
}

struct Refusal {
    const char *what;
    BmpFile file;
};

BmpFile with(void (*change)(BmpFile &))
{
    BmpFile f;
    f.width = 2;
    f.height = 2;
    f.rows = test_rows_bgr(2, 2, 4);
    change(f);
    return f;
}

// A size field below 40 over the 40 bytes of fields, with the offset and
// the file size counted from the size field.
void short_header(BmpFile &f, uint32_t size)
{
    f.header_size = size;
    f.stored_header = 40;
    f.offset = 14 + size;
    f.file_size = 14 + size + int64_t(f.rows.size());
}

TEST(BmpRead, Refusals)
{
    const std::vector<Refusal> cases = {
        {"bad signature", with([](BmpFile &f) { f.signature = 0x4142; })},
        {"64 bits", with([](BmpFile &f) { f.bits = 64; })},
        {"0 bits", with([](BmpFile &f) { f.bits = 0; })},
        {"RLE8 at 24 bits", with([](BmpFile &f) { f.compression = 1; })},
        {"RLE4 at 8 bits", with([](BmpFile &f) { f.bits = 8; f.compression = 2; f.table = table_of(256); })},
        {"JPEG inside", with([](BmpFile &f) { f.compression = 4; })},
        {"PNG inside", with([](BmpFile &f) { f.compression = 5; })},
        {"bit fields at 8 bits", with([](BmpFile &f) { f.bits = 8; f.compression = 3; f.table = table_of(256); })},
        {"bit fields after a 41-byte header", with([](BmpFile &f) { f.header_size = 41; f.compression = 3; })},
        {"OS/2 2.x Huffman", with([](BmpFile &f) { f.header_size = 64; f.bits = 1; f.compression = 3; })},
        {"OS/2 2.x 24-bit RLE", with([](BmpFile &f) { f.header_size = 64; f.compression = 4; })},
        {"colours used 300", with([](BmpFile &f) { f.bits = 8; f.colours_used = 300; f.table = table_of(300); })},
        {"colours used 257", with([](BmpFile &f) { f.bits = 8; f.colours_used = 257; f.table = table_of(257); })},
        {"colours used 2^32-1", with([](BmpFile &f) { f.bits = 8; f.colours_used = 0xFFFFFFFFu; })},
        {"header of 39 bytes", with([](BmpFile &f) { short_header(f, 39); })},
        {"header of 13 bytes", with([](BmpFile &f) { short_header(f, 13); })},
        {"header of 0 bytes", with([](BmpFile &f) { short_header(f, 0); })},
        {"width 0", with([](BmpFile &f) { f.width = 0; })},
        {"width -2", with([](BmpFile &f) { f.width = -2; })},
        {"height 0", with([](BmpFile &f) { f.height = 0; })},
        {"height INT_MIN", with([](BmpFile &f) { f.height = INT32_MIN; })},
        {"65536 x 65536", with([](BmpFile &f) { f.width = 65536; f.height = 65536; })},
        {"2^31-1 x -(2^31-1)", with([](BmpFile &f) { f.width = INT32_MAX; f.height = -INT32_MAX; })},
        {"above the pixel limit", with([](BmpFile &f) { f.width = 1 << 15; f.height = (1 << 13) + 1; })},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        // A refusal leaves the record exactly as it was.
        ScopedImage img;
        make_pattern(*img, 3, 3, IMG_GRAY, 9);
        const Bytes before = plane_bytes(*img, 0);
        EXPECT_EQ(load_bytes(load_bmp, bmp_bytes(c.file), *img), 0);
        EXPECT_TRUE(img->valid);
        EXPECT_EQ(img->type, IMG_GRAY);
        EXPECT_EQ(img->width, 3);
        EXPECT_EQ(plane_bytes(*img, 0), before);
    }
    ScopedImage img;
    EXPECT_EQ(load_bmp("/nonexistent/file.bmp", *img), 0);
    EXPECT_EQ(load_bytes(load_bmp, Bytes{'B', 'M'}, *img), 0);
    EXPECT_EQ(load_bytes(load_bmp, Bytes{}, *img), 0);
}

// ---------------------------------------------------------------- progress

TEST(BmpProgress, ReaderAndWritersCountRows)
{
    TempDir dir;
    const std::string name = dir.file("p.bmp");
    const std::vector<int> four_rows = {0, 25, 50, 75, 0};

    ScopedImage rgb;
    make_pattern(*rgb, 3, 4, IMG_RGB);
    capture_progress();
    ASSERT_TRUE(save_bmp24(name.c_str(), *rgb));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), four_rows);

    ScopedImage back;
    capture_progress();
    ASSERT_TRUE(load_bmp(name.c_str(), *back));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), four_rows);

    ScopedImage grey;
    make_pattern(*grey, 3, 4, IMG_GRAY);
    capture_progress();
    ASSERT_TRUE(save_bmp8(name.c_str(), *grey));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), four_rows);

    capture_progress();
    ASSERT_TRUE(load_bmp(name.c_str(), *back));
    EXPECT_EQ(progress_values(testing::internal::GetCapturedStdout()), four_rows);

    // A refused file shows no progress at all.
    write_file(name, bmp_bytes(with([](BmpFile &f) { f.bits = 64; })));
    capture_progress();
    EXPECT_EQ(load_bmp(name.c_str(), *back), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
