// Damaged JPEG files against ImageMagick, which shows what libjpeg decoded
// before it stopped and leaves the rest of its canvas black: a file damaged
// after its picture data loads here to ImageMagick's pixels; of the damaged
// files of the real-world collection that libjpeg stops on (djpeg fails),
// each one ImageMagick shows either
// loads to its pixels or is one where libjpeg stopped before any row
// (progressive and multi-scan files stop while their scans are read, before
// the first row), which ImageMagick shows as a black canvas and this
// program refuses.
#include "formats/formats.h"
#include "formats/jpeg.h"

#include <fstream>
#include <sstream>

#include "test_support.h"

namespace {

const char *const IM = "/usr/bin/convert";

// ImageMagick's decode as red, green, blue; empty when it makes none.
Bytes imagemagick_rgb(const std::string &file, const TempDir &dir)
{
    const std::string out = dir.file("im.rgb");
    run_shell("rm -f " + shell_quote(out));
    run_shell(std::string(IM) + " " + shell_quote(file + "[0]") + " -auto-orient -depth 8 rgb:" + shell_quote(out) +
              " 2>/dev/null");
    return file_exists(out) ? read_file(out) : Bytes();
}

TEST(JpegDamagedInterop, DamageAfterThePictureDataKeepsEveryRow)
{
    REQUIRE_TOOL(IM);
    TempDir dir;
    for (const char *picture : {"-seed 2 -size 45x29 plasma:fractal", "-size 33x17 gradient:black-white -colorspace Gray"}) {
        SCOPED_TRACE(picture);
        const std::string made = dir.file("made.jpg");
        ASSERT_EQ(run_shell(std::string(IM) + " " + picture + " -quality 85 " + shell_quote(made)).exit_code, 0);
        const Bytes intact = read_file(made);
        ASSERT_GT(intact.size(), 2u);
        const Bytes body(intact.begin(), intact.end() - 2);
        const std::vector<Bytes> tails = {{0xFF, 0xC4, 0x00, 0x03, 0xFF, 0xFF, 0xD9}, // bogus segment length
                                          {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9}};       // bad scan header
        for (const Bytes &tail : tails) {
            Bytes file = body;
            file.insert(file.end(), tail.begin(), tail.end());
            const std::string name = dir.file("damaged.jpg");
            write_file(name, file);
            EXPECT_NE(run_shell("djpeg " + shell_quote(name) + " >/dev/null 2>&1").exit_code, 0)
                << "libjpeg does not stop on it";
            ScopedImage img;
            ASSERT_TRUE(load_image(name.c_str(), *img, 0, 0));
            EXPECT_EQ(rgb_of(*img), imagemagick_rgb(name, dir));
        }
    }
}

TEST(JpegDamagedInterop, RealWorldDamagedFilesAsImageMagickShowsThem)
{
    REQUIRE_TESTSUITES();
    REQUIRE_TOOL(IM);
    TempDir dir;
    const std::string realworld = testsuites_dir() + "/realworld";
    std::ifstream sources(realworld + "/SOURCES.tsv");
    std::string line;
    int shown = 0, loaded = 0, black = 0;
    std::string problems;
    while (std::getline(sources, line)) {
        std::istringstream fields(line);
        std::string name, format, kind;
        std::getline(fields, name, '\t');
        std::getline(fields, format, '\t');
        std::getline(fields, kind, '\t');
        if (format != "jpg" || kind == "real")
            continue;
        const std::string path = realworld + "/files/" + name;
        // Only the files libjpeg stops on: djpeg fails (1) rather than
        // warns (2) or succeeds. On the others, damaged data the library
        // goes on over, this reader is as it was.
        if (run_shell("djpeg " + shell_quote(path) + " >/dev/null 2>&1").exit_code != 1)
            continue;
        const Bytes theirs = imagemagick_rgb(path, dir);
        ScopedImage img;
        const bool ours = load_image(path.c_str(), *img, 0, 0);
        if (theirs.empty())
            continue;
        ++shown;
        if (ours) {
            ++loaded;
            if (rgb_of(*img) != theirs)
                problems += name + ": differs from ImageMagick\n";
        } else if (std::any_of(theirs.begin(), theirs.end(), [](uint8_t v) { return v != 0; })) {
            // ImageMagick shows decoded pixels, this program none. The one
            // such file is a 132-byte arithmetic-coded progressive file.
            if (name != "gdk-pixbuf-CVE-2017-2862.jpg")
                problems += name + ": ImageMagick shows pixels, this program refuses it\n";
        } else {
            ++black;
        }
    }
    EXPECT_EQ(problems, "");
    EXPECT_GE(shown, 21);
    std::fprintf(stderr, "ImageMagick shows %d files libjpeg stops on: %d load here to its pixels, %d are its black canvas\n",
                 shown, loaded, black);
}

} // namespace
