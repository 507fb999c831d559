// Every TIFF file of the public collections beside the project (realworld/,
// real and damaged alike, and libtiff's own test images): each one that
// Pillow or ImageMagick reads loads to the pixels they decode, under the
// program's conversions (tests/interop/tiff_reference.py states them); each
// other one is refused cleanly or loads. The files where this program
// deliberately differs from the reference are listed with the reason.

#include "formats/tiff.h"

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_time.h"
#include "read_whole.h"
#include "test_support.h"

namespace {

const char *const PYTHON = "/usr/bin/python3"; // the one with Pillow
const std::string SCRIPT = std::string(QUORVEL_SOURCE_DIR) + "/tests/interop/tiff_reference.py";

// Colour models the program converts through libtiff's RGBA interface,
// where Pillow and ImageMagick convert otherwise: these files are compared
// with tiff2rgba, the same interface used whole.
const std::map<std::string, std::string> LIBTIFF_RGBA = {
    {"pillow-hopper.Lab.tif", "CIELab: ImageMagick turns Lab into sRGB by its own formulas, Pillow keeps Lab"},
    {"pillow-lab.tif", "CIELab"},
    {"pillow-lab-green.tif", "CIELab"},
    {"pillow-lab-red.tif", "CIELab"},
    {"imagetestsuite-16f2a7e9adcda96170bc1fa873e275c1.tif", "LogL: ImageMagick maps the luminance otherwise"},
    {"image-rs-ycbcr_lzw_bt709.tif", "YCbCr"},
};

// Files the references read that this program refuses or reads otherwise,
// with the reason.
const std::map<std::string, std::string> DEPARTURES = {
    // Pillow keeps 12-bit levels unscaled in a 16-bit picture, so their
    // high byte is nearly black; this program takes the top 8 of the 12
    // bits (402 samples a level apart).
    {"pillow-12bit.cropped.tif", "12-bit grey"},
    // The opacity is the extra sample the ExtraSamples tag calls alpha (the
    // third); ImageMagick takes another one.
    {"rasterio-RGBA.uint16.tif", "grey, two unspecified samples, alpha"},
    // Extra samples of unspecified meaning are not opacity; ImageMagick
    // takes the first as alpha.
    {"rasterio-all-nodata.tif", "grey and three unspecified samples"},
    // Associated grey and alpha: the stored levels are kept as they are
    // (6318 samples differ from ImageMagick, by up to 230).
    {"minisblack-2c-8b-alpha.tiff", "grey with associated alpha"},
    // CMYK and an alpha sample: inks turned by libtiff's rule, then the
    // opacity; tiff2rgba drops the alpha, ImageMagick's CMYK rule differs.
    {"image-rs-TODO_hpredict_cmyk.tif", "CMYK with alpha (damaged)"},
    // Damaged files: after a decoding error the peers keep whatever the
    // decoder left for the rest of the strip; this program leaves those
    // rows black, and refuses a file of which no row decodes.
    {"imagetestsuite-m1-3562055aecf63b573f8a18c4034a4a23.tif", "damaged CCITT G4"},
    {"imagetestsuite-m2-63c8b14ea08a18c884d05a3431716047.tif", "damaged CCITT G4"},
    {"imagetestsuite-m6-63c8b14ea08a18c884d05a3431716047.tif", "damaged CCITT G4"},
    {"imagetestsuite-m3-299787ea764c0a88bc481364eded5556.tif", "damaged: no Photometric, no BitsPerSample"},
    {"imagetestsuite-m3-76d5d8fd02d58b774f2bae6f7b763e3e.tif", "damaged old-style JPEG tiles"},
    {"image-rs-ycbcr_lzw_broken.tif", "damaged YCbCr"},
    {"rasterio-corrupt.tif", "damaged JPEG tiles"},
    {"testfax3_bug54_1dnoEOL.tif", "CCITT G3 1D: no row decodes (premature EOL in every strip); ImageMagick shows a white page"},
};

struct Reference {
    bool read = false;
    std::string decoder;
    std::string kind; // grey, palette, colour, alpha
    bool associated = false; // colours stored premultiplied
    int width = 0, height = 0, channels = 0;
    Bytes samples;
};

Reference reference_of(const std::string &path, const TempDir &dir, bool libtiff)
{
    Reference ref;
    const std::string out = dir.file("reference.bin");
    RunResult r = run_shell(std::string(PYTHON) + " " + shell_quote(SCRIPT) + " " + shell_quote(path) + " " +
                            shell_quote(out) + (libtiff ? " libtiff" : "") + " 2>/dev/null");
    if (r.exit_code != 0)
        return ref;
    std::istringstream said(r.out);
    std::string associated;
    said >> ref.decoder >> ref.kind >> associated;
    ref.associated = associated == "associated";
    const Bytes file = read_file(out);
    const size_t line = std::find(file.begin(), file.end(), uint8_t('\n')) - file.begin();
    if (line >= file.size() ||
        sscanf(std::string(file.begin(), file.begin() + long(line)).c_str(), "%d %d %d", &ref.width, &ref.height,
               &ref.channels) != 3)
        return ref;
    ref.samples.assign(file.begin() + long(line) + 1, file.end());
    ref.read = ref.samples.size() == size_t(ref.width) * size_t(ref.height) * size_t(ref.channels);
    return ref;
}

Bytes as_rgb(const Reference &ref)
{
    if (ref.channels == 3)
        return ref.samples;
    Bytes out;
    out.reserve(ref.samples.size() * 3);
    for (uint8_t v : ref.samples)
        out.insert(out.end(), {v, v, v});
    return out;
}

// The TIFF files of both collections, as full paths.
std::vector<std::string> tiff_files()
{
    std::vector<std::string> paths;
    const std::string realworld = testsuites_dir() + "/realworld";
    std::ifstream sources(realworld + "/SOURCES.tsv");
    std::string line;
    while (std::getline(sources, line)) {
        std::istringstream fields(line);
        std::string name, format;
        std::getline(fields, name, '\t');
        std::getline(fields, format, '\t');
        if (format == "tif" || format == "tiff")
            paths.push_back(realworld + "/files/" + name);
    }
    const std::string suite = testsuites_dir() + "/tiff";
    if (DIR *d = opendir(suite.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".tif") == 0 || n.compare(n.size() - 5, 5, ".tiff") == 0))
                paths.push_back(suite + "/" + n);
        }
        closedir(d);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

