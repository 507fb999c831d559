// Netpbm files read and written by the program: every variant of the reader
// in one table (plain and raw PBM, PGM, PPM, PAM of each tuple type, the
// maxvals that scale), the headers it refuses, short files, streaming rows,
// and the writers' headers and round trips.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/reason.h"
#include "formats/formats.h"
#include "formats/pnm.h"
#include "kept_picture.h"
#include "test_support.h"

namespace {

// A literal passed here ends at its first NUL, so binary samples, zero bytes above all, are
// appended as Bytes{...} and only headers and plain rasters are written as text.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The left side is taken by value and extended, so the operands stay unchanged. This lets a header
// shared by several cases be joined to different rasters, and lets sums be chained as header +
// raster + more text.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One file and the picture a load of it must give. The test walks through these fields in order,
// so type and size are settled before the pixels are compared.
struct Variant {
    const char *what;
    Bytes file;
    int type;
    int width, height;
    // Three bytes a pixel, row after row, for grey pictures too: the samples 7 and 200 are listed
    // as 7, 7, 7, 200, 200, 200. Where there is alpha the colours are premultiplied: 200 at alpha
    // 128 is listed as 100.
    Bytes rgb;   // every pixel's colour as the picture shows it
    // One byte a pixel. Empty means that the loaded picture must have no alpha plane, not that it
    // has one filled with 255.
    Bytes alpha; // empty: opaque
};

// Two-by-one pictures unless said otherwise.
const std::vector<Variant> &variants()
{
    // Built on the first call and kept, so references into it stay valid. Samples scale with
    // rounding: 7 of 15 gives 119, and 50 of 100 gives (50 * 255 + 50) / 100 = 128. Maxval 65535
    // takes the high byte instead: 0x12FF must give 0x12 (18), where rounding would give 19. Raw
    // PBM rows start on a byte: nine pixels take two bytes, and the ninth is the top bit of the
    // second.
    static const std::vector<Variant> cases = {
        {"plain PBM: 1 is black", text("P1\n3 1\n1 0 1\n"), IMG_GRAY, 3, 1, {0, 0, 0, 255, 255, 255, 0, 0, 0}, {}},
        {"plain PBM digits without spaces, comments", text("P1 # c\n# more\n3 2 101\n0#x\n10"), IMG_GRAY, 3, 2,
         {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}, {}},
        {"raw PBM, row padded to a byte", text("P4\n9 1\n") + Bytes{0x80, 0x80}, IMG_GRAY, 9, 1,
         {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
          255, 255, 0, 0, 0},
         {}},
        {"plain PGM maxval 255", text("P2\n2 1\n255\n7 200\n"), IMG_GRAY, 2, 1, {7, 7, 7, 200, 200, 200}, {}},
        {"plain PGM maxval 15 scales", text("P2 2 1 15 15 7"), IMG_GRAY, 2, 1, {255, 255, 255, 119, 119, 119}, {}},
        {"plain PGM value above maxval counts as maxval", text("P2 2 1 15 16 99999999999"), IMG_GRAY, 2, 1,
         {255, 255, 255, 255, 255, 255}, {}},
        {"raw PGM maxval 255", text("P5\n2 1\n255\n") + Bytes{0, 128}, IMG_GRAY, 2, 1, {0, 0, 0, 128, 128, 128}, {}},
        {"raw PGM maxval 1000: (v * 255 + 500) / 1000", text("P5 2 1 1000\n") + Bytes{0x01, 0xF4, 0x03, 0xE7},
         IMG_GRAY, 2, 1, {128, 128, 128, 255, 255, 255}, {}},
        {"raw PGM maxval 65535: high byte", text("P5 2 1 65535\n") + Bytes{0x12, 0xFF, 0xFF, 0x00}, IMG_GRAY, 2, 1,
         {0x12, 0x12, 0x12, 0xFF, 0xFF, 0xFF}, {}},
        {"raw PGM maxval 1", text("P5 2 1 1\n") + Bytes{1, 0}, IMG_GRAY, 2, 1, {255, 255, 255, 0, 0, 0}, {}},
        {"raw PGM comment before the maxval", text("P5 2 1\n# made by hand\n255\n") + Bytes{1, 2}, IMG_GRAY, 2, 1,
         {1, 1, 1, 2, 2, 2}, {}},
        {"raw PGM raster starting with a whitespace byte", text("P5 2 1 255\n") + Bytes{10, 32}, IMG_GRAY, 2, 1,
         {10, 10, 10, 32, 32, 32}, {}},
        {"plain PPM", text("P3\n2 1\n255\n1 2 3 4 5 6\n"), IMG_RGB, 2, 1, {1, 2, 3, 4, 5, 6}, {}},
        {"raw PPM", text("P6\n2 1\n255\n") + Bytes{1, 2, 3, 4, 5, 6}, IMG_RGB, 2, 1, {1, 2, 3, 4, 5, 6}, {}},
        {"raw PPM maxval 100", text("P6 2 1 100\n") + Bytes{100, 50, 0, 1, 2, 3}, IMG_RGB, 2, 1,
         {255, 128, 0, 3, 5, 8}, {}},
        {"raw PPM 16-bit", text("P6 1 1 65535\n") + Bytes{0xAB, 1, 0xCD, 2, 0xEF, 3}, IMG_RGB, 1, 1,
         {0xAB, 0xCD, 0xEF}, {}},
        {"PAM GRAYSCALE", text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n") + Bytes{9, 99},
         IMG_GRAY, 2, 1, {9, 9, 9, 99, 99, 99}, {}},
        {"PAM BLACKANDWHITE: 1 is white",
         text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n") + Bytes{1, 0}, IMG_GRAY, 2,
         1, {255, 255, 255, 0, 0, 0}, {}},
        {"PAM RGB with comments and unknown keys",
         text("P7\n# c\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nFOO bar\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n") + Bytes{7, 8, 9},
         IMG_RGB, 1, 1, {7, 8, 9}, {}},
        {"PAM RGB without a tuple type", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n") + Bytes{7, 8, 9},
         IMG_RGB, 1, 1, {7, 8, 9}, {}},
        {"PAM RGB_ALPHA: premultiplied",
         text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
             Bytes{200, 100, 50, 128, 10, 20, 30, 255},
         IMG_RGB, 2, 1, {100, 50, 25, 10, 20, 30}, {128, 255}},
        {"PAM GRAYSCALE_ALPHA 16-bit",
         text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
             Bytes{0xFF, 0, 0, 0, 0x80, 0, 0xFF, 0xFF},
         IMG_RGB, 2, 1, {0, 0, 0, 128, 128, 128}, {0, 255}},
        {"PAM BLACKANDWHITE_ALPHA",
         text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n") + Bytes{1, 1, 1, 0},
         IMG_RGB, 2, 1, {255, 255, 255, 0, 0, 0}, {255, 0}},
        {"PAM RGB_ALPHA opaque everywhere loads opaque",
         text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") + Bytes{1, 2, 3, 255},
         IMG_RGB, 1, 1, {1, 2, 3}, {}},
        // Short files: what the file holds, the rest black.
        {"raw PPM cut in its second row", text("P6 2 2 255\n") + Bytes{1, 2, 3, 4, 5, 6, 7}, IMG_RGB, 2, 2,
         {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0}, {}},
        {"plain PGM cut short", text("P2 2 2 255 1 2 3"), IMG_GRAY, 2, 2, {1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0}, {}},
        {"raw PGM without any row", text("P5 2 1 255\n"), IMG_GRAY, 2, 1, {0, 0, 0, 0, 0, 0}, {}},
        {"plain PPM with a stray byte among its numbers", text("P3 2 1 255 1 2 3 x 5 6"), IMG_RGB, 2, 1,
         {1, 2, 3, 0, 0, 0}, {}},
    };
    return cases;
}

// The parameter is an index into the table, so a test's name and printed parameter stay short; the
// trace set in the test body gives the case's description.
class PnmVariant : public testing::TestWithParam<size_t> {};

// Writes the same bytes under four names and expects the same picture from each, which fails if
// the extension has a say in which variant is read.
TEST_P(PnmVariant, LoadsAsNetpbmDescribesIt)
{
    const Variant &v = variants()[GetParam()];
    SCOPED_TRACE(v.what);
    TempDir dir;
    // The magic number decides, whatever the extension.
    for (const char *name : {"a.pnm", "a.ppm", "a.pbm", "a.PAM"}) {
        write_file(dir.file(name), v.file);
        // A fresh picture for each name, so a plane or flag left by the previous load can't
        // satisfy the checks.
        ScopedImage img;
        ASSERT_TRUE(load_image(dir.file(name), *img, 0, 0)) << name;
        EXPECT_EQ(img->valid, YES);
        EXPECT_EQ(img->type, v.type);
        // The sizes are asserted, not just expected, because the alpha comparison below reads
        // width * height bytes counted from the case, not from the picture.
        ASSERT_EQ(img->width, v.width);
        ASSERT_EQ(img->height, v.height);
        EXPECT_EQ(rgb_of(*img), v.rgb);
        if (v.alpha.empty()) {
            EXPECT_EQ(img->alpha, nullptr);
        } else {
            // Stops the test here when the plane is missing; otherwise the guard below would
            // quietly skip the comparison.
            ASSERT_NE(img->alpha, nullptr) << "no alpha plane";
        }
        if (img->alpha) {
            EXPECT_EQ(Bytes(img->alpha, img->alpha + size_t(v.width) * size_t(v.height)), v.alpha);
        }
    }
}

// The range excludes its end, so the indices run from 0 to size - 1 and a row added to the table
// becomes a test without further change.
INSTANTIATE_TEST_SUITE_P(Table, PnmVariant, testing::Range(size_t(0), variants().size()));

// What the reader hands a sink: the rows in order, each once, in the layout
// of the file's samples; the rows a short file lacks are not handed over (a
// row it ends in comes completed with zeros), nor are the rows the sink does
// not want (a raw file seeks past them, a plain one reads them).
struct PnmRows {
    const char *what;
    Bytes file;
    // How many rows at the top the sink declines; 0 asks for the whole picture. With 2 of 4 rows
    // declined, the first row handed over has y 2.
    int skip_below;
    int layout;
    // y is the row's place in the picture, not in this list, and the pixels are 8-bit samples in
    // the given layout, even from a 16-bit or one-bit file.
    std::vector<std::pair<int, Bytes>> rows; // y and pixels, as handed over
};

const std::vector<PnmRows> &pnm_rows()
{
    // Announces 2 * 2 * 4 = 16 bytes of raster. The case using it supplies 12, so the last pixel
    // of row 1 comes as four zeros, alpha included.
    const Bytes pam_header = text("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    // A cut is placed by bytes per row. In the one-pixel-wide PPM a row is 3 bytes, so with two
    // rows skipped 7 bytes reach into row 2, which comes as 7, 0, 0, while 4 bytes end in row 1
    // and nothing is handed over. Completion puts zeros in the finished row, not in the file's
    // samples: the cut plain PBM ends in 0 (black), although a PBM digit 0 would give 255.
    static const std::vector<PnmRows> cases = {
        {"raw PPM", text("P6 2 2 255\n") + Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0, ROW_RGB,
         {{0, {1, 2, 3, 4, 5, 6}}, {1, {7, 8, 9, 10, 11, 12}}}},
        {"raw PPM cut short: the row it ends in completed", text("P6 2 3 255\n") + Bytes{1, 2, 3, 4, 5, 6, 7}, 0,
         ROW_RGB, {{0, {1, 2, 3, 4, 5, 6}}, {1, {7, 0, 0, 0, 0, 0}}}},
        {"raw PPM cut at a row's end", text("P6 1 3 255\n") + Bytes{1, 2, 3}, 0, ROW_RGB, {{0, {1, 2, 3}}}},
        {"raw PPM, rows skipped", text("P6 1 4 255\n") + Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2, ROW_RGB,
         {{2, {7, 8, 9}}, {3, {10, 11, 12}}}},
        {"raw PPM ending among the skipped rows", text("P6 1 4 255\n") + Bytes{1, 2, 3, 4}, 2, ROW_RGB, {}},
        {"raw PPM ending in the first row wanted", text("P6 1 4 255\n") + Bytes{1, 2, 3, 4, 5, 6, 7}, 2, ROW_RGB,
         {{2, {7, 0, 0}}}},
        {"raw 16-bit PGM, rows skipped", text("P5 2 3 65535\n") + Bytes{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}, 1,
         ROW_GREY, {{1, {3, 4}}, {2, {5, 6}}}},
        {"raw PBM, rows skipped", text("P4 9 3\n") + Bytes{0xFF, 0x80, 0x00, 0x00, 0xAA, 0x80}, 2, ROW_GREY,
         {{2, {0, 255, 0, 255, 0, 255, 0, 255, 0}}}},
        {"plain PGM, rows read and dropped", text("P2 2 3 255\n1 2\n3 4 # c\n5 6\n"), 1, ROW_GREY,
         {{1, {3, 4}}, {2, {5, 6}}}},
        {"plain PPM ending among the skipped rows", text("P3 1 3 255\n1 2 3 4"), 2, ROW_RGB, {}},
        {"plain PBM cut short", text("P1 2 3\n1 0 0"), 0, ROW_GREY, {{0, {0, 255}}, {1, {255, 0}}}},
        {"PAM RGB_ALPHA: straight RGBA", pam_header + Bytes{8, 8, 8, 128, 1, 2, 3, 0, 4, 5, 6, 255}, 0, ROW_RGBA,
         {{0, {8, 8, 8, 128, 1, 2, 3, 0}}, {1, {4, 5, 6, 255, 0, 0, 0, 0}}}},
        {"PAM grey and alpha as RGBA",
         text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") + Bytes{9, 200, 7, 0},
         0, ROW_RGBA, {{0, {9, 9, 9, 200, 7, 7, 7, 0}}}},
    };
    return cases;
}

class PnmRowsHanded : public testing::TestWithParam<size_t> {};

// Loads through a sink that records its calls, so what is checked is the sequence of rows handed
// over and not just the final picture.
TEST_P(PnmRowsHanded, InOrderEachOnce)
{
    const PnmRows &c = pnm_rows()[GetParam()];
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("a.pnm"), c.file);
    KeptPicture sink;
    // Set before the load, since it governs which rows the reader hands over during it.
    sink.skip_below = c.skip_below;
    ASSERT_TRUE(load_picture(dir.file("a.pnm"), sink, 0, 0));
    // A short raster still counts as a successful load: begin and end come once each even in the
    // cases where no row at all is handed over.
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(sink.format.has_alpha, row_layout_has_alpha(c.layout));
    // Expected of the opaque layouts too, not only of those with alpha.
    EXPECT_EQ(sink.format.alpha, AlphaRule::SETTLE_LEFT_OUT);
    // Alpha is handed over straight: the pixel 8, 8, 8, 128 must arrive with its colours still 8.
    EXPECT_FALSE(sink.format.premultiplied);
    std::vector<std::pair<int, Bytes>> handed;
    for (const KeptRow &row : sink.rows) {
        EXPECT_EQ(row.layout, c.layout) << "row " << row.y;
        // A row completed with zeros counts as an ordinary row and must not be marked blank.
        EXPECT_FALSE(row.blank) << "row " << row.y;
        handed.emplace_back(row.y, row.pixels);
    }
    // Comparing the whole list of y and pixels catches a missing, repeated or misplaced row as
    // well as a wrong sample.
    EXPECT_EQ(handed, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Table, PnmRowsHanded, testing::Range(size_t(0), pnm_rows().size()));

// Rows the sink does not want cost no status of their own: the statuses are
// those of a load of every row, a raw file seeking past the rows and a
// plain one reading them.
TEST(PnmRows, SkippedRowsShowTheStatusesOfEveryRow)
{
    TempDir dir;
    // Seven rows to a percent, so a reader that seeks past rows without reporting them would leave
    // out statuses.
    const int h = 700;
    Bytes raw = text("P5 3 " + std::to_string(h) + " 255\n");
    Bytes plain = text("P2 3 " + std::to_string(h) + " 255\n");
    // Both files hold the same samples: the cast wraps at 256 just as i % 256 does.
    for (int i = 0; i < 3 * h; ++i) {
        raw.push_back(uint8_t(i));
        plain = plain + text(std::to_string(i % 256) + " ");
    }
    // A row is 3 bytes, so this drops 400 rows and one byte more. Of 2100 raster bytes 899 remain:
    // 299 whole rows and two bytes of row 299, which lies at 299 * 100 / 700 = 42%.
    const Bytes cut(raw.begin(), raw.end() - 3 * 400 - 1);
    for (const auto &file : {std::make_pair("raw", raw), std::make_pair("plain", plain), std::make_pair("cut", cut)}) {
        SCOPED_TRACE(file.first);
        write_file(dir.file("a.pgm"), file.second);
        std::string every, skipped;
        // The full load gives the reference output; the second wants only the last 50 rows. In the
        // cut file those lie beyond the end, at row 299, so that load hands over nothing.
        for (int skip : {0, 650}) {
            KeptPicture sink;
            sink.skip_below = skip;
            capture_progress();
            ASSERT_TRUE(load_picture(dir.file("a.pgm"), sink, 0, 0));
            (skip ? skipped : every) = testing::internal::GetCapturedStdout();
            EXPECT_EQ(sink.rows.empty(), skip > 0 && file.first == std::string("cut"));
        }
        // Compares the raw output, so the statuses must agree in order and text, not only in
        // number.
        EXPECT_EQ(skipped, every);
        // 700 rows make a status for each percent; the cut file's last is 42%.
        const bool cut_short = file.first == std::string("cut");
        // The counts differ by 57, the percents 43 to 99 that the cut file never reaches.
        EXPECT_EQ(progress_values(every).size(), cut_short ? 44u : 101u) << every;
    }
}

TEST(PnmRefuses, BadHeaders)
{
    // Most cases spoil one thing in a header that would otherwise do. 65536 is one above the
    // highest maxval. 4294967297 is 2^32 + 1, which would wrap to a width of 1 in 32 bits and make
    // a valid one-pixel file. A sample above maxval is clamped, but a bad maxval refuses the file.
    const std::vector<std::pair<const char *, Bytes>> refused = {
        {"empty", {}},
        {"other magic", text("P8 1 1 255\n") + Bytes{0}},
        {"not netpbm", text("GIF89a")},
        {"maxval 0", text("P5 1 1 0\n") + Bytes{0}},
        {"maxval 65536", text("P5 1 1 65536\n") + Bytes{0, 0}},
        {"maxval huge", text("P5 1 1 99999999999999999999999\n") + Bytes{0, 0}},
        {"width 0", text("P5 0 1 255\n")},
        {"height missing", text("P5 1\n")},
        {"past the size limit", text("P5 65536 65536 255\n") + Bytes{0}},
        {"sides past 2^31", text("P5 4294967297 1 255\n") + Bytes{0}},
        {"a raw raster glued to the maxval", text("P5 1 1 255") + Bytes{'x'}},
        {"PAM without MAXVAL", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n") + Bytes{0}},
        {"PAM RGB of depth 1", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n") + Bytes{0}},
        {"PAM depth 5 without a known type", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n") + Bytes(5, 0)},
        {"PAM without ENDHDR", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n")},
        {"PAM WIDTH not a number", text("P7\nWIDTH x\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n") + Bytes{0}},
        {"a header of comments past the limit",
         text("P5\n") + Bytes(size_t(PNM_HEADER_LIMIT), '#') + text("\n1 1 255\n") + Bytes{0}},
    };
    TempDir dir;
    for (const auto &c : refused) {
        write_file(dir.file("a.pgm"), c.second);
        ScopedImage img;
        // The reason outlives a load, so it is emptied first; the check below then proves that
        // this refusal set one.
        clear_reason();
        EXPECT_FALSE(load_image(dir.file("a.pgm"), *img, 0, 0)) << c.first;
        // A refused header must leave the caller's picture without planes.
        EXPECT_EQ(img->allocated, 0) << c.first;
        EXPECT_NE(failure_reason(), "") << c.first;
    }
    // A long comment within the limit is fine.
    write_file(dir.file("a.pgm"), text("P5\n#") + Bytes(size_t(PNM_HEADER_LIMIT) - 100, 'c') + text("\n1 1 255\n") + Bytes{5});
    ScopedImage img;
    // The magic, the comment sign and the size line add 13 bytes to the comment, so the header
    // ends 87 bytes under the limit.
    EXPECT_TRUE(load_image(dir.file("a.pgm"), *img, 0, 0));
}

TEST(PnmWrite, HeadersAndRoundTrips)
{
    TempDir dir;
    ScopedImage rgb, grey, pal;
    make_pattern(*rgb, 5, 3, IMG_RGB, 2);
    make_pattern(*grey, 5, 3, IMG_GRAY, 3);
    make_pattern(*pal, 5, 3, IMG_PAL, 4);
    struct Case {
        const char *name;
        const PlanarImage *img;
        const char *header;
        // The type found on reading back, which follows the file written and not the picture
        // saved: a grey picture in a .ppm returns as IMG_RGB.
        int back_type;
    };
    // .ppm gets P6 whatever the picture, a palette one being written as its colours. .pgm and .pnm
    // get P5 for the grey picture and P6 for the colour one, so a .pgm name does not cost a
    // picture its colours.
    const Case cases[] = {
        {"c.ppm", &*rgb, "P6\n5 3\n255\n", IMG_RGB},   {"g.ppm", &*grey, "P6\n5 3\n255\n", IMG_RGB},
        {"p.ppm", &*pal, "P6\n5 3\n255\n", IMG_RGB},   {"g.pgm", &*grey, "P5\n5 3\n255\n", IMG_GRAY},
        {"c.pgm", &*rgb, "P6\n5 3\n255\n", IMG_RGB},   {"g.pnm", &*grey, "P5\n5 3\n255\n", IMG_GRAY},
        {"c.pnm", &*rgb, "P6\n5 3\n255\n", IMG_RGB},
        {"g.pam", &*grey, "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", IMG_GRAY},
        {"c.pam", &*rgb, "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", IMG_RGB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(save_image(dir.file(c.name), *c.img));
        const Bytes file = read_file(dir.file(c.name));
        const std::string header = c.header;
        // Guards the next check, which would otherwise read past the end of a file shorter than
        // its header.
        ASSERT_GE(file.size(), header.size());
        EXPECT_EQ(std::string(file.begin(), file.begin() + long(header.size())), header);
        // 5 * 3 = 15 pixels of one or three bytes: the raster must follow the header at once, with
        // no row padding and nothing after it.
        EXPECT_EQ(file.size(), header.size() + 15 * (c.back_type == IMG_GRAY ? 1 : 3));
        ScopedImage back;
        ASSERT_TRUE(load_image(dir.file(c.name), *back, 0, 0));
        EXPECT_EQ(back->type, c.back_type);
        // Compared as colours because the types may differ: grey and palette pictures come back
        // from P6 as RGB with other planes but the same look.
        EXPECT_EQ(rgb_of(*back), rgb_of(*c.img));
    }
    // A transparent picture keeps its alpha in a PAM file.
    ScopedImage clear;
    make_pattern(*clear, 4, 2, IMG_RGB, 5);
    ASSERT_TRUE(alloc_alpha(*clear));
    // Alpha runs from 0 to 252, so it fits a byte, includes full transparency and is nowhere 255.
    // Colours are premultiplied first, as the picture's planes hold them: 200 at alpha 36 is
    // stored as 28.
    for (int i = 0; i < 8; ++i) {
        clear->alpha[i] = uint8_t(i * 36);
        clear->plane0[i] = premultiply(200, clear->alpha[i]);
        clear->plane1[i] = premultiply(100, clear->alpha[i]);
        clear->plane2[i] = premultiply(i * 30, clear->alpha[i]);
    }
    ASSERT_TRUE(save_image(dir.file("t.pam"), *clear));
    ScopedImage back;
    ASSERT_TRUE(load_image(dir.file("t.pam"), *back, 0, 0));
    ASSERT_NE(back->alpha, nullptr);
    EXPECT_EQ(Bytes(back->alpha, back->alpha + 8), Bytes(clear->alpha, clear->alpha + 8));
    // The samples in a PAM file are straight, so colours are converted on writing and again on
    // reading, and must still match exactly: 28 at alpha 36 goes out as about 198 and comes back
    // as 28.
    EXPECT_EQ(rgb_of(*back), rgb_of(*clear));
    // PBM is refused, and leaves no file.
    clear_reason();
    EXPECT_FALSE(save_image(dir.file("x.pbm"), *grey));
    EXPECT_FALSE(file_exists(dir.file("x.pbm")));
    // The reason has to name the format, so a general write failure would not pass.
    EXPECT_NE(failure_reason().find("PBM"), std::string::npos);
}

} // namespace
