// Every BMP file of the public suites: the BMP Suite's g, q, b and x folders
// and the BMP files of the real-world collection. Each file that Pillow or
// ImageMagick reads loads to the pixels they decode, under this program's
// conversions (palette pictures as their colours, channels widened to 8
// bits with their largest value 255, alpha premultiplied: the picture
// flattened over black); every other file is refused cleanly or loads, and
// none crashes.
//
// Which reference a file is compared with:
// - Run-length encoded and 16-bit files: ImageMagick. Pillow 9.4's RLE
//   decoder misplaces pixels of the suite's good files (g/pal4rle.bmp), and
//   it widens 5 bits by multiplying and cutting, one level below the bit
//   repetition that ImageMagick and this program use.
// - Every other file: Pillow, which reads the 64-byte OS/2 header that
//   ImageMagick 6.9 misreads (q/pal8os2v2.bmp), leaves the unused byte of
//   32-bit BI_RGB pixels unused where ImageMagick takes it for alpha
//   (q/rgb32fakealpha.bmp, as the suite means it), and reads a clipboard
//   bitmap with bit fields right.
// - The other tool where the preferred one does not read the file.
// - Where the suite holds the same picture in a plainer file, that file's
//   decode: for ALPHABITFIELDS, which neither tool reads, and for an OS/2
//   bitmap array, which ImageMagick misplaces.
// ImageMagick's decode is taken at 16 bits and cut to the bits the file
// stores, since ImageMagick does not widen channels of 1 to 4, 7 or more
// than 8 bits to the full range (a 4-bit 15 becomes 240 and a 1-bit alpha
// 128 there).
// Two rules of this program differ from both tools and are applied to their
// decodes: pixels that RLE codes skip are black (both show table entry 0;
// the suite recommends transparency, which is black over black), and an
// alpha mask whose every pixel is 0 means an opaque picture (both show it
// fully transparent).

#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "test_support.h"
#include "read_whole.h"

