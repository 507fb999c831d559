/*
 * Tests reading and writing of PCX files with 8 bits in one plane, and the row encoder on its own.
 * Reading tests build a file in memory from a header, coded lines and a palette, load it whole,
 * and compare the index plane and palette with values worked out by hand. Writing tests save into
 * a temporary folder of the test's own, then compare the file's bytes or load it back. The status
 * text printed on the way is captured too, and each capture must be ended before the next can
 * start. Refusals are expected to leave no picture or file and to print nothing.
 */
#include "formats/pcx.h"

#include <cstring>

#include "build_pcx.h"
#include "resample/quantize.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The PCX reader's picture, loaded whole.
int load_pcx(const char *name, PlanarImage &img) { return read_whole(read_pcx, name, img); }

// Entry k is (33k + 3, 33k + 14, 33k + 25) modulo 256. As 33 is odd, all 256 entries differ, so a
// palette that is shifted or has its colours swapped cannot compare equal.
Bytes test_palette()
{
    Bytes p(768);
    for (int i = 0; i < 768; ++i)
        p[i] = uint8_t((i * 11 + 3) & 0xFF);
    return p;
}

// The file of a header, its coded lines, then the marker and a 256-colour
// palette.
Bytes pcx_file(PcxFile h, const Bytes &data, const Bytes &palette = test_palette(), int marker = 12)
{
    h.data = data;
    h.marker = marker;
    h.palette = palette;
    return pcx_bytes(h);
}

// A header for a picture of width x height at the origin.
PcxFile sized(int width, int height, int bytes_per_line)
{
    // Bits and planes keep the defaults of PcxFile, which the tests here take to be 8 bits in one
    // plane.
    PcxFile h;
    pcx_place(h, width, height);
    h.bytes_per_line = bytes_per_line;
    return h;
}

