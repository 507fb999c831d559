// The TGA and PCX files of the realworld collection (files of other
// projects' repositories, real and damaged): every one that Pillow or
// ImageMagick reads loads to the pixels they decode, and every other one is
// refused or loaded cleanly. The collection holds no reference pictures of
// the source repositories beside these files, so Pillow is the reference
// where it reads a file (it follows both TGA origin bits, which ImageMagick
// 6.9 does not) and ImageMagick where Pillow does not.
//
// The comparison is under the program's own conversions: palette pictures
// by their colours, grey as one plane, colours premultiplied by alpha (the
// picture flattened over black) with the alpha plane itself compared, and a
// picture whose alpha is zero everywhere or 255 everywhere taken as opaque.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/pcx.h"
#include "formats/tga.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The TGA reader's picture, loaded whole.
int load_tga(const char *name, PlanarImage &img) { return read_whole(read_tga, name, img); }
// The PCX reader's picture, loaded whole.
int load_pcx(const char *name, PlanarImage &img) { return read_whole(read_pcx, name, img); }

const char *const PYTHON = "/usr/bin/python3"; // the one with Pillow

// Writes <name>.ref into the output folder for every file Pillow or, failing
// it, ImageMagick reads: a line "decoder width height mode" and then the
// pixels as red, green, blue, alpha.
const char *const REFERENCE_SCRIPT = R"PY(
import sys, os, subprocess
from PIL import Image
src, out = sys.argv[1], sys.argv[2]

def pillow(path):
    im = Image.open(path)
    im.load()
    return ('pillow', im.size[0], im.size[1], im.mode, im.convert('RGBA').tobytes())

def imagemagick(path, head):
    r = subprocess.run(['/usr/bin/convert', path + '[0]', '-depth', '8', 'rgba:-'],
                       capture_output=True, timeout=20)
    s = subprocess.run(['/usr/bin/convert', path + '[0]', '-format', '%w %h %A', 'info:'],
                       capture_output=True, timeout=20)
    if r.returncode != 0 or s.returncode != 0:
        return None
    w, h, matte = s.stdout.decode().split()
    im = Image.frombytes('RGBA', (int(w), int(h)), r.stdout)
    if path.endswith('.tga'):
        # ImageMagick 6.9 takes every TGA file's first stored pixel as the
        # top left one.
        if not head[17] & 0x20:
            im = im.transpose(Image.FLIP_TOP_BOTTOM)
        if head[17] & 0x10:
            im = im.transpose(Image.FLIP_LEFT_RIGHT)
    if path.endswith('.pcx') and head[3] == 1 and head[65] == 1:
        # ImageMagick 6.9 shows 1-bit one-plane PCX files with 0 white, the
        # other way round from Pillow (both read kimageformats-Format_Mono.pcx,
        # every pixel opposite), and from kimageformats-ccbug_463951.pcx, the
        # colour form of kimageformats-mono.pcx.
        r, g, b, a = im.split()
        im = Image.merge('RGBA', [c.point(lambda v: 255 - v) for c in (r, g, b)] + [a])
    return ('imagemagick', im.size[0], im.size[1], 'RGBA' if matte == 'True' else 'RGB', im.tobytes())

for name in sys.argv[3:]:
    path = os.path.join(src, name)
    head = open(path, 'rb').read(128)
    # Pillow 9.4 neither reads nor skips a TGA colour map of 15-bit entries,
    # and takes the planes of a 1-bit PCX line to be ceil(width / 8) bytes
    # apart whatever the header says.
    im_first = (name.endswith('.tga') and len(head) >= 18 and head[1] == 1 and head[7] == 15) or \
               (name.endswith('.pcx') and len(head) >= 66 and head[3] == 1 and head[65] > 1)
    ref = None
    for decode in ([imagemagick] if im_first else [pillow, imagemagick]):
        try:
            ref = pillow(path) if decode is pillow else imagemagick(path, head)
        except Exception:
            ref = None
        if ref is not None:
            break
    if ref is None:
        continue
    with open(os.path.join(out, name + '.ref'), 'wb') as f:
        f.write(('%s %d %d %s\n' % ref[:4]).encode())
        f.write(ref[4])
)PY";

struct Entry {
    std::string name;
    std::string format;
    std::string kind;
};

std::vector<Entry> tga_and_pcx_files(const std::string &sources)
{
    std::vector<Entry> out;
    std::ifstream in(sources);
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry e;
        std::getline(fields, e.name, '\t');
        std::getline(fields, e.format, '\t');
        std::getline(fields, e.kind, '\t');
        if (e.format == "tga" || e.format == "pcx")
            out.push_back(e);
    }
    return out;
}

struct Reference {
    std::string decoder;
    int width = 0;
    int height = 0;
    std::string mode;
    Bytes rgba;
};

bool read_reference(const std::string &path, Reference &r)
{
    const Bytes file = read_file(path);
    size_t end = 0;
    while (end < file.size() && file[end] != '\n')
        ++end;
    if (end == file.size())
        return false;
    std::istringstream head(std::string(file.begin(), file.begin() + long(end)));
    head >> r.decoder >> r.width >> r.height >> r.mode;
    r.rgba.assign(file.begin() + long(end) + 1, file.end());
    return r.rgba.size() == 4 * size_t(r.width) * size_t(r.height);
}

// Whether the picture's type is the one this program gives for Pillow's
// mode (ImageMagick's output does not say).
bool type_fits(const PlanarImage &img, const Reference &ref)
{
    if (ref.decoder != "pillow")
        return true;
    if (ref.mode == "L") // Pillow takes a PCX palette of grey ramp as grey
        return img.type == IMG_GRAY || img.type == IMG_PAL;
    if (ref.mode == "P" || ref.mode == "1")
        return img.type == IMG_PAL;
    return img.type == IMG_RGB;
}

