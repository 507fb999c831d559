// The catalogue of crafted bad files (tests/fuzz/bad, made by
// tests/fuzz/make_bad_files.py, for HEIF, AVIF, WebP and JPEG XL by
// tests/fuzz/make_bad_codec_files.py, and for small files claiming huge
// pictures by tests/fuzz/make_big_claims.py) through the real executable. Each is either
// refused with the load error, or, where the format's rules say what to make
// of it (a short file, runs that overrun a line), loaded safely. Either way
// the input stays byte-identical and nothing crashes, under valgrind too, and
// the run stays within small bounds of processor time, memory and output
// whatever the file claims: a few bytes must not buy seconds of work,
// hundreds of MiB or a flood of progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <set>

#include "test_support.h"

namespace {

const std::string BAD = std::string(QUORVEL_SOURCE_DIR) + "/tests/fuzz/bad";

// The bounds of every run: a fit of a bad file into a 64 x 48 frame needs
// little of anything, whatever picture the file claims (the largest claims
// are 768 MiB). The sanitizers make a run slower and add memory of their own.
#ifdef QUORVEL_SANITIZED
constexpr double MAX_CPU_SECONDS = 2.0;
constexpr int64_t MAX_PEAK_KIB = 384 * 1024;
#else
constexpr double MAX_CPU_SECONDS = 0.5;
constexpr int64_t MAX_PEAK_KIB = 64 * 1024;
#endif
constexpr size_t MAX_OUTPUT_BYTES = 1 << 20;

// Past these the run is killed: by SIGXCPU after 5 processor seconds, by
// SIGXFSZ once a file it writes (its standard output too) passes 4 MiB.
const RunBounds BOUNDS = {5, 4 << 20};

// Small files claiming huge pictures (tests/fuzz/make_big_claims.py), whose
// decoding is real work: each has bounds of its own, worked out from two
// sizes of what it holds, in MiB:
// - decoded: what its compressed data expands to, as rows at the file's own
//   sample depth (a truncated file counts what it holds);
// - whole: what must be decoded whole before any row of it can be used: the
//   picture at its own depth for an interlaced PNG and a bottom-up RLE BMP,
//   the tile for a picture in one tile; 0 where the rows come a strip, a
//   scanline or a row of tiles at a time, however they are resized.
// Peak memory: whole + 64 MiB. Processor time: 2 s, and 8 s per GiB decoded
// (128 MiB/s, slow for inflate or zstd and a conversion of each sample) for
// each load of the run: the picture and, through /P, the background.
struct BigClaim {
    int64_t decoded_mib;
    int64_t whole_mib;
};
const std::map<std::string, BigClaim> BIG_CLAIMS = {
    {"tiff-zstd-signed-rgba-16384.tif", {1024, 0}},
    {"tiff-zstd-cielab-16384.tif", {768, 0}},
    {"tiff-zstd-one-strip-16384.tif", {768, 0}},      // libtiff decodes a strip a scanline at a time
    {"tiff-zstd-grey-1x268435456.tif", {256, 0}},
    {"tiff-one-huge-tile-for-64x64.tif", {1024, 1024}},
    {"tiff-tiles-mostly-empty-16384.tif", {4, 0}},    // 64 tiles of 64 KiB
    {"png-rgba16-16384.png", {2048, 0}},
    {"png-rgba8-16384.png", {1024, 0}},
    {"png-grey16-16384.png", {512, 0}},
    {"png-grey1-1x268435456.png", {256, 0}},          // a byte a row
    {"png-interlaced-first-pass-only-16384.png", {1, 32}}, // 1 bit a pixel
    {"jpeg-truncated-16384.jpg", {0, 0}},
    {"bmp-rle8-sparse-16384.bmp", {0, 256}},
};

// Files whose decoders cost more than the rule above, and what they cost
// here: one call into libspng or libtiff for each of 2^27 scanlines before
// the centre of a picture 1 pixel wide (the /P background's part the frame
// shows), 100 to 140 ns each; libtiff's CIELab conversion of 2^28 pixels.
// These bounds are what their decoders take (13 to 18 processor seconds
// measured), not the 2 s a small file should cost: a decoder that could
// seek to the rows wanted would meet that.
const std::map<std::string, double> DECODER_SECONDS = {
    {"tiff-zstd-grey-1x268435456.tif", 24.0},
    {"png-grey1-1x268435456.png", 18.0},
    {"tiff-zstd-cielab-16384.tif", 18.0},
};

// Under valgrind a run is some thirty times slower: the files that decode
// hundreds of MiB are left to the bounded run.
constexpr int64_t VALGRIND_DECODED_MIB_MAX = 64;

struct Limits {
    double cpu_seconds;
    int64_t peak_kib;
    RunBounds bounds;
};

Limits limits_of(const std::string &name)
{
    const auto big = BIG_CLAIMS.find(name);
    if (big == BIG_CLAIMS.end())
        return {MAX_CPU_SECONDS, MAX_PEAK_KIB, BOUNDS};
    const BigClaim &c = big->second;
    double cpu = 2.0 + 2 * 8.0 * double(c.decoded_mib) / 1024;
    const auto decoder = DECODER_SECONDS.find(name);
    if (decoder != DECODER_SECONDS.end())
        cpu = std::max(cpu, decoder->second);
    int64_t peak = (c.whole_mib + 64) * 1024;
#ifdef QUORVEL_SANITIZED
    cpu *= 4;
    peak += MAX_PEAK_KIB - 64 * 1024;
#endif
    // Killed well past the bound, so that a run far over it ends.
    return {cpu, peak, {int(cpu) + 5, BOUNDS.file_bytes}};
}

// Refusals that the JPEG library would describe itself: the program keeps
// its messages back, so the banner and the load error are all there is.
const std::set<std::string> QUIET_REFUSALS = {
    "jpeg-empty.jpg",
    "jpeg-not-a-jpeg.jpg",
    "jpeg-text.JIF",
};

// What follows the banner (four lines) on standard error.
std::string after_banner(const std::string &err)
{
    size_t pos = 0;
    for (int line = 0; line < 4 && pos != std::string::npos; ++line) {
        pos = err.find('\n', pos);
        if (pos != std::string::npos)
            ++pos;
    }
    return pos == std::string::npos ? err : err.substr(pos);
}

// Files that load (what the file holds, the rest black); all others must be
// refused.
const std::set<std::string> LOADS = {
    "bmp-offset-past-eof.bmp",      // rows past the end of the file are black
    "bmp-truncated-rows.bmp",
    "bmp-header-size-huge.bmp",     // the rows would follow a header past the end
    "bmp-16bit.bmp",                // 5-5-5 pixels
    "bmp-os2-header.bmp",           // 12-byte header, 24 bits
    "bmp-planes-two.bmp",           // the planes field is not used
    "bmp-rle8.bmp",                 // end-of-row codes only: black
    "bmp-rle8-runs-past-end.bmp",   // RLE stops at the picture's end
    "bmp-rle4-runs-past-end.bmp",
    "bmp-rle8-delta-past-end.bmp",
    "bmp-rle8-literal-cut.bmp",     // the rest black
    "bmp-rle8-top-down-wrapping.bmp",
    "bmp-8bit-table-past-eof.bmp",  // entries past the end of the file are black
    "bmp-1bit-table-of-256-past-eof.bmp",
    "bmp-os2-table-past-eof.bmp",
    "pcx-bpl-zero.pcx",             // empty lines: every pixel 0
    "pcx-bpl-huge-runs.pcx",
    "pcx-bpl-below-width.pcx",
    "pcx-runs-past-end.pcx",
    "pcx-four-bits.pcx",            // 16 colours from the header palette
    "pcx-three-planes.pcx",
    "pcx-rgb-runs-past-end.pcx",    // runs stop at the picture's end
    "pcx-rgba-cut-short.pcx",       // the rest transparent black
    "pcx-rgba-bpl-huge.pcx",
    "pcx-two-bits-bpl-huge.pcx",
    "pcx-four-bits-count-zero.pcx", // a count of 0 repeats nothing
    "pcx-large-from-few-bytes.pcx",
    "tga-id-length-past-eof.tga",   // the pixels would start past the end: black
    "tga-colour-map-past-eof.tga",
    "tga-truncated-rows.tga",
    "tga-rle.tga",
    "tga-colour-mapped.tga",
    "tga-sixteen-bits.tga",
    "tga-rle-run-past-end.tga",     // runs stop at the picture's end
    "tga-rle-raw-packet-past-eof.tga",
    "tga-rle-value-cut-short.tga",
    "tga-rle-large-from-few-bytes.tga",
    "tga-rle-right-to-left-cut-short.tga",
    "tga-colour-map-first-past-256.tga", // no index reaches the map: black
    "tga-colour-map-alpha-cut-short.tga",
    "tiff-strip-offset-past-eof.tif",
    "tiff-strip-table-past-eof.tif",
    "tiff-strip-count-huge.tif",    // only the strips the picture needs are read
    "bmp-tiny-file-huge-picture.bmp",  // 2^28 pixels claimed, none in the file: black
    "tga-tiny-file-huge-picture.tga",
    "tiff-tiny-file-huge-picture.tif",
    "tiff-rows-per-strip-zero.tif", // taken as one strip
    "tiff-g4-rows-from-single-bits.tif", // a white page, one bit a row
    "tiff-colour-map-past-eof.tif", // libtiff reads it as grey
    "tiff-zstd-signed-rgba-16384.tif", // every row there: a picture of one colour
    "tiff-zstd-cielab-16384.tif",
    "tiff-zstd-one-strip-16384.tif",
    "tiff-one-huge-tile-for-64x64.tif", // the tile's top left corner
    "tiff-tiles-mostly-empty-16384.tif", // tiles left out are black
    "png-rgba16-16384.png",
    "png-rgba8-16384.png",
    "png-grey16-16384.png",
    "jpeg-truncated-16384.jpg",
    "bmp-rle8-sparse-16384.bmp",    // the pixels the moves skip are black
    "jpeg-truncated.jpg",           // libjpeg fills what is missing and warns
    "png-palette-index-past-palette.png", // indices past the palette are black
    "png-trns-longer-than-palette.png",   // the entries past the palette are of no use
    "jpeg-cmyk.jpg",                // four components, turned into RGB
    "jpeg-exif-lies.jpg",           // the damaged Exif block means orientation 1
    "jpeg-exif-directory-past-end.jpg",
    "jpeg-icc-pieces-numbered-wrong.jpg", // a colour profile that cannot be had is left out
    "jpeg-icc-tag-table-huge.jpg",
    "png-iccp-garbage.png",
    "png-iccp-tag-table-huge.png",
    "tiff-icc-past-end.tif",
    "tiff-icc-count-huge.tif",
    "gif-truncated-rows.gif",       // the rows it holds, the rest index 0
    "gif-lzw-bomb.gif",             // 16 M pixels from 10 KB, within the limit
    "gif-many-frames.gif",          // only the first frame is read
    "gif-transparent-index-past-palette.gif", // no pixel has it: opaque
    "pnm-tiny-file-huge-picture.ppm", // 2^28 pixels claimed, none in the file: black
    "pnm-raw-cut-short.pgm",        // the rest black
    "pnm-plain-garbage.ppm",        // the numbers up to the stray byte
    "pnm-plain-number-huge.pgm",    // a value above maxval counts as maxval
    "pnm-pam-alpha-cut-short.pam",  // the rest transparent black
};

// Files that load at once, but whose picture the fit cannot bring into the
// small frame (a side shrinks to nothing): the fit's error, no output, and
// little progress text.
const std::set<std::string> FIT_FAILS = {
    "tiff-first-strip-outside-huge.tif", // 1 x 2^28, only the last row in the file
    "tiff-zstd-grey-1x268435456.tif",    // 1 x 2^28, every row there
    "png-grey1-1x268435456.png",
};

std::vector<std::string> catalogue()
{
    std::vector<std::string> names;
    DIR *d = opendir(BAD.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BadFiles, CatalogueIsThere)
{
    std::vector<std::string> names = catalogue();
    for (const char *must : {"bmp-height-int-min.bmp", "pcx-xmax-below-xmin.pcx",
                             "tiff-strip-offset-past-eof.tif", "tiff-ifd-offset-past-eof.tif",
                             "tga-id-length-past-eof.tga", "raw-size-record-zero.raw",
                             "bmp-8bit-colours-used-300.bmp", "bmp-width-times-height-overflow.bmp",
                             "jpeg-truncated.jpg", "webp-riff-size-bogus.webp", "heif-grid-huge.heic",
                             "avif-ispe-huge.avif", "jxl-sides-huge.jxl"})
        EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
    for (const std::set<std::string> *named : {&LOADS, &QUIET_REFUSALS, &FIT_FAILS})
        for (const std::string &n : *named)
            EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    for (const auto &big : BIG_CLAIMS)
        EXPECT_NE(std::find(names.begin(), names.end(), big.first), names.end()) << big.first;
}

class BadFile : public testing::TestWithParam<std::string> {};

TEST_P(BadFile, RefusedOrLoadedSafely)
{
    const std::string name = GetParam();
    TempDir dir;
    const Bytes original = read_file(BAD + "/" + name);
    write_file(dir.file(name), original);
    const std::string ext = name.substr(name.rfind('.'));
    const std::string out = "out" + ext;
    const Limits limits = limits_of(name);
    const BoundedRun bounded =
        run_quorvel_bounded({name, out, "/Z", "/S3", "/H64", "/V48", "/P" + name}, dir.path(), limits.bounds);
    const RunResult &r = bounded.run;

    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(read_file(dir.file(name)), original) << "the input changed";
    if (FIT_FAILS.count(name)) {
        EXPECT_EQ(r.exit_code, 0);
        const std::string message = "Error: failed to do fit\n";
        ASSERT_GE(r.err.size(), message.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
        // Two loads (the picture and its /P background), each at most a
        // hundred statuses of ten bytes, and the banner's lines.
        EXPECT_LT(r.out.size(), 2500u) << "progress shown row by row";
        EXPECT_FALSE(file_exists(dir.file(out)));
    } else if (LOADS.count(name)) {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.out.find("Done " + out + "\n"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(file_exists(dir.file(out)));
    } else {
        EXPECT_TRUE(refused_to_load(r, name));
        if (QUIET_REFUSALS.count(name)) {
            EXPECT_EQ(after_banner(r.err), "Error: unable to load image '" + name + "'\n");
        }
        EXPECT_FALSE(file_exists(dir.file(out)));
    }
    // SIGXCPU or SIGXFSZ above: the run passed the bounds by far.
    EXPECT_GE(bounded.cpu_seconds, 0.0) << "not measured";
    EXPECT_LE(bounded.cpu_seconds, limits.cpu_seconds) << "processor seconds";
    EXPECT_GE(bounded.peak_kib, 0) << "not measured";
    EXPECT_LE(bounded.peak_kib, limits.peak_kib) << "peak memory in KiB";
    EXPECT_LE(r.out.size(), MAX_OUTPUT_BYTES) << "bytes of standard output";
    RunResult ls = run_shell("ls -A " + shell_quote(dir.path()) + " | grep -c quorvel-");
    EXPECT_EQ(ls.out, "0\n") << "a temporary file was left behind";
}

// A sparse file must cost the pages it writes: the RLE BMP of 16384 x 16384
// pixels, one every 2 MiB, loads whole (its bound allows the picture), but
// its blank plane is written in 128 places, and in huge pages that alone is
// 256 MiB of each load.
TEST(BadFiles, SparseRleCommitsThePagesItWrites)
{
    const std::string name = "bmp-rle8-sparse-16384.bmp";
    TempDir dir;
    write_file(dir.file(name), read_file(BAD + "/" + name));
    const BoundedRun bounded = run_quorvel_bounded({name, "out.bmp", "/Z", "/H64", "/V48"}, dir.path(), BOUNDS);
    EXPECT_EQ(bounded.run.signal, 0);
    EXPECT_NE(bounded.run.out.find("Done out.bmp\n"), std::string::npos) << bounded.run.out << bounded.run.err;
    EXPECT_GE(bounded.peak_kib, 0) << "not measured";
    EXPECT_LE(bounded.peak_kib, MAX_PEAK_KIB) << "peak memory in KiB";
}

// The same run under valgrind, in the normal build: it also sees
// uninitialised bytes reaching a decision or a written file, which the
// sanitizer build does not.
TEST_P(BadFile, CleanUnderValgrind)
{
    REQUIRE_VALGRIND();
    const std::string name = GetParam();
    const auto big = BIG_CLAIMS.find(name);
    if (big != BIG_CLAIMS.end() && big->second.decoded_mib > VALGRIND_DECODED_MIB_MAX)
        GTEST_SKIP() << "decodes " << big->second.decoded_mib << " MiB: too slow under valgrind";
    TempDir dir;
    write_file(dir.file(name), read_file(BAD + "/" + name));
    const std::string out = "out" + name.substr(name.rfind('.'));
    RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + valgrind_quorvel() + " " + shell_quote(name) +
                            " " + out + " /Z /S3 /H64 /V48 /P" + shell_quote(name) + " >/dev/null");
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << "exit code " << r.exit_code << "\n" << r.err;
}

std::string test_name(const testing::TestParamInfo<std::string> &info)
{
    std::string n;
    for (char c : info.param)
        n += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BadFile, testing::ValuesIn(catalogue()), test_name);

} // namespace