namespace {

// The BMP reader's picture, loaded whole.
int load_bmp(const char *name, PlanarImage &img) { return read_whole(read_bmp, name, img); }

const char *const MAGICK = "/usr/bin/convert"; // /usr/local/bin/convert is another program
const char *const PYTHON = "/usr/bin/python3";  // the one with Pillow

uint32_t u16_at(const Bytes &b, size_t at) { return at + 2 <= b.size() ? b[at] | uint32_t(b[at + 1]) << 8 : 0; }
uint32_t u32_at(const Bytes &b, size_t at) { return at + 4 <= b.size() ? get_u32(b, at) : 0; }

int bit_count(uint32_t v)
{
    int n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
}

// What the test reads from a file's headers itself, to apply the
// conversions above to a reference decode.
struct Header {
    bool rle = false;
    bool sixteen = false;
    bool alpha = false;   // an alpha mask is stored
    int widths[4] = {8, 8, 8, 0}; // stored bits of red, green, blue, alpha
    uint8_t entry0[3] = {0, 0, 0}; // first table entry, red, green, blue
};

Header header_of(const Bytes &f)
{
    Header h;
    const size_t start = f.size() >= 2 && f[0] == 'B' && f[1] == 'M' ? 14 : 0;
    const uint32_t size = u32_at(f, start);
    if (size == 12)
        return h;
    const int bits = int(u16_at(f, start + 14));
    const uint32_t compression = u32_at(f, start + 16);
    const bool os2 = size == 16 || size == 64;
    h.rle = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
    h.sixteen = bits == 16;
    if (bits == 16 && compression == 0) {
        h.widths[0] = h.widths[1] = h.widths[2] = 5;
    } else if (!os2 && (compression == 3 || compression == 6) && bits >= 16) {
        for (int i = 0; i < 3; ++i)
            h.widths[i] = bit_count(u32_at(f, start + 40 + 4 * size_t(i)));
        if (size >= 56 || compression == 6) {
            h.widths[3] = bit_count(u32_at(f, start + 52));
            h.alpha = h.widths[3] > 0;
        }
    }
    const size_t table = start + size;
    if (table + 3 <= f.size()) {
        h.entry0[0] = f[table + 2];
        h.entry0[1] = f[table + 1];
        h.entry0[2] = f[table];
    }
    return h;
}

// A value of `bits` bits widened to 8, its largest value 255.
int widen(uint32_t v, int bits)
{
    if (bits == 0)
        return 0;
    if (bits > 8)
        return int((uint64_t(v) * 255 + ((uint64_t(1) << bits) - 1) / 2) / ((uint64_t(1) << bits) - 1));
    uint32_t out = 0;
    int have = 0;
    for (; have < 8; have += bits)
        out = out << bits | v;
    return int(out >> (have - 8));
}

struct Decode {
    int width = 0;
    int height = 0;
    std::vector<int> rgba; // 8-bit red, green, blue, alpha per pixel
};

// Pillow's decodes of all the files at once, one output file per input
// (absent when Pillow refuses it): "width height\n" and RGBA samples.
void pillow_decodes(const std::vector<std::string> &files, const TempDir &dir)
{
    const std::string list = dir.file("files.txt");
    {
        std::ofstream out(list);
        for (const std::string &f : files)
            out << f << '\n';
    }
    const std::string script = dir.file("pillow.py");
    {
        std::ofstream out(script);
        out << "import sys, warnings\n"
               "warnings.simplefilter('ignore')\n"
               "from PIL import Image\n"
               "for i, name in enumerate(open(sys.argv[1]).read().split('\\n')[:-1]):\n"
               "    try:\n"
               "        im = Image.open(name)\n"
               "        if im.width * im.height > 2 ** 28:\n"
               "            continue\n"
               "        data = im.convert('RGBA').tobytes()\n"
               "    except Exception:\n"
               "        continue\n"
               "    with open('%s/%d.pil' % (sys.argv[2], i), 'wb') as f:\n"
               "        f.write(b'%d %d\\n' % im.size + data)\n";
    }
    ASSERT_TRUE(shell_ok(std::string(PYTHON) + " " + shell_quote(script) + " " + shell_quote(list) + " " +
                         shell_quote(dir.path())));
}

bool read_pillow(const std::string &path, Decode &d)
{
    const Bytes data = read_file(path);
    if (data.empty())
        return false;
    const auto newline = std::find(data.begin(), data.end(), '\n');
    std::istringstream size(std::string(data.begin(), newline));
    size >> d.width >> d.height;
    const size_t n = size_t(d.width) * size_t(d.height);
    if (size_t(data.end() - newline - 1) != 4 * n)
        return false;
    d.rgba.assign(newline + 1, data.end());
    return true;
}

// ImageMagick's decode at 16 bits, each channel cut to the bits the file
// stores and widened to 8.
bool magick_decode(const std::string &file, const Header &h, const TempDir &dir, Decode &d)
{
    const std::string raw = dir.file("magick.rgba");
    const std::string size = dir.file("magick.txt");
    remove(raw.c_str());
    remove(size.c_str());
    const std::string command = std::string(MAGICK) +
                                " -limit memory 1GiB -limit area 300MP -define bmp:ignore-filesize=true " +
                                shell_quote(file) + " -format '%w %h' -write info:" + shell_quote(size) +
                                " -depth 16 rgba:" + shell_quote(raw) + " 2>/dev/null";
    if (run_shell(command).exit_code != 0)
        return false;
    const Bytes text = read_file(size);
    std::istringstream in(std::string(text.begin(), text.end()));
    in >> d.width >> d.height;
    const Bytes data = read_file(raw);
    const size_t n = size_t(d.width) * size_t(d.height);
    if (n == 0 || data.size() != 8 * n)
        return false;
    d.rgba.resize(4 * n);
    for (size_t i = 0; i < 4 * n; ++i) {
        const uint32_t v16 = data[2 * i] | uint32_t(data[2 * i + 1]) << 8;
        const int bits = h.widths[i % 4];
        const int stored = bits > 16 ? 16 : bits;
        d.rgba[i] = i % 4 == 3 && !h.alpha ? 255 : widen(stored ? v16 >> (16 - stored) : 0, stored);
    }
    return true;
}

// The colours this program should give for a reference decode. Pixels that
// RLE codes skip show table entry 0 in the reference, as do pixels coded
// with index 0: there either colour is accepted (`skipped_black` says where
// black is). The variant tests tell the two cases apart on crafted files.
Bytes expected_rgb(const Decode &d, const Header &h, bool rle_reference, std::vector<bool> &skipped_black)
{
    const size_t n = size_t(d.width) * size_t(d.height);
    bool any_alpha = false;
    for (size_t i = 0; i < n; ++i)
        any_alpha = any_alpha || d.rgba[4 * i + 3] != 0;
    Bytes rgb(3 * n);
    for (size_t i = 0; i < n; ++i) {
        const int *p = &d.rgba[4 * i];
        const int a = any_alpha ? p[3] : 255;
        skipped_black[i] = rle_reference && p[0] == h.entry0[0] && p[1] == h.entry0[1] && p[2] == h.entry0[2];
        for (int k = 0; k < 3; ++k)
            rgb[3 * i + size_t(k)] = uint8_t((p[k] * a + 127) / 255);
    }
    return rgb;
}

struct Listed {
    const char *file;
    const char *why;
};

// Files that a reference reads but that are not compared.
const Listed not_compared[] = {
    {"bmpsuite/b/pal8badindex.bmp",
     "indices past its 101-entry table are black here, as this file always loaded; Pillow shows those "
     "entries as grey levels, ImageMagick refuses the file"},
    {"bmpsuite/q/pal4rlecut.bmp", "RLE cut short: ImageMagick refuses it, and Pillow's RLE decoder is not trusted"},
    {"bmpsuite/q/pal8rlecut.bmp", "RLE cut short: ImageMagick refuses it, and Pillow's RLE decoder is not trusted"},
};

// Files that a reference reads and this program refuses, with the reason:
// none now.
const std::vector<Listed> refused = {};

// Files that show the same picture as another, which is the reference.
const std::pair<const char *, const char *> same_as[] = {
    {"bmpsuite/q/rgba32abf.bmp", "bmpsuite/q/rgba32-1.bmp"}, // BI_ALPHABITFIELDS, which neither tool reads
    // An OS/2 bitmap array holding the suite's 8-bit picture; ImageMagick
    // counts the offset from the bitmap's own header and shows garbage.
    {"bmpsuite/x/ba-bm.bmp", "bmpsuite/g/pal8.bmp"},
};

// The collection's BMP files, as SOURCES.tsv lists them.
std::vector<std::string> realworld_bmp_files(const std::string &root)
{
    std::vector<std::string> names;
    std::ifstream in(root + "/realworld/SOURCES.tsv");
    std::string line;
    std::getline(in, line); // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file, format;
        std::getline(fields, file, '\t');
        std::getline(fields, format, '\t');
        if (format == "bmp")
            names.push_back("realworld/files/" + file);
    }
    return names;
}

