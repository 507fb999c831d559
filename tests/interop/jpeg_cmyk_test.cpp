// Four-component JPEG files (CMYK and YCCK) load to the RGB that djpeg writes
// for them: real files from the suites beside the project and files made by
// ImageMagick in both colour spaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "core/image.h"
#include "formats/jpeg.h"
#include "test_support.h"

namespace {

// djpeg's PPM of a file: "P6\nW H\n255\n" then the samples; empty when djpeg
// gave no complete picture.
bool djpeg_rgb(const std::string &jpeg, const std::string &ppm, int &width, int &height, Bytes &samples)
{
    // The exit status is ignored on purpose: djpeg also ends with a nonzero status after mere
    // warnings, so the output alone decides. The redirection truncates the PPM first, so a picture
    // left there by an earlier call cannot pass for this one.
    run_shell("djpeg -pnm " + shell_quote(jpeg) + " > " + shell_quote(ppm) + " 2>/dev/null");
    const Bytes file = read_file(ppm);
    int maxval = 0, consumed = 0;
    const std::string head(file.begin(), file.begin() + long(std::min<size_t>(file.size(), 40)));
    // %n stores how many characters were read and is not counted in sscanf's result, hence 3 and
    // not 4.
    if (sscanf(head.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 || maxval != 255)
        return false;
    // One whitespace byte separates the maxval from the samples. For "P6\n61 37\n255\n", consumed
    // is 12, start is 13 and size is 61 * 37 * 3 = 6771, so the file must hold exactly 6784 bytes.
    const size_t start = size_t(consumed) + 1, size = size_t(width) * size_t(height) * 3;
    if (file.size() != start + size)
        return false;
    samples.assign(file.begin() + long(start), file.end());
    return true;
}

// A failed ASSERT leaves just this function, so a caller looping over files goes on to its next
// one.
void expect_like_djpeg(const std::string &jpeg, const TempDir &dir)
{
    SCOPED_TRACE(jpeg);
    int width = 0, height = 0;
    Bytes reference;
    ASSERT_TRUE(djpeg_rgb(jpeg, dir.file("reference.ppm"), width, height, reference));
    ScopedImage img;
    testing::internal::CaptureStderr();
    // The result is kept in ok so that the stderr capture is ended before an assertion can return;
    // the captured text is dropped.
    const int ok = load_image(jpeg.c_str(), *img, 0, 0);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    EXPECT_EQ(img->type, IMG_RGB);
    ASSERT_EQ(img->width, width);
    ASSERT_EQ(img->height, height);
    const Bytes ours = interleaved(*img);
    size_t first = 0;
    while (first < ours.size() && ours[first] == reference[first])
        ++first;
    // The index locates the fault: sample 10 is pixel 10 / 3 = 3, channel 10 % 3 = 1, its green.
    EXPECT_EQ(first, ours.size()) << "first differing sample at " << first;
}

// The real files whose SOURCES.tsv line says "4comp" (real and damaged).
std::vector<std::string> four_component_files(const std::string &realworld)
{
    // A list that cannot be opened gives no names rather than an error; the minimum count in the
    // calling test turns that into a failure.
    std::vector<std::string> names;
    std::ifstream tsv(realworld + "/SOURCES.tsv");
    std::string line;
    while (std::getline(tsv, line)) {
        std::istringstream fields(line);
        std::string name, format;
        fields >> name >> format;
        if (format == "jpg" && line.find(" 4comp") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

TEST(JpegCmyk, RealFilesLoadAsDjpegWritesThem)
{
    REQUIRE_TESTSUITES();
    REQUIRE_TOOL("djpeg");
    const std::string realworld = testsuites_dir() + "/realworld";
    TempDir dir;
    int compared = 0;
    for (const std::string &name : four_component_files(realworld)) {
        const std::string path = realworld + "/files/" + name;
        int w, h;
        Bytes samples;
        // Damaged files may leave djpeg without a picture to compare with. Probing first skips
        // them, where expect_like_djpeg would fail on its first assertion.
        if (!djpeg_rgb(path, dir.file("probe.ppm"), w, h, samples)) {
            std::cout << name << ": djpeg gives no picture, skipped\n";
            continue;
        }
        expect_like_djpeg(path, dir);
        ++compared;
    }
    // Two real files, and damaged ones that djpeg still decodes.
    EXPECT_GE(compared, 4);
}

TEST(JpegCmyk, ImageMagickFilesInBothColourSpacesLoadAsDjpegWritesThem)
{
    REQUIRE_TOOL("/usr/bin/convert");
    REQUIRE_TOOL("djpeg");
    TempDir dir;
    const std::string source = dir.file("source.ppm");
    // The fixed seed keeps the picture the same from run to run. Neither side is a multiple of 8
    // (61 = 7 * 8 + 5, 37 = 4 * 8 + 5), so partly filled blocks at the right and bottom edges are
    // compared too.
    ASSERT_TRUE(shell_ok("/usr/bin/convert -seed 7 -size 61x37 plasma:fractal " + shell_quote(source)));
    // The first three set the JPEG colour space explicitly; the last leaves it to ImageMagick and
    // stores all components at full resolution instead.
    const struct {
        const char *name, *options;
    } cases[] = {
        {"cmyk.jpg", "-colorspace CMYK -define jpeg:colorspace=4"},
        {"ycck.jpg", "-colorspace CMYK -define jpeg:colorspace=5"},
        {"cmyk-progressive.jpg", "-colorspace CMYK -define jpeg:colorspace=4 -interlace Plane"},
        {"ycck-444.jpg", "-colorspace CMYK -sampling-factor 1x1 -quality 60"},
    };
    for (const auto &c : cases) {
        const std::string out = dir.file(c.name);
        ASSERT_TRUE(shell_ok("/usr/bin/convert " + shell_quote(source) + " " + c.options + " " + shell_quote(out)));
        expect_like_djpeg(out, dir);
    }
}

} // namespace