// Codes one row into a buffer filled with 0xEE. The encoder is given no buffer size, so the caller
// must provide two bytes for each byte of the padded line: a row of 5 has a line of 8 and may take
// 16. The 16 bytes beyond that are there to show an overrun.
Bytes encode(const Bytes &row)
{
    Bytes out(size_t(2 * pcx_bytes_per_line(int(row.size()))) + 16, 0xEE);
    size_t n = pcx_encode_row(row.data(), int(row.size()), out.data());
    EXPECT_LE(n, size_t(2 * pcx_bytes_per_line(int(row.size()))));
    // Nothing past the bytes reported may be touched.
    for (size_t i = n; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "byte " << i;
    out.resize(n);
    return out;
}

Bytes repeat(uint8_t v, int n)
{
    return Bytes(size_t(n), v);
}

// googletest makes a new fixture object for each test, so files saved under the same name in
// different tests do not meet.
class PcxFiles : public testing::Test {
protected:
    TempDir dir;

    // Loads the bytes as a PCX file; `progress` gets what the reader printed.
    static int load_showing(const Bytes &file, PlanarImage &img, std::string &progress)
    {
        // The capture is ended right after the load, whatever its result, because googletest
        // allows only one capture of stdout at a time.
        capture_progress();
        int result = load_bytes(load_pcx, file, img);
        progress = testing::internal::GetCapturedStdout();
        return result;
    }

    // Saves under a name relative to the test's folder and returns the writer's result, nonzero
    // for success. The text is fetched even when `progress` is null, since an open capture would
    // make the next one fail.
    int save(const PlanarImage &img, const std::string &name, std::string *progress = nullptr)
    {
        capture_progress();
        int result = save_pcx(dir.file(name).c_str(), img);
        std::string out = testing::internal::GetCapturedStdout();
        if (progress)
            *progress = out;
        return result;
    }
};

// A count byte is 0xC0 plus a run length of at most 63, so a value of 192 or more cannot stand
// alone and needs a count even for one pixel. Lines are padded to a multiple of 4 by repeating the
// last pixel. The padding joins the last run only if the whole fits in 63: five 7s become a run of
// 8, 0xC8 0x07, while 62 fives and 2 padding columns make 64 and are split into 0xFE 0x05 and 0xC2
// 0x05.
TEST(PcxEncodeRow, EncodesRowsByteForByte)
{
    struct Case {
        const char *name;
        Bytes row;
        Bytes expected;
    };
    const Case table[] = {
        {"a run of 5 takes the 3 padding columns", repeat(7, 5), {0xC8, 0x07}},
        {"200 needs a count byte; the last pixel takes the padding",
         {200, 1, 2},
         {0xC1, 0xC8, 0x01, 0xC2, 0x02}},
        {"64 zeros: a full run of 63 and a single byte", repeat(0, 64), {0xFF, 0x00, 0x00}},
        {"62 fives cannot take 2 padding columns", repeat(5, 62), {0xFE, 0x05, 0xC2, 0x05}},
        {"one pixel padded to 4", {9}, {0xC4, 0x09}},
        {"no padding, no runs", {1, 2, 3, 4}, {0x01, 0x02, 0x03, 0x04}},
        {"61 values and 3 padding columns make 64, too many for one run", repeat(5, 61),
         {0xFD, 0x05, 0xC3, 0x05}},
        {"60 values fill a line of 60", repeat(5, 60), {0xFC, 0x05}},
        {"a last run of 60 and 3 padding columns make exactly 63", [] {
             // Row of a 1 and 60 fives: 61 pixels pad to 64, and 60 + 3 = 63 is the longest run a
             // count byte can hold, 0xFF.
             Bytes row = repeat(5, 61);
             row[0] = 1;
             return row;
         }(),
         {0x01, 0xFF, 0x05}},
        {"long runs split at 63; the last one takes the padding", repeat(0, 130),
         {0xFF, 0x00, 0xFF, 0x00, 0xC6, 0x00}},
        {"192 and up always get a count byte", {192, 255, 191, 0xC0},
         {0xC1, 0xC0, 0xC1, 0xFF, 0xBF, 0xC1, 0xC0}},
        {"a lone 192 at the end takes the padding", {0, 0, 192}, {0xC2, 0x00, 0xC2, 0xC0}},
        {"alternating high values: the longest encoding, twice the line", {200, 201, 200, 201},
         {0xC1, 0xC8, 0xC1, 0xC9, 0xC1, 0xC8, 0xC1, 0xC9}},
        {"a run stops at the end of the row, not of the line", {3, 3, 4, 4, 4},
         {0xC2, 0x03, 0xC6, 0x04}},
        {"64 values of 200", repeat(200, 64), {0xFF, 0xC8, 0xC1, 0xC8}},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.row), c.expected);
    }
}

// 65532 is the largest multiple of 4 that fits the header's 16-bit field; a width of 65533 would
// already round up to 65536.
TEST(PcxEncodeRow, BytesPerLineRoundsUpToFour)
{
    EXPECT_EQ(pcx_bytes_per_line(1), 4);
    EXPECT_EQ(pcx_bytes_per_line(4), 4);
    EXPECT_EQ(pcx_bytes_per_line(5), 8);
    EXPECT_EQ(pcx_bytes_per_line(37), 40);
    EXPECT_EQ(pcx_bytes_per_line(65532), 65532);
}