TEST(RealworldBmp, EveryFileLoadsAsThePeersDecodeItOrIsRefused)
{
    REQUIRE_TESTSUITES();
    REQUIRE_TOOL(MAGICK);
    REQUIRE_TOOL(PYTHON);
    const std::string root = testsuites_dir();
    std::vector<std::string> files;
    for (const char *folder : {"g", "q", "b", "x"})
        for (const std::string &n : folder_entries(root + "/bmpsuite/" + folder, ".bmp"))
            files.push_back(std::string("bmpsuite/") + folder + "/" + n);
    const size_t suite_files = files.size();
    for (const std::string &f : realworld_bmp_files(root))
        files.push_back(f);
    ASSERT_GE(suite_files, 85u) << "the suite looks incomplete";
    ASSERT_GE(files.size() - suite_files, 90u) << "the collection looks incomplete";

    TempDir dir;
    std::vector<std::string> paths;
    for (const std::string &f : files)
        paths.push_back(root + "/" + f);
    pillow_decodes(paths, dir);

    std::map<std::string, std::string> listed;
    for (const Listed &l : not_compared)
        listed[l.file] = "not compared";
    for (const Listed &l : refused)
        listed[l.file] = "refused";
    std::map<std::string, std::string> twin(std::begin(same_as), std::end(same_as));

    std::set<std::string> seen_listed;
    size_t compared = 0, loaded = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &name = files[i];
        SCOPED_TRACE(name);
        const Bytes file = read_file(paths[i]);
        const Header h = header_of(file);
        Decode pillow, magick;
        const bool by_pillow = read_pillow(dir.file(std::to_string(i) + ".pil"), pillow);
        const bool by_magick = magick_decode(paths[i], h, dir, magick);

        ScopedImage img;
        const bool ok = load_bmp(paths[i].c_str(), *img) != 0;
        loaded += ok;
        const auto note = listed.find(name);
        if (note != listed.end())
            seen_listed.insert(name);
        if (!ok) {
            EXPECT_FALSE(img->allocated);
            if (note != listed.end() && note->second == "refused")
                EXPECT_TRUE(by_pillow || by_magick) << "listed as read by a peer";
            else
                EXPECT_FALSE(by_pillow || by_magick)
                    << "refused, but " << (by_pillow ? "Pillow" : "ImageMagick") << " reads it";
            continue;
        }
        EXPECT_TRUE(img->valid);
        ASSERT_TRUE(note == listed.end() || note->second != "refused") << "listed as refused, but loads";
        if (note != listed.end())
            continue;

        const bool prefer_magick = h.rle || h.sixteen;
        const Decode *ref = nullptr;
        bool rle_reference = false;
        if (twin.count(name)) {
            SCOPED_TRACE("the same picture as " + twin[name]);
            ASSERT_TRUE(read_pillow(dir.file(std::to_string(std::find(files.begin(), files.end(), twin[name]) -
                                                             files.begin()) + ".pil"),
                                    pillow));
            ref = &pillow;
        } else if (by_magick && (prefer_magick || !by_pillow)) {
            ref = &magick;
            rle_reference = h.rle;
        } else if (by_pillow) {
            ref = &pillow;
        } else {
            continue; // no reference reads it: loading safely is all there is to check
        }
        ASSERT_EQ(img->width, ref->width);
        ASSERT_EQ(img->height, ref->height);
        std::vector<bool> skipped_black(size_t(ref->width) * size_t(ref->height));
        const Bytes want = expected_rgb(*ref, h, rle_reference, skipped_black);
        const Bytes got = rgb_of(*img);
        size_t differ = 0, first = 0;
        for (size_t p = 0; p < want.size() / 3; ++p) {
            if (skipped_black[p] && got[3 * p] == 0 && got[3 * p + 1] == 0 && got[3 * p + 2] == 0)
                continue;
            if (got[3 * p] != want[3 * p] || got[3 * p + 1] != want[3 * p + 1] || got[3 * p + 2] != want[3 * p + 2]) {
                if (differ++ == 0)
                    first = p;
            }
        }
        EXPECT_EQ(differ, 0u) << "pixels differ from " << (ref == &magick ? "ImageMagick" : "Pillow")
                              << ", the first at " << first % size_t(ref->width) << "," << first / size_t(ref->width)
                              << ": " << int(got[3 * first]) << "," << int(got[3 * first + 1]) << ","
                              << int(got[3 * first + 2]) << " for " << int(want[3 * first]) << ","
                              << int(want[3 * first + 1]) << "," << int(want[3 * first + 2]);
        ++compared;
    }
    EXPECT_EQ(seen_listed.size(), listed.size()) << "a listed file is missing";
    // The suite holds 88 files and the collection 91; nearly all are compared.
    EXPECT_GE(compared, 150u);
    std::printf("%zu files, %zu loaded, %zu compared\n", files.size(), loaded, compared);
}

} // namespace