// Empty when the picture matches the reference, else what differs.
std::string compare(const PlanarImage &img, const Reference &ref)
{
    std::ostringstream why;
    if (img.width != ref.width || img.height != ref.height) {
        why << "size " << img.width << "x" << img.height << ", reference " << ref.width << "x" << ref.height;
        return why.str();
    }
    const size_t n = size_t(ref.width) * size_t(ref.height);
    unsigned any = 0, all = 255;
    for (size_t i = 0; i < n; ++i) {
        any |= ref.rgba[4 * i + 3];
        all &= ref.rgba[4 * i + 3];
    }
    const bool alpha = (ref.mode == "RGBA" || ref.mode == "LA") && any != 0 && all != 255;
    if (!type_fits(img, ref)) {
        why << "type " << img.type << " for mode " << ref.mode;
        return why.str();
    }
    if (alpha != (img.alpha != nullptr)) {
        why << (alpha ? "no alpha plane" : "an alpha plane") << " for mode " << ref.mode;
        return why.str();
    }
    const Bytes rgb = rgb_of(img);
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned a = alpha ? ref.rgba[4 * i + 3] : 255;
        bool same = !alpha || img.alpha[i] == a;
        for (int c = 0; c < 3; ++c) {
            const unsigned v = ref.rgba[4 * i + size_t(c)];
            same = same && rgb[3 * i + size_t(c)] == (alpha ? (v * a + 127) / 255 : v);
        }
        if (!same && wrong++ == 0)
            first = i;
    }
    if (wrong) {
        const size_t i = first;
        why << wrong << " of " << n << " pixels differ; first at (" << i % size_t(ref.width) << ","
            << i / size_t(ref.width) << "): (" << int(rgb[3 * i]) << "," << int(rgb[3 * i + 1]) << ","
            << int(rgb[3 * i + 2]) << (alpha ? "," + std::to_string(img.alpha[i]) : std::string())
            << "), reference (" << int(ref.rgba[4 * i]) << "," << int(ref.rgba[4 * i + 1]) << ","
            << int(ref.rgba[4 * i + 2]) << "," << int(ref.rgba[4 * i + 3]) << ")";
    }
    return why.str();
}

// Files a reference decoder reads that this program refuses, with the
// reason.
const std::map<std::string, std::string> STILL_REFUSED = {
    {"gdk-pixbuf-colormap-image-without-colormap.tga",
     "colour-mapped, but the header says there is no colour map; Pillow shows the indexes through its "
     "default palette, ImageMagick refuses it"},
};

// Files that load to other pixels than the reference decoder gives, with the
// reason.
const std::map<std::string, std::string> KNOWN_DIFFERENT = {
    {"kimageformats-ccbug_463951.pcx",
     "8-bit one-plane lines are decoded one by one, the rest of a run at a line's end dropped (the "
     "reader's rule for these files, which every other 8-bit file of the collection agrees with); "
     "ImageMagick carries runs on into the next line and Pillow refuses the file"},
};

TEST(RealworldTgaPcx, FilesLoadAsTheReferenceDecodersDecodeThem)
{
    REQUIRE_TESTSUITES();
    REQUIRE_TOOL(PYTHON);
    REQUIRE_TOOL("/usr/bin/convert");
    const std::string folder = testsuites_dir() + "/realworld";
    const std::vector<Entry> files = tga_and_pcx_files(folder + "/SOURCES.tsv");
    ASSERT_FALSE(files.empty()) << "no TGA or PCX files in " << folder << "/SOURCES.tsv";

    TempDir dir;
    const std::string script = dir.file("reference.py");
    write_file(script, Bytes(REFERENCE_SCRIPT, REFERENCE_SCRIPT + std::string(REFERENCE_SCRIPT).size()));
    std::string command = std::string(PYTHON) + " " + shell_quote(script) + " " + shell_quote(folder + "/files") +
                          " " + shell_quote(dir.path());
    for (const Entry &e : files)
        command += " " + shell_quote(e.name);
    ASSERT_TRUE(shell_ok(command));

    int compared = 0;
    for (const Entry &e : files) {
        SCOPED_TRACE(e.name + " (" + e.kind + ")");
        const std::string path = folder + "/files/" + e.name;
        ScopedImage img;
        const int loaded = e.format == "tga" ? load_tga(path.c_str(), *img) : load_pcx(path.c_str(), *img);
        Reference ref;
        const bool readable = file_exists(dir.file(e.name + ".ref"));
        if (readable) {
            ASSERT_TRUE(read_reference(dir.file(e.name + ".ref"), ref)) << "a reference that cannot be read";
        }
        const auto refused = STILL_REFUSED.find(e.name);
        if (!loaded) {
            EXPECT_FALSE(img->allocated) << "a refusal left buffers behind";
            if (readable) {
                EXPECT_NE(refused, STILL_REFUSED.end()) << ref.decoder << " reads it, this program refuses it";
            }
            continue;
        }
        EXPECT_EQ(refused, STILL_REFUSED.end()) << "loads now: take it off the list";
        EXPECT_TRUE(img->valid);
        if (!readable)
            continue; // damaged past what the references read, loaded safely
        const std::string difference = compare(*img, ref);
        if (KNOWN_DIFFERENT.count(e.name)) {
            EXPECT_NE(difference, "") << "matches now: take it off the list";
            continue;
        }
        EXPECT_EQ(difference, "") << "reference: " << ref.decoder << ", mode " << ref.mode;
        ++compared;
    }
    EXPECT_GT(compared, 150) << "fewer files compared than the collection holds";
}

} // namespace