// A count of 0 is a pixel of value 192 in these files. Files of three planes differ: there it
// takes the next byte with it and repeats nothing, so the two decoders cannot simply be merged.
TEST_F(PcxFiles, DecodesPacketsAndPalette)
{
    ScopedImage img;
    // 0xC0 stands for itself; 0xC2 0x10 is a run of two 16s.
    Bytes data = {0xC0, 0x05, 0xC2, 0x10, 0x01, 0xC1, 0xC8, 0x02, 0x03};
    std::string progress;
    ASSERT_TRUE(load_showing(pcx_file(sized(4, 2, 4), data), *img, progress));
    EXPECT_EQ(img->type, IMG_PAL);
    EXPECT_TRUE(img->valid);
    EXPECT_EQ(img->width, 4);
    EXPECT_EQ(img->height, 2);
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{192, 5, 16, 16, 1, 200, 2, 3}));
    EXPECT_EQ(Bytes(img->palette, img->palette + 768), test_palette());
    // The percentage is that of the lines done: with two lines, 50% is the only one between the
    // start and the end.
    EXPECT_EQ(progress, status_text({"Busy ", "Idle ", " 50% ", "Idle "}));
}

// Both window ends are inclusive: 12 - 10 + 1 = 3 pixels wide and 65535 - 65535 + 1 = 1 high. The
// fourth byte of the line is padding.
TEST_F(PcxFiles, WindowNeedNotStartAtTheOrigin)
{
    PcxFile h;
    h.xmin = 10;
    h.xmax = 12;
    h.ymin = 65535;
    h.ymax = 65535;
    h.bytes_per_line = 4;
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_file(h, {1, 2, 3, 4}), *img));
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 1);
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{1, 2, 3}));
}

// The window fields are unsigned: 0 to 65535 is 65536 pixels wide.
TEST_F(PcxFiles, WindowFieldsAreUnsigned)
{
    // With 0 bytes per line the file needs no pixel data. Read as a signed number, 65535 would be
    // -1 and the width 0, which the reader refuses.
    PcxFile h = sized(1, 1, 0);
    h.xmax = 65535;
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_file(h, {}), *img));
    EXPECT_EQ(img->width, 65536);
    EXPECT_EQ(img->height, 1);
}

// Holds for 8 bits in one plane only; in files of three planes a run goes on into the next line.
TEST_F(PcxFiles, RunLeftAtALineEndIsDropped)
{
    // Width 3, 4 bytes per line: a run of 6 covers line 0 and its padding
    // column; the two values left over do not reach line 1.
    Bytes data = {0xC6, 0x07, 0x01, 0x02, 0x03, 0x04};
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_file(sized(3, 2, 4), data), *img));
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{7, 7, 7, 1, 2, 3}));
}

TEST_F(PcxFiles, PaddingValuesAreSkippedAcrossPackets)
{
    // Width 2, 6 bytes per line: the four padding columns come as a single
    // byte, a run of 2 and another single byte.
    Bytes data = {0x01, 0x02, 0x09, 0xC2, 0x09, 0x09, 0x03, 0x04, 0xC4, 0x00};
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_file(sized(2, 2, 6), data), *img));
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{1, 2, 3, 4}));
}

// The output runs on without realignment: each line stores at least
// bytes-per-line and at most width pixels, as its packets fall.
TEST_F(PcxFiles, BytesPerLineBelowTheWidthShiftsTheRows)
{
    Bytes data = {0xC3, 0x01, 0x02, 0x03};
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_file(sized(4, 2, 2), data), *img));
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{1, 1, 1, 2, 3, 0, 0, 0}));
}

// The load succeeds although no line is decoded. The record already holds a picture of the same
// size and type filled with 0x77, so the zeros can only come from the reader clearing it.
TEST_F(PcxFiles, ZeroBytesPerLineReadsNothing)
{
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 3, 2, IMG_PAL));
    memset(img->plane0, 0x77, 6);
    ASSERT_TRUE(load_bytes(load_pcx, pcx_file(sized(3, 2, 0), {0xC3, 0x05, 0xC3, 0x05}), *img));
    EXPECT_EQ(plane_bytes(*img, 0), Bytes(6, 0));
}

