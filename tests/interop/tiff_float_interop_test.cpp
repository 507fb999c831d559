// Floating-point TIFF files written by ImageMagick (16, 32 and 64 bits,
// with the floating-point predictor and LZW or Deflate, or no predictor): they load exactly to
// the stated rule applied to libtiff's decode of the numbers
// (tiff_reference.py), and within a level of ImageMagick's own 8-bit decode,
// which rounds otherwise (a value of 0.5 becomes 127 there, 128 here).
#include "formats/tiff.h"

#include <sstream>

#include "read_whole.h"
#include "test_support.h"

namespace {

const char *const PYTHON = "/usr/bin/python3";
const char *const IM = "/usr/bin/convert";
// The path is absolute or relative as the build's QUORVEL_SOURCE_DIR gives it, so finding the
// script does not depend on the test's temporary folder.
const std::string SCRIPT = std::string(QUORVEL_SOURCE_DIR) + "/tests/interop/tiff_reference.py";

TEST(TiffFloatInterop, ImageMagicksFloatFilesLoadByTheRule)
{
    REQUIRE_TOOL(PYTHON);
    REQUIRE_TOOL(IM);
    REQUIRE_TOOL("tiffcp");
    TempDir dir;
    // These are ImageMagick options, put into the command unquoted so that the shell splits them
    // into words. The fixed seed keeps the plasma picture the same from run to run.
    const std::string pictures[] = {"-size 23x7 gradient:black-white -colorspace Gray",
                                    "-seed 5 -size 31x17 plasma:fractal"};
    int compared = 0;
    // In the options below, tiff:predictor=3 asks for the floating-point predictor and 1 for none.
    // A failed ASSERT leaves the whole test, so later combinations are then not tried.
    for (const std::string &picture : pictures)
        for (const char *depth : {"16", "32", "64"})
            for (const char *compression : {"-compress zip -define tiff:predictor=3",
                                            "-compress lzw -define tiff:predictor=3",
                                            "-compress zip -define tiff:predictor=1"}) {
                const std::string what = picture + " -depth " + depth + " " + compression;
                SCOPED_TRACE(what);
                const std::string file = dir.file("f.tif");
                RunResult made = run_shell(std::string(IM) + " " + picture +
                                           " -define quantum:format=floating-point -depth " + depth + " " +
                                           compression + " " + shell_quote(file));
                ASSERT_EQ(made.exit_code, 0) << made.err;
                ScopedImage img;
                ASSERT_TRUE(read_whole<read_tiff>(file.c_str(), *img));
                // The match is case-sensitive and relies on "-colorspace Gray" in the first entry
                // of pictures; rewording that option would change the type expected here and the
                // raw format asked of ImageMagick below.
                const bool grey = picture.find("Gray") != std::string::npos;
                EXPECT_EQ(img->type, grey ? IMG_GRAY : IMG_RGB);

                const std::string ref = dir.file("ref.bin");
                RunResult r = run_shell(std::string(PYTHON) + " " + shell_quote(SCRIPT) + " " + shell_quote(file) +
                                        " " + shell_quote(ref));
                ASSERT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out.substr(0, 12), "libtiff+rule");
                const Bytes data = read_file(ref);
                // The reference file is one text line with width, height and channels, then the
                // raw samples. For the grey picture the line starts "23 7" and 23 * 7 = 161 sample
                // bytes follow.
                const auto nl = std::find(data.begin(), data.end(), uint8_t('\n'));
                // Without a newline, nl + 1 below would step past the end of the data.
                ASSERT_NE(nl, data.end());
                int w = 0, h = 0, channels = 0;
                std::istringstream(std::string(data.begin(), nl)) >> w >> h >> channels;
                ASSERT_EQ(w, img->width);
                ASSERT_EQ(h, img->height);
                EXPECT_EQ(Bytes(nl + 1, data.end()), interleaved(*img)) << "against the rule";

                const std::string theirs = dir.file("im.raw");
                // The gray: or rgb: prefix makes the output headerless, with one or three bytes
                // per pixel to match interleaved(): 161 bytes for the gradient, 31 * 17 * 3 = 1581
                // for the plasma.
                RunResult d = run_shell(std::string(IM) + " " + shell_quote(file) + " -depth 8 " +
                                        (grey ? "gray:" : "rgb:") + shell_quote(theirs));
                ASSERT_EQ(d.exit_code, 0) << d.err;
                const Bytes im = read_file(theirs);
                const Bytes ours = interleaved(*img);
                // The loop below indexes both buffers by the size of ours, so a shorter decode
                // must stop the test here.
                ASSERT_EQ(im.size(), ours.size());
                int most = 0;
                for (size_t i = 0; i < ours.size(); ++i)
                    most = std::max(most, std::abs(int(ours[i]) - int(im[i])));
                EXPECT_LE(most, 1) << "against ImageMagick";
                ++compared;
            }
    // 2 pictures * 3 depths * 3 compressions = 18; a change to any of the lists must change this
    // number too.
    EXPECT_EQ(compared, 18);
}

} // namespace
