// TIFF files the program reads through libtiff: compressions, layouts,
// sample sizes and colour models, made at test time by libtiff's tiffcp and
// tiffset and by Pillow from pictures whose pixels the test knows.

#include "formats/tiff.h"

#include <string>
#include <vector>

#include "read_whole.h"
#include "test_support.h"

namespace {

const char *const PYTHON = "/usr/bin/python3"; // the one with Pillow

// The sides differ, so a swapped width and height shows, and neither is a multiple of 16. With 16
// x 16 tiles the last column of tiles holds only 5 picture columns (37 = 2 * 16 + 5) and the last
// row only 7 rows (23 = 16 + 7), so the padding has to be cut off.
constexpr int W = 37, H = 23;

// Interleaved RGB with many distinct colours.
Bytes colourful()
{
    Bytes out;
    // Rows run top to bottom and pixels left to right, three bytes each. The pixel at x = 1, y = 1
    // is 10, 43, 11: the blue sum is 267 and wraps to 11. The x * y term keeps green from being a
    // plain slope, so shifted or swapped rows do not look alike.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            out.insert(out.end(), {uint8_t((x * 7 + y * 3) & 0xFF), uint8_t((x * 13 + y * 29 + x * y) & 0xFF),
                                   uint8_t((255 - x * 5 + y * 17) & 0xFF)});
    return out;
}

// Runs a Python snippet with Pillow; `src` and `out` are bound to the two
// file names.
testing::AssertionResult pillow(const std::string &code, const std::string &src, const std::string &out)
{
    // With -c Python puts "-c" itself in argv[0], so the two file names arrive as argv[1] and
    // argv[2]. The snippet is appended to the import lines at top level, so it must start without
    // indentation; its newlines and quotes reach Python because the whole script is quoted as one
    // shell word.
    return shell_ok(std::string(PYTHON) + " -c " +
                    shell_quote("import sys\nfrom PIL import Image\nsrc, out = sys.argv[1], sys.argv[2]\n" + code) +
                    " " + shell_quote(src) + " " + shell_quote(out));
}

class TiffVariants : public testing::Test {
protected:
    // Runs before each test on a fresh fixture object. A failed ASSERT here keeps the test body
    // from running without its source file.
    void SetUp() override
    {
        rgb = colourful();
        ScopedImage img;
        picture_from_samples(*img, W, H, 3, rgb);
        plain = dir.file("plain.tif");
        ASSERT_TRUE(save_tiff(plain.c_str(), *img));
        // The same pixels outside TIFF, so that Pillow builds its variants without depending on
        // save_tiff.
        ppm = dir.file("source.ppm");
        write_ppm(ppm, W, H, rgb);
    }

    TempDir dir;
    Bytes rgb;
    std::string plain; // this program's own uncompressed RGB file
    std::string ppm;
};