// The decoder reads on into the trailer and stops where the file ends; the
// rest of the picture is black even in a record that held another picture.
TEST_F(PcxFiles, FileEndingAmongTheLinesLeavesTheRestBlack)
{
    // Values below 192 decode as single pixels, so the marker and palette can be followed byte for
    // byte when they are read as lines. The 4 data bytes, the marker and 767 palette bytes give
    // 772 of the 1200 pixels; the closing 0xC5 has no value to repeat and adds none.
    Bytes palette(768);
    for (int i = 0; i < 767; ++i)
        palette[i] = uint8_t(i % 100);
    palette[767] = 0xC5; // a count byte whose value is missing
    const int width = 4, height = 300;
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, width, height, IMG_PAL));
    memset(img->plane0, 0xAA, size_t(width * height));

    ASSERT_TRUE(load_bytes(load_pcx, pcx_file(sized(width, height, 4), {1, 2, 3, 4}, palette), *img));
    EXPECT_TRUE(img->valid);
    Bytes expected(size_t(width * height), 0);
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    expected[3] = 4;
    expected[4] = 12; // the palette marker
    for (int i = 0; i < 767; ++i)
        expected[5 + i] = uint8_t(i % 100);
    EXPECT_EQ(plane_bytes(*img, 0), expected);
    // The same 768 bytes also serve as the palette, which is taken from the end of the file
    // wherever the lines stopped.
    EXPECT_EQ(Bytes(img->palette, img->palette + 768), palette);
}

// The line asks for 1000 values and the data holds one, so the reader goes on into the marker and
// palette. Those values count as padding: none may replace the single pixel, and the load still
// succeeds.
TEST_F(PcxFiles, LineLongerThanTheRestOfTheFile)
{
    // 1 x 1 picture, one line of 1000 bytes: the file ends inside it.
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_file(sized(1, 1, 1000), {0x05}), *img));
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{5}));
}

TEST_F(PcxFiles, RefusesWhatItCannotRead)
{
    struct Refusal {
        const char *name;
        Bytes file;
    };
    // Each case starts from a fresh copy of the header behind `good` and alters only what its name
    // says, so the refusal has that one cause.
    auto with = [](void (*change)(PcxFile &)) {
        PcxFile h = sized(2, 2, 4);
        change(h);
        return pcx_file(h, {1, 2, 3, 4, 5, 6, 7, 8});
    };
    const Bytes good = pcx_file(sized(2, 2, 4), {1, 2, 3, 4, 5, 6, 7, 8});
    Bytes no_marker = good;
    // The marker stands just before the 768 palette bytes, 769 from the end. The whole file has
    // 128 + 8 + 769 = 905 bytes, so the case cut to 700 is shorter than marker and palette
    // together.
    no_marker[no_marker.size() - 769] = 11;
    const Refusal refusals[] = {
        {"manufacturer 11", with([](PcxFile &h) { h.manufacturer = 11; })},
        {"8 bits in 2 planes", with([](PcxFile &h) { h.planes = 2; })},
        {"4 bits in 4 planes", with([](PcxFile &h) { h.bits = 4; h.planes = 4; })},
        {"xmax below xmin", with([](PcxFile &h) { h.xmin = 5; h.xmax = 3; })},
        {"ymax below ymin", with([](PcxFile &h) { h.ymin = 1; h.ymax = 0; })},
        {"xmax one below xmin (width 0)", with([](PcxFile &h) { h.xmin = 1; h.xmax = 0; })},
        {"no palette marker", no_marker},
        {"shorter than the trailer", Bytes(good.begin(), good.begin() + 700)},
        {"empty file", Bytes()},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        ScopedImage img;
        std::string progress;
        EXPECT_FALSE(load_showing(r.file, *img, progress));
        // The refusal has to come before the picture is allocated and before the first status is
        // shown.
        EXPECT_FALSE(img->allocated);
        EXPECT_EQ(progress, "");
    }
    ScopedImage img;
    EXPECT_FALSE(load_pcx(dir.file("missing.pcx").c_str(), *img));
}