class RealworldTiff : public testing::Test {
protected:
    TempDir dir;
};

TEST_F(RealworldTiff, EveryFileThePeersReadLoadsToTheirPixels)
{
    REQUIRE_TESTSUITES();
    REQUIRE_TOOL(PYTHON);
    REQUIRE_TOOL("/usr/bin/convert");
    const std::vector<std::string> paths = tiff_files();
    ASSERT_GE(paths.size(), 300u);

    int matched = 0, refused_by_all = 0, loaded_anyway = 0, departures = 0;
    std::string problems, slowest;
    double longest = 0;
    for (const std::string &path : paths) {
        const std::string name = base_name(path);
        const Reference ref = reference_of(path, dir, LIBTIFF_RGBA.count(name) != 0);
        ScopedImage img;
        const double start = process_cpu_seconds();
        const int loaded = read_whole<read_tiff>(path.c_str(), *img);
        const double seconds = process_cpu_seconds() - start;
        if (seconds > longest) {
            longest = seconds;
            slowest = name;
        }
        std::string problem;
        if (loaded ? img->valid != YES : img->allocated != 0)
            problem += " record left in a wrong state;";
        // Far above what any of these files needs, so that only a runaway
        // shows; processor time, which a busy machine does not stretch.
        if (seconds > 5.0)
            problem += " took " + std::to_string(seconds) + " processor seconds;";
        if (DEPARTURES.count(name)) {
            ++departures;
        } else if (!ref.read) {
            ++refused_by_all;
            loaded_anyway += loaded ? 1 : 0;
        } else if (!loaded) {
            problem += " " + ref.decoder + " reads it (" + ref.kind + "), this program refuses it;";
        } else if (img->width != ref.width || img->height != ref.height) {
            problem += " " + std::to_string(img->width) + "x" + std::to_string(img->height) + ", " + ref.decoder +
                       " " + std::to_string(ref.width) + "x" + std::to_string(ref.height) + ";";
        } else {
            const int type = ref.kind == "grey" ? IMG_GRAY : ref.kind == "palette" ? IMG_PAL : IMG_RGB;
            if (img->type != type && ref.kind != "libtiff")
                problem += " type " + std::to_string(img->type) + " for " + ref.decoder + "'s " + ref.kind + ";";
            const Bytes ours = rgb_of(*img);
            const Bytes theirs = as_rgb(ref);
            // The references give associated colours divided by the
            // opacity; multiplied again they may be a level off.
            const int slack = ref.associated ? 1 : 0;
            size_t differ = 0;
            int most = 0;
            for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
                if (std::abs(int(ours[i]) - int(theirs[i])) > slack) {
                    ++differ;
                    most = std::max(most, std::abs(int(ours[i]) - int(theirs[i])));
                }
            }
            if (differ)
                problem += " differs from " + ref.decoder + " (" + ref.kind + ") in " + std::to_string(differ) +
                           " of " + std::to_string(ours.size()) + " samples, by up to " + std::to_string(most) + ";";
            else if (problem.empty())
                ++matched;
        }
        if (!problem.empty())
            problems += name + ":" + problem + "\n";
    }
    EXPECT_EQ(problems, "");
    std::fprintf(stderr, "matched %d, read by neither reference %d (of them loaded here %d), departures %d; "
                 "slowest load %.3f processor seconds (%s)\n",
                 matched, refused_by_all, loaded_anyway, departures, longest, slowest.c_str());
}

} // namespace
