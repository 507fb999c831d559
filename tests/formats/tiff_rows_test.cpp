// What the TIFF readers hand a sink: the rows top first as stored, each
// once, the rows a sink does not want left out with the statuses unchanged,
// rows the file lacks as zero rows where a later row follows and not at all
// after the last, and the Orientation tag in the format rather than applied.

#include "formats/tiff.h"

#include <string>
#include <vector>

#include "build_tiff.h"
#include "kept_picture.h"
#include "test_support.h"

namespace {

constexpr uint16_t TAG_IMAGE_WIDTH = 256;
constexpr uint16_t TAG_IMAGE_LENGTH = 257;
constexpr uint16_t TAG_BITS_PER_SAMPLE = 258;
constexpr uint16_t TAG_COMPRESSION = 259;
constexpr uint16_t TAG_PHOTOMETRIC = 262;
constexpr uint16_t TAG_STRIP_OFFSETS = 273;
constexpr uint16_t TAG_ORIENTATION = 274;
constexpr uint16_t TAG_SAMPLES_PER_PIXEL = 277;
constexpr uint16_t TAG_ROWS_PER_STRIP = 278;

constexpr int W = 3;

// Row y of the test pictures: every byte tells its row, column and sample.
Bytes row_bytes(int y)
{
    Bytes out;
    for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
            out.push_back(uint8_t(1 + y * 16 + x * 4 + c));
    return out;
}

// An uncompressed RGB file of `h` rows in strips of `rows` rows, the strips
// `outside` pointing past the file's end, the last strip's bytes
// cut short at the file's end, with an optional Orientation tag.
struct StripCase {
    int h;
    int rows;
    int outside;              // a strip whose offset lies past the end of the file, -1 for none
    size_t cut_from_end;      // bytes taken off the last strip's end (it comes last)
    int orientation;          // 0: no tag
};

Bytes strip_file(const StripCase &c)
{
    TiffMaker m(true);
    const uint32_t bits = m.append(m.shorts({8, 8, 8}));
    const int strips = (c.h + c.rows - 1) / c.rows;
    const size_t tags = c.orientation ? 9 : 8;
    // The table, then the directory, then the strips in order: the last
    // strip's bytes end the file.
    const uint32_t table_at = uint32_t(m.bytes().size());
    const uint32_t dir_at = table_at + (strips > 1 ? 4 * uint32_t(strips) : 0);
    uint32_t next = dir_at + 2 + 12 * uint32_t(tags) + 4;
    std::vector<uint32_t> offsets;
    Bytes pixels;
    for (int s = 0; s < strips; ++s) {
        const bool out = s == c.outside;
        offsets.push_back(out ? 0x7FFFFFF0u : next);
        for (int y = s * c.rows; !out && y < std::min(c.h, (s + 1) * c.rows); ++y) {
            const Bytes r = row_bytes(y);
            pixels.insert(pixels.end(), r.begin(), r.end());
            next += uint32_t(r.size());
        }
    }
    TiffTag strip_offsets = m.long_tag(TAG_STRIP_OFFSETS, offsets[0]);
    if (strips > 1)
        strip_offsets = m.offset_tag(TAG_STRIP_OFFSETS, TIFF_FIELD_LONG, uint32_t(strips), m.append(m.long_table(offsets)));
    std::vector<TiffTag> entries = {m.long_tag(TAG_IMAGE_WIDTH, W),
                                    m.long_tag(TAG_IMAGE_LENGTH, uint32_t(c.h)),
                                    m.offset_tag(TAG_BITS_PER_SAMPLE, TIFF_FIELD_SHORT, 3, bits),
                                    m.short_tag(TAG_COMPRESSION, 1),
                                    m.short_tag(TAG_PHOTOMETRIC, 2),
                                    strip_offsets};
    if (c.orientation)
        entries.push_back(m.short_tag(TAG_ORIENTATION, uint32_t(c.orientation)));
    entries.push_back(m.short_tag(TAG_SAMPLES_PER_PIXEL, 3));
    entries.push_back(m.long_tag(TAG_ROWS_PER_STRIP, uint32_t(c.rows)));
    EXPECT_EQ(m.directory(entries), dir_at);
    m.append(pixels);
    Bytes file = m.bytes();
    EXPECT_EQ(file.size(), next);
    file.resize(file.size() - c.cut_from_end);
    return file;
}

struct Handed {
    int y;
    bool blank;
};

// What a KeptPicture got: which rows, blank or not, and their bytes checked
// against the rows of the file (a row cut short ends in zeros).
std::vector<Handed> handed(const KeptPicture &kept)
{
    std::vector<Handed> out;
    for (const KeptRow &r : kept.rows)
        out.push_back({r.y, r.blank});
    return out;
}

std::string describe(const std::vector<Handed> &rows)
{
    std::string s;
    for (const Handed &h : rows)
        s += std::to_string(h.y) + (h.blank ? "b " : " ");
    return s;
}

class TiffRows : public testing::Test {
protected:
    // Reads the file into a KeptPicture that wants no row below skip_below;
    // the statuses shown go to `statuses`.
    int read(const Bytes &file, KeptPicture &kept, std::vector<int> &statuses, const char *name = "in.tif")
    {
        const std::string path = dir.file(name);
        write_file(path, file);
        capture_progress();
        const int loaded = read_tiff(path.c_str(), kept, 0, 0);
        statuses = progress_values(testing::internal::GetCapturedStdout());
        return loaded;
    }
    TempDir dir;
};

// The program's own reader: the rows handed over for each layout and each
// first row wanted, and the statuses, which never depend on what is wanted.
TEST_F(TiffRows, OwnReaderHandsTheRowsTheFileHoldsAndTheSinkWants)
{
    const struct {
        const char *name;
        StripCase file;
        int skip_below;
        std::string rows; // as describe() writes them
    } cases[] = {
        {"one strip", {4, 4, -1, 0, 0}, 0, "0 1 2 3 "},
        {"one strip, rows below 2 not wanted", {4, 4, -1, 0, 0}, 2, "2 3 "},
        {"strips of 2, the middle one outside the file: zero rows", {6, 2, 1, 0, 0}, 0, "0 1 2b 3b 4 5 "},
        {"the middle strip outside, not wanted", {6, 2, 1, 0, 0}, 4, "4 5 "},
        {"the last strip outside: no rows after the last held", {6, 2, 2, 0, 0}, 0, "0 1 2 3 "},
        {"the last strip cut inside its last row: the rest zeros", {6, 3, -1, 5, 0}, 0, "0 1 2 3 4 5 "},
        {"the last strip cut at a row's end", {6, 3, -1, 9, 0}, 0, "0 1 2 3 4 "},
        {"cut, rows below 5 not wanted", {6, 3, -1, 9, 0}, 5, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = strip_file(c.file);
        KeptPicture all, some;
        some.skip_below = c.skip_below;
        std::vector<int> all_statuses, some_statuses;
        ASSERT_TRUE(read(file, all, all_statuses));
        ASSERT_TRUE(read(file, some, some_statuses));
        EXPECT_EQ(describe(handed(some)), c.rows);
        EXPECT_EQ(some_statuses, all_statuses);
        EXPECT_EQ(some.begins, 1);
        EXPECT_EQ(some.ends, 1);
        EXPECT_EQ(some.format.width, W);
        EXPECT_EQ(some.format.height, c.file.h);
        for (const KeptRow &r : some.rows) {
            if (r.blank)
                continue;
            Bytes want = row_bytes(r.y);
            // The row cut short: what the file holds, then zeros.
            if (c.file.cut_from_end % 9 && r.y == c.file.h - 1)
                std::fill(want.end() - std::ptrdiff_t(c.file.cut_from_end % 9), want.end(), 0);
            EXPECT_EQ(r.pixels, want) << "row " << r.y;
        }
    }
}

// The statuses of a skipped run are those of reading it row by row: every
// percentage the rows pass, once, for a picture of fewer rows than 100 and
// of more.
TEST_F(TiffRows, StatusesOfRowsNotWantedAreThoseOfRowsRead)
{
    for (int h : {7, 150, 301}) {
        SCOPED_TRACE(h);
        const Bytes file = strip_file({h, 10, -1, 0, 0});
        KeptPicture all, none;
        none.skip_below = h;
        std::vector<int> read_all, read_none;
        ASSERT_TRUE(read(file, all, read_all));
        ASSERT_TRUE(read(file, none, read_none));
        EXPECT_EQ(int(all.rows.size()), h);
        EXPECT_TRUE(none.rows.empty());
        std::vector<int> expected;
        for (int y = 0; y < h; ++y)
            if (expected.empty() || expected.back() != y * 100 / h)
                expected.push_back(y * 100 / h);
        expected.push_back(0);
        EXPECT_EQ(read_all, expected);
        EXPECT_EQ(read_none, expected);
    }
}

// The Orientation tag goes into the format; the rows come as stored.
TEST_F(TiffRows, OrientationIsInTheFormatNotApplied)
{
    for (int orientation : {0, 1, 3, 6, 8}) {
        SCOPED_TRACE(orientation);
        KeptPicture kept;
        std::vector<int> statuses;
        ASSERT_TRUE(read(strip_file({5, 2, -1, 0, orientation}), kept, statuses));
        EXPECT_EQ(kept.format.orientation, orientation);
        EXPECT_EQ(kept.format.width, W);
        EXPECT_EQ(kept.format.height, 5);
        ASSERT_EQ(kept.rows.size(), 5u);
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(kept.rows[size_t(y)].pixels, row_bytes(y));
    }
}

// libtiff's files, made by tiffcp from the program's own: strips a row at a
// time, tiles a row of tiles at a time, planes stored apart decoded whole;
// each hands every row once, top first, skips what is not wanted with the
// same statuses, and carries the Orientation tag (set by tiffset) in the
// format.
TEST_F(TiffRows, LibtiffLayoutsHandTheRowsTopFirst)
{
    REQUIRE_TOOL("tiffcp");
    REQUIRE_TOOL("tiffset");
    constexpr int H = 37;
    const std::string plain = dir.file("plain.tif");
    {
        Bytes rgb;
        for (int y = 0; y < H; ++y) {
            const Bytes r = row_bytes(y);
            rgb.insert(rgb.end(), r.begin(), r.end());
        }
        ScopedImage img;
        picture_from_samples(*img, W, H, 3, rgb);
        ASSERT_TRUE(save_tiff(plain.c_str(), *img));
    }
    const struct {
        const char *name;
        const char *options;
    } cases[] = {
        {"LZW, 5 rows per strip", "-c lzw -r 5"},
        {"Deflate, one strip", "-c zip -r 64"},
        {"tiles of 16 x 16", "-t -w 16 -l 16"},
        {"LZW tiles of 16 x 32", "-t -w 16 -l 32 -c lzw"},
        {"planes apart", "-p separate -r 4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("variant.tif");
        ASSERT_TRUE(shell_ok("tiffcp " + std::string(c.options) + " " + shell_quote(plain) + " " + shell_quote(out)));
        ASSERT_TRUE(shell_ok("tiffset -s 274 6 " + shell_quote(out)));
        const Bytes file = read_file(out);
        for (int skip : {0, 20}) {
            SCOPED_TRACE(skip);
            KeptPicture all, some;
            some.skip_below = skip;
            std::vector<int> all_statuses, some_statuses;
            ASSERT_TRUE(read(file, all, all_statuses));
            ASSERT_TRUE(read(file, some, some_statuses));
            EXPECT_EQ(some_statuses, all_statuses);
            EXPECT_EQ(some.format.orientation, 6);
            EXPECT_EQ(some.format.type, IMG_RGB);
            ASSERT_EQ(int(some.rows.size()), H - skip);
            for (size_t i = 0; i < some.rows.size(); ++i) {
                const KeptRow &r = some.rows[i];
                EXPECT_EQ(r.y, skip + int(i));
                EXPECT_EQ(r.layout, ROW_RGB);
                EXPECT_EQ(r.pixels, row_bytes(r.y)) << "row " << r.y;
            }
        }
    }
}

// The values of entry `tag` of the first directory of a little-endian file
// (SHORT or LONG values, in the field or at its offset), and where each
// value lies.
std::vector<size_t> value_places(const Bytes &file, uint16_t tag)
{
    const auto u16 = [&](size_t at) { return uint32_t(file[at] | file[at + 1] << 8); };
    const uint32_t dir = get_u32(file, 4);
    std::vector<size_t> places;
    for (uint32_t i = 0, n = u16(dir); i < n; ++i) {
        const size_t e = dir + 2 + 12 * i;
        if (u16(e) != tag)
            continue;
        const uint32_t count = get_u32(file, e + 4);
        const size_t size = u16(e + 2) == TIFF_FIELD_SHORT ? 2 : 4;
        const size_t first = count * size <= 4 ? e + 8 : get_u32(file, e + 8);
        for (uint32_t k = 0; k < count; ++k)
            places.push_back(first + k * size);
    }
    return places;
}

// A strip of libtiff's that cannot be read (its offset past the file's end)
// leaves its rows out: they go over as zero rows before the next strip's, as
// far as the sink wants them, without statuses.
TEST_F(TiffRows, LibtiffStripThatCannotBeReadGoesOverAsZeroRows)
{
    REQUIRE_TOOL("tiffcp");
    constexpr int H = 37;
    const std::string plain = dir.file("plain.tif");
    {
        Bytes rgb;
        for (int y = 0; y < H; ++y) {
            const Bytes r = row_bytes(y);
            rgb.insert(rgb.end(), r.begin(), r.end());
        }
        ScopedImage img;
        picture_from_samples(*img, W, H, 3, rgb);
        ASSERT_TRUE(save_tiff(plain.c_str(), *img));
    }
    const std::string lzw = dir.file("lzw.tif");
    ASSERT_TRUE(shell_ok("tiffcp -c lzw -r 4 " + shell_quote(plain) + " " + shell_quote(lzw)));
    Bytes file = read_file(lzw);
    ASSERT_EQ(file[0], 'I');
    const std::vector<size_t> offsets = value_places(file, TAG_STRIP_OFFSETS);
    ASSERT_EQ(offsets.size(), 10u);
    // Strip 2 (rows 8 to 11) moved past the end; a 4-byte offset.
    ASSERT_EQ(get_u32(file, 0) & 0xFFFF, 0x4949u);
    const uint32_t past = 0x7FFFFFF0u;
    for (int k = 0; k < 4; ++k)
        file[offsets[2] + size_t(k)] = uint8_t(past >> (8 * k));
    const struct {
        int skip_below;
        std::string rows;
    } cases[] = {
        {0, "0 1 2 3 4 5 6 7 8b 9b 10b 11b 12 "},
        {10, "10b 11b 12 "},
        {12, "12 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.skip_below);
        KeptPicture kept;
        kept.skip_below = c.skip_below;
        std::vector<int> statuses;
        ASSERT_TRUE(read(file, kept, statuses));
        std::vector<Handed> rows = handed(kept);
        ASSERT_EQ(int(rows.size()), H - c.skip_below);
        rows.resize(rows.size() - size_t(H - 13)); // rows 13 on: checked below
        EXPECT_EQ(describe(rows), c.rows);
        for (const KeptRow &r : kept.rows) {
            if (!r.blank) {
                EXPECT_EQ(r.pixels, row_bytes(r.y)) << "row " << r.y;
            }
        }
        // Rows 8 to 11 have no status: 100 * 8 / 37 = 21 is followed by 32.
        std::vector<int> expected;
        for (int y = 0; y < H; ++y)
            if ((y < 8 || y > 11) && (expected.empty() || expected.back() != y * 100 / H))
                expected.push_back(y * 100 / H);
        expected.push_back(0);
        EXPECT_EQ(statuses, expected);
    }
}

} // namespace