// Version, encoding and palette info are not looked at.
TEST_F(PcxFiles, IgnoresVersionEncodingAndPaletteInfo)
{
    // The run is expanded even though the encoding field is 0; taken as plain bytes, the pixels
    // would be 0xC2 and 9.
    PcxFile h = sized(2, 1, 2);
    h.version = 0;
    h.encoding = 0;
    h.palette_info = 77;
    ScopedImage img;
    ASSERT_TRUE(load_bytes(load_pcx, pcx_file(h, {0xC2, 0x09}), *img));
    EXPECT_EQ(plane_bytes(*img, 0), (Bytes{9, 9}));
}

// Whatever bytes-per-line and the window say, the runs stay inside the
// index plane (the sanitizer build catches any stray write).
TEST_F(PcxFiles, HostileLineLengthsStayInsideThePlane)
{
    struct Case {
        const char *name;
        int width, height, bpl;
        Bytes data;
        Bytes expected;
    };
    Bytes long_runs;
    // 400 runs of 63 sevens, 25200 values in all. A line of 65535 is not filled by them even with
    // the trailer decoded as well, so row 1 of that case stays black. Where lines are short, each
    // takes one run, stores at most the width and drops the rest: three lines of 5 pixels give 15
    // sevens.
    for (int i = 0; i < 400; ++i) {
        long_runs.push_back(0xFF);
        long_runs.push_back(0x07);
    }
    const Case table[] = {
        {"line of 65535 bytes for 3 pixels", 3, 2, 65535, long_runs, {7, 7, 7, 0, 0, 0}},
        {"line of 1 byte for 5 pixels", 5, 3, 1, long_runs, Bytes(15, 7)},
        {"line of 2 bytes for 1 pixel", 1, 4, 2, long_runs, Bytes(4, 7)},
        {"line of 63 bytes for 62 pixels", 62, 3, 63, long_runs, Bytes(186, 7)},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        ScopedImage img;
        ASSERT_TRUE(load_bytes(load_pcx, pcx_file(sized(c.width, c.height, c.bpl), c.data), *img));
        EXPECT_EQ(plane_bytes(*img, 0), c.expected);
    }
}

TEST_F(PcxFiles, WritesTheHeaderAndLinesByteForByte)
{
    ScopedImage img;
    ASSERT_TRUE(alloc_image(*img, 5, 2, IMG_PAL));
    const uint8_t pixels[10] = {7, 7, 7, 7, 7, 1, 2, 3, 200, 200};
    memcpy(img->plane0, pixels, 10);
    const Bytes palette = test_palette();
    memcpy(img->palette, palette.data(), 768);
    // The writer refuses a picture that is not marked valid, so a test that fills the planes
    // itself must set this.
    img->valid = YES;

    std::string progress;
    ASSERT_TRUE(save(*img, "out.pcx", &progress));
    // Numbers of two bytes have the low byte first. The window runs from 0, 0 to 4, 1, the last
    // column and row of a 5 x 2 picture. Further on, the 8 is the bytes per line, 5 rounded up to
    // a multiple of 4. The parts add up to 16 + 48 + 6 + 58 = 128 bytes.
    Bytes expected = {10, 5, 1, 8, 0, 0, 0, 0, 4, 0, 1, 0, 100, 0, 100, 0};
    expected.insert(expected.end(), 48, 0);
    expected.insert(expected.end(), {0, 1, 8, 0, 1, 0});
    expected.insert(expected.end(), 58, 0);
    ASSERT_EQ(expected.size(), 128u);
    // Row 0: a run of 5 and its 3 padding columns; row 1: three single
    // bytes, then the two 200s joined by the padding.
    expected.insert(expected.end(), {0xC8, 0x07, 0x01, 0x02, 0x03, 0xC5, 0xC8});
    expected.push_back(12);
    expected.insert(expected.end(), palette.begin(), palette.end());
    EXPECT_EQ(read_file(dir.file("out.pcx")), expected);
    EXPECT_EQ(progress, status_text({"Busy ", "Idle ", " 50% ", "Idle "}));
}