// Every compression and layout tiffcp writes for 8-bit RGB: the pixels come
// back exactly (JPEG apart).
TEST_F(TiffVariants, CompressionsAndLayoutsOfRgb)
{
    REQUIRE_TOOL("tiffcp");
    // The options go into the command unquoted so that the shell splits them into separate
    // arguments. Row counts that do not divide 23 leave a short last strip: 5 rows per strip gives
    // four full strips and one of 3 rows.
    const struct {
        const char *name;
        const char *options;
    } cases[] = {
        {"LZW", "-c lzw"},
        {"LZW with the horizontal predictor", "-c lzw:2"},
        {"Deflate with the predictor", "-c zip:2"},
        {"PackBits", "-c packbits"},
        {"LZMA", "-c lzma"},
        {"Zstandard", "-c zstd"},
        {"big-endian LZW, 5 rows per strip", "-B -c lzw -r 5"},
        {"planes apart", "-p separate"},
        {"planes apart, LZW, 4 rows per strip", "-p separate -c lzw -r 4"},
        {"tiles of 16 x 16", "-t -w 16 -l 16"},
        {"LZW tiles, planes apart", "-t -w 16 -l 32 -p separate -c lzw"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass overwrites the same file, so the trace name above is what identifies a failing
        // case.
        const std::string tif = dir.file("variant.tif");
        ASSERT_TRUE(shell_ok("tiffcp " + std::string(c.options) + " " + shell_quote(plain) + " " + shell_quote(tif)));
        ScopedImage img;
        ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
        EXPECT_EQ(img->type, IMG_RGB);
        // Three samples per pixel must not produce an alpha plane.
        EXPECT_EQ(img->alpha, nullptr);
        ASSERT_EQ(img->width, W);
        ASSERT_EQ(img->height, H);
        EXPECT_TRUE(interleaved(*img) == rgb);
    }
}

// JPEG inside, YCbCr or RGB, in strips or tiles: the pixels Pillow decodes
// (through libtiff and libjpeg as well).
TEST_F(TiffVariants, JpegInsideIsDecodedToRgb)
{
    REQUIRE_TOOL("tiffcp");
    REQUIRE_TOOL(PYTHON);
    for (const char *options : {"-c jpeg:95", "-c jpeg:95 -t -w 16 -l 16", "-c jpeg:r:95", "-c jpeg:75 -r 16"}) {
        SCOPED_TRACE(options);
        const std::string tif = dir.file("jpeg.tif");
        ASSERT_TRUE(shell_ok("tiffcp " + std::string(options) + " " + shell_quote(plain) + " " + shell_quote(tif)));
        // JPEG is lossy, so the result cannot be compared with rgb. Pillow's decoding of the same
        // file is the reference, and it must match byte for byte, without a tolerance.
        ASSERT_TRUE(pillow("Image.open(src).convert('RGB').save(out)", tif, tif + ".ppm"));
        ScopedImage img;
        ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
        EXPECT_EQ(img->type, IMG_RGB);
        ASSERT_EQ(img->width, W);
        ASSERT_EQ(img->height, H);
        EXPECT_TRUE(read_pnm(read_file(tif + ".ppm")).rgb == interleaved(*img));
    }
}

// Grey, bilevel, palette, alpha and CMYK pictures as Pillow writes them.
TEST_F(TiffVariants, ColourModelsFromPillow)
{
    REQUIRE_TOOL(PYTHON);
    const std::string tif = dir.file("model.tif");
    {
        SCOPED_TRACE("8-bit grey, LZW");
        ASSERT_TRUE(pillow("Image.open(src).convert('L').save(out, compression='tiff_lzw')", ppm, tif));
        ScopedImage img;
        ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
        EXPECT_EQ(img->type, IMG_GRAY);
        // The 16-bit and RGBA blocks below read this file again, so this block has to stay ahead
        // of them.
        const std::string grey = dir.file("grey.pgm");
        ASSERT_TRUE(pillow("Image.open(src).convert('L').save(out)", ppm, grey));
        EXPECT_TRUE(read_pnm(read_file(grey)).samples == plane_bytes(*img, 0));
    }
    {
        SCOPED_TRACE("16-bit grey: the high byte");
        // The low byte is the complement of the high one, which tells taking the high byte from
        // scaling. For p = 0 the sample is 255: its high byte is 0, while 255 / 257 rounded would
        // give 1.
        ASSERT_TRUE(pillow("im = Image.open(src).convert('L')\n"
                           "v = Image.new('I;16', im.size)\n"
                           "v.putdata([p * 256 + 255 - p for p in im.getdata()])\n"
                           "v.save(out)",
                           ppm, tif));
        ScopedImage img;
        ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
        EXPECT_EQ(img->type, IMG_GRAY);
        EXPECT_TRUE(read_pnm(read_file(dir.file("grey.pgm"))).samples == plane_bytes(*img, 0));
    }
    // (Without compression Pillow leaves BitsPerSample out, and the own
    // reader takes such a file as 8-bit RGB.)
    for (const char *compression : {"'group4'", "'group3'", "'packbits'", "'tiff_lzw'"}) {
        SCOPED_TRACE(std::string("bilevel, compression ") + compression);
        // The threshold comes before convert('1') so that only 0 and 255 remain and dithering has
        // no error to spread. A row of 37 pixels packs into 5 bytes, the last 3 bits being padding
        // that must not become pixels.
        ASSERT_TRUE(pillow("im = Image.open(src).convert('L').point(lambda v: 255 if v > 100 else 0).convert('1')\n"
                           "im.save(out, compression=" + std::string(compression) + ")\n"
                           "im.convert('L').save(out + '.pgm')",
                           ppm, tif));
        ScopedImage img;
        ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
        EXPECT_EQ(img->type, IMG_GRAY);
        EXPECT_TRUE(read_pnm(read_file(tif + ".pgm")).samples == plane_bytes(*img, 0));
    }
    {
        SCOPED_TRACE("palette of 40 colours");
        // Quantizing changes colours, so the reference is the quantized picture, not rgb.
        // Comparing colours instead of indices leaves the order of the palette free.
        ASSERT_TRUE(pillow("im = Image.open(src).quantize(40)\n"
                           "im.save(out)\n"
                           "im.convert('RGB').save(out + '.ppm')",
                           ppm, tif));
        ScopedImage img;
        ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
        EXPECT_EQ(img->type, IMG_PAL);
        EXPECT_TRUE(read_pnm(read_file(tif + ".ppm")).rgb == rgb_of(*img));
    }
    {
        SCOPED_TRACE("RGBA, unassociated alpha: colours premultiplied");
        ASSERT_TRUE(pillow("im = Image.open(src).convert('RGBA')\n"
                           "im.putalpha(Image.open(src).convert('L'))\n"
                           "im.save(out, compression='tiff_adobe_deflate')",
                           ppm, tif));
        ScopedImage img;
        ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
        EXPECT_EQ(img->type, IMG_RGB);
        ASSERT_NE(img->alpha, nullptr);
        const Bytes alpha = read_pnm(read_file(dir.file("grey.pgm"))).samples;
        // The size is checked first because the loop below indexes alpha by pixel.
        ASSERT_EQ(alpha.size(), size_t(W * H));
        EXPECT_TRUE(Bytes(img->alpha, img->alpha + W * H) == alpha);
        Bytes expected(rgb.size());
        // Three colour bytes share one alpha byte, hence i / 3. Adding 127 rounds to nearest:
        // colour 200 with alpha 99 gives 19927 / 255 = 78, where plain division of 19800 would
        // give 77.
        for (size_t i = 0; i < rgb.size(); ++i)
            expected[i] = uint8_t((rgb[i] * alpha[i / 3] + 127) / 255);
        EXPECT_TRUE(interleaved(*img) == expected);
    }
    {
        SCOPED_TRACE("CMYK, as libtiff's RGBA interface turns inks into colours");
        ASSERT_TRUE(pillow("im = Image.open(src).convert('CMYK')\n"
                           "im.save(out)\n"
                           "open(out + '.cmyk', 'wb').write(im.tobytes())",
                           ppm, tif));
        ScopedImage img;
        ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
        EXPECT_EQ(img->type, IMG_RGB);
        const Bytes inks = read_file(tif + ".cmyk");
        ASSERT_EQ(inks.size(), size_t(4 * W * H));
        Bytes expected;
        // Four ink bytes make one pixel, black last. The division truncates, unlike the alpha
        // case: with black 55 and cyan 100, red is 200 * 155 / 255 = 121, not 122.
        for (size_t i = 0; i < inks.size(); i += 4) {
            const unsigned k = 255u - inks[i + 3];
            for (int c = 0; c < 3; ++c)
                expected.push_back(uint8_t(k * (255u - inks[i + unsigned(c)]) / 255));
        }
        EXPECT_TRUE(interleaved(*img) == expected);
    }
}

// The Orientation tag turns the picture; only the first page of a
// multi-page file is read.
TEST_F(TiffVariants, OrientationAndFirstPage)
{
    REQUIRE_TOOL("tiffcp");
    REQUIRE_TOOL("tiffset");
    const std::string tif = dir.file("turned.tif");
    // Tag 274 is Orientation and 6 asks for a quarter turn clockwise; tiffset changes the file in
    // place.
    ASSERT_TRUE(shell_ok("tiffcp -c lzw " + shell_quote(plain) + " " + shell_quote(tif) + " && tiffset -s 274 6 " +
                         shell_quote(tif)));
    ScopedImage img;
    ASSERT_TRUE(read_whole<read_tiff>(tif.c_str(), *img));
    ASSERT_EQ(img->width, H);
    ASSERT_EQ(img->height, W);
    // Turned 90 degrees clockwise: the stored first row is the last column.
    const Bytes got = interleaved(*img);
    // The turned picture is H pixels wide, so stored pixel (x, 0) lands in row x, column H - 1.
    // For x = 2 that is byte 3 * (2 * 23 + 22) = 204, compared with byte 6 of rgb.
    for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(got[3 * (size_t(x) * H + (H - 1)) + c], rgb[3 * size_t(x) + c]) << "x " << x;

    // The own reader turns its files the same way.
    const std::string own = dir.file("own.tif");
    // A plain copy stays uncompressed, unlike the LZW file above. Comparing it with got covers all
    // pixels, not just the first row.
    ASSERT_TRUE(shell_ok("cp " + shell_quote(plain) + " " + shell_quote(own) + " && tiffset -s 274 6 " +
                         shell_quote(own)));
    ScopedImage same;
    ASSERT_TRUE(read_whole<read_tiff>(own.c_str(), *same));
    EXPECT_TRUE(interleaved(*same) == got);

    const std::string pages = dir.file("pages.tif");
    ScopedImage other;
    // The second page is 5 x 4, so reading the wrong page already fails on the width.
    make_pattern(*other, 5, 4, IMG_RGB, 9);
    const std::string second = dir.file("second.tif");
    ASSERT_TRUE(save_tiff(second.c_str(), *other));
    ASSERT_TRUE(shell_ok("tiffcp -c lzw " + shell_quote(plain) + " " + shell_quote(second) + " " +
                         shell_quote(pages)));
    ScopedImage first;
    ASSERT_TRUE(read_whole<read_tiff>(pages.c_str(), *first));
    ASSERT_EQ(first->width, W);
    EXPECT_TRUE(interleaved(*first) == rgb);
}

// A file libtiff cannot read is refused without a status, the record empty.
TEST_F(TiffVariants, UndecodableFilesAreRefusedQuietly)
{
    REQUIRE_TOOL("tiffcp");
    const std::string tif = dir.file("cut.tif");
    ASSERT_TRUE(shell_ok("tiffcp -c lzw " + shell_quote(plain) + " " + shell_quote(tif)));
    Bytes bytes = read_file(tif);
    // Every strip's data overwritten with a code LZW never starts with.
    for (size_t i = 8; i < bytes.size() && i < 8 + 200; ++i)
        bytes[i] = 0xFF;
    write_file(tif, bytes);
    testing::internal::CaptureStdout();
    ScopedImage img;
    // The result is kept and checked only after the capture has ended, so no assertion can leave
    // the test with stdout still redirected.
    const int loaded = read_whole<read_tiff>(tif.c_str(), *img);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(img->allocated, 0);
    EXPECT_EQ(shown, "");
}

} // namespace