TEST_F(PcxFiles, PalettePictureComesBackUnchanged)
{
    // Widths 1 to 4 need 3, 2, 1 and 0 padding columns; 64 and 65 lie beyond the longest run of
    // 63.
    for (int width : {1, 2, 3, 4, 37, 64, 65}) {
        SCOPED_TRACE(width);
        ScopedImage img, back;
        make_pattern(*img, width, 23, IMG_PAL, unsigned(width));
        ASSERT_TRUE(save(*img, "pal.pcx"));
        const Bytes file = read_file(dir.file("pal.pcx"));
        ASSERT_GE(file.size(), 128u + 769u);
        EXPECT_EQ(file[68], 1); // palette info
        EXPECT_EQ(file[66] | (file[67] << 8), pcx_bytes_per_line(width));
        ASSERT_TRUE(load_bytes(load_pcx, file, *back));
        EXPECT_EQ(back->type, IMG_PAL);
        EXPECT_EQ(back->width, width);
        EXPECT_EQ(back->height, 23);
        EXPECT_EQ(plane_bytes(*back, 0), plane_bytes(*img, 0));
        EXPECT_EQ(Bytes(back->palette, back->palette + 768),
                  Bytes(img->palette, img->palette + 768));
    }
}

// The file has no type of its own for grey that the reader would give back: the picture returns as
// a palette picture with the same indexes, and the ramp, entry k being (k, k, k), keeps its look.
// The palette info of 2 marks it as grey.
TEST_F(PcxFiles, GreyPictureGetsAGreyRamp)
{
    ScopedImage img, back;
    make_pattern(*img, 13, 5, IMG_GRAY);
    ASSERT_TRUE(save(*img, "grey.pcx"));
    const Bytes file = read_file(dir.file("grey.pcx"));
    ASSERT_GE(file.size(), 128u + 769u);
    EXPECT_EQ(file[68], 2);
    EXPECT_EQ(file[69], 0);
    EXPECT_EQ(file[file.size() - 769], 12);
    for (int k = 0; k < 256; ++k)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(file[file.size() - 768 + 3 * k + c], k) << "entry " << k;
    ASSERT_TRUE(load_bytes(load_pcx, file, *back));
    EXPECT_EQ(back->type, IMG_PAL);
    EXPECT_EQ(plane_bytes(*back, 0), plane_bytes(*img, 0));
}

// Each colour falls in its own bin and comes back as that bin's colour with
// its low bits filled in.
TEST_F(PcxFiles, TrueColourGoesThroughThePalette)
{
    // Red 200 is 11001000 and returns as 207, 11001111; blue 160 is 10100000 and returns as 191,
    // 10111111, so blue is kept more coarsely. A component of 0 stays 0.
    const Colour in[4] = {{200, 100, 50}, {255, 255, 255}, {0, 0, 160}, {0, 0, 0}};
    const Colour out[4] = {{207, 103, 63}, {255, 255, 255}, {0, 0, 191}, {0, 0, 0}};
    ScopedImage img, back;
    ASSERT_TRUE(alloc_image(*img, 4, 2, IMG_RGB));
    for (int i = 0; i < 8; ++i) {
        img->plane0[i] = in[i % 4].r;
        img->plane1[i] = in[i % 4].g;
        img->plane2[i] = in[i % 4].b;
    }
    img->valid = YES;
    std::string progress;
    ASSERT_TRUE(save(*img, "rgb.pcx", &progress));
    // The quantizer ends with Idle and the writer begins with it: one status.
    EXPECT_EQ(progress, status_text({"Busy ", "  1% ", "  5% ", " 25% ", " 40% ", " 80% ", " 95% ",
                                     "Idle ", " 50% ", "Idle "}));
    const Bytes file = read_file(dir.file("rgb.pcx"));
    ASSERT_GE(file.size(), 128u + 769u);
    EXPECT_EQ(file[68], 1);
    ASSERT_TRUE(load_bytes(load_pcx, file, *back));
    for (int i = 0; i < 8; ++i) {
        // Colours are compared through the palette, since the order in which the quantizer numbers
        // them is not part of what is tested.
        const uint8_t *e = back->palette + 3 * back->plane0[i];
        EXPECT_EQ(e[0], out[i % 4].r) << "pixel " << i;
        EXPECT_EQ(e[1], out[i % 4].g) << "pixel " << i;
        EXPECT_EQ(e[2], out[i % 4].b) << "pixel " << i;
    }
}

TEST_F(PcxFiles, WriterRefusesPicturesTheHeaderCannotHold)
{
    struct Case {
        int width, height;
        bool accepted;
    };
    // The width is limited by the bytes per line: 65533 would need 65536, too much for 16 bits.
    // The height is limited by the last row's number: 65536 rows end at 65535, the largest that
    // fits, and one more does not.
    const Case table[] = {
        {65532, 1, true},
        {65533, 1, false},
        {1, 65536, true},
        {1, 65537, false},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ScopedImage img;
        ASSERT_TRUE(alloc_image(*img, c.width, c.height, IMG_GRAY));
        img->valid = YES;
        const std::string name =
            "big" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".pcx";
        std::string progress;
        EXPECT_EQ(save(*img, name, &progress) != 0, c.accepted);
        if (!c.accepted) {
            // The size is checked before the file is made, so a refused picture leaves nothing
            // behind.
            EXPECT_FALSE(file_exists(dir.file(name)));
            EXPECT_EQ(progress, "");
            continue;
        }
        const Bytes file = read_file(dir.file(name));
        ASSERT_GE(file.size(), 128u);
        EXPECT_EQ(file[8] | (file[9] << 8), c.width - 1);
        EXPECT_EQ(file[10] | (file[11] << 8), c.height - 1);
        EXPECT_EQ(file[66] | (file[67] << 8), pcx_bytes_per_line(c.width));
        ScopedImage back;
        ASSERT_TRUE(load_bytes(load_pcx, file, *back));
        EXPECT_EQ(back->width, c.width);
        EXPECT_EQ(back->height, c.height);
        EXPECT_EQ(plane_bytes(*back, 0), plane_bytes(*img, 0));
    }
}

TEST_F(PcxFiles, WriterRefusesAnInvalidPicture)
{
    ScopedImage img;
    make_pattern(*img, 4, 4, IMG_PAL);
    // Size, pixels and type are in order, so only this flag can cause the refusal.
    img->valid = 0;
    std::string progress;
    EXPECT_FALSE(save(*img, "invalid.pcx", &progress));
    EXPECT_EQ(progress, "");
    EXPECT_FALSE(file_exists(dir.file("invalid.pcx")));
}

TEST_F(PcxFiles, WriterReportsAFileItCannotCreate)
{
    ScopedImage img;
    make_pattern(*img, 4, 4, IMG_GRAY);
    std::string progress;
    EXPECT_FALSE(save(*img, "no/such/folder.pcx", &progress));
    // The save makes the file before the writer starts, so the writer never
    // runs and shows nothing.
    EXPECT_EQ(progress, "");
}

TEST_F(PcxFiles, WriterReportsFailedWrites)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is not available";
    ScopedImage img;
    make_pattern(*img, 40, 30, IMG_PAL);
    capture_progress();
    // On Linux /dev/full can be opened but every write to it fails for lack of space. It is named
    // directly because the fixture's save() would look for it in the temporary folder.
    int result = save_pcx("/dev/full", *img);
    std::string progress = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    // The status must return to Idle after a failure too: five characters, then five backspaces
    // that bring the cursor back to where they began.
    EXPECT_EQ(progress.substr(progress.size() - 10), "Idle \b\b\b\b\b");
}

} // namespace
