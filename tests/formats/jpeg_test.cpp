// The JPEG reader and writer. Test files are made and checked with libjpeg
// itself, used directly here, so nothing is read back through the code under
// test alone; byte-exact comparisons with djpeg are in tests/interop.

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "core/image.h"
#include "formats/formats.h"
#include "formats/jpeg.h"
#include "kept_picture.h"
#include "test_support.h"

namespace {

// A trap of the test's own for the files it makes and inspects.
struct TestTrap {
    jpeg_error_mgr manager;
    jmp_buf target;
};

void test_error_exit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<TestTrap *>(cinfo->err)->target, 1);
}

struct Encoding {
    int components = 3;                   // samples per pixel handed to the library
    J_COLOR_SPACE input = JCS_RGB;        // what those samples are
    J_COLOR_SPACE coded = JCS_UNKNOWN;    // JCS_UNKNOWN: the library's default for the input
    bool progressive = false;
    bool full_chroma = false;             // 4:4:4 instead of the default 4:2:0
    int quality = 95;
};

// Encodes interleaved samples with libjpeg; empty on a library error.
Bytes encode_with_library(int width, int height, const Bytes &samples, const Encoding &e)
{
    TestTrap trap;
    jpeg_compress_struct cinfo;
    unsigned char *out = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = test_error_exit;
    if (setjmp(trap.target)) {
        jpeg_destroy_compress(&cinfo);
        free(out);
        ADD_FAILURE() << "libjpeg could not encode the test file";
        return Bytes();
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = e.components;
    cinfo.in_color_space = e.input;
    jpeg_set_defaults(&cinfo);
    if (e.coded != JCS_UNKNOWN)
        jpeg_set_colorspace(&cinfo, e.coded);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    if (e.full_chroma)
        for (int c = 0; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (e.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(width) * size_t(e.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(out, out + size);
    free(out);
    return file;
}

// What libjpeg itself reads from a file: its header and its decoded pixels.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    J_COLOR_SPACE coded = JCS_UNKNOWN;
    bool progressive = false;
    std::vector<int> h_samp, v_samp;
    std::vector<int> luma_table, chroma_table;   // quantisation tables 0 and 1
    Bytes pixels;                                // interleaved, as the library delivers them
};

Decoded decode_with_library(const std::string &path, unsigned denom = 1)
{
    Decoded d;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return d;
    TestTrap trap;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = test_error_exit;
    if (setjmp(trap.target)) {
        jpeg_destroy_decompress(&cinfo);
        fclose(f);
        d.ok = false;
        return d;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    d.width = int(cinfo.image_width);
    d.height = int(cinfo.image_height);
    d.components = cinfo.num_components;
    d.coded = cinfo.jpeg_color_space;
    d.progressive = cinfo.progressive_mode != 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        d.h_samp.push_back(cinfo.comp_info[c].h_samp_factor);
        d.v_samp.push_back(cinfo.comp_info[c].v_samp_factor);
    }
    for (int t = 0; t < 2; ++t) {
        std::vector<int> &table = t == 0 ? d.luma_table : d.chroma_table;
        if (cinfo.quant_tbl_ptrs[t])
            for (int i = 0; i < DCTSIZE2; ++i)
                table.push_back(cinfo.quant_tbl_ptrs[t]->quantval[i]);
    }
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    d.pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.pixels.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    d.ok = true;
    return d;
}

// The markers of a file from SOI up to and including the first SOS.
std::vector<int> markers_up_to_scan(const Bytes &file)
{
    std::vector<int> markers;
    size_t at = 0;
    while (at + 1 < file.size() && file[at] == 0xFF) {
        int marker = file[at + 1];
        markers.push_back(marker);
        if (marker == 0xD8) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || at + 3 >= file.size())
            break;
        at += 2 + (size_t(file[at + 2]) << 8 | file[at + 3]);
    }
    return markers;
}

// Offset of the n-th (0-based) two-byte marker FF code in a file, or npos.
size_t find_marker(const Bytes &file, int code, int n = 0)
{
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == code && n-- == 0)
            return i;
    return std::string::npos;
}

int open_descriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

// Smooth, different in every channel: red across, green down, blue diagonal.
Bytes gradient_samples(int width, int height, int components)
{
    Bytes s;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int red = width > 1 ? x * 255 / (width - 1) : 128;
            int green = height > 1 ? y * 255 / (height - 1) : 64;
            int blue = 255 - (red + green) / 2;
            if (components == 1) {
                s.push_back(uint8_t((red + green) / 2));
            } else {
                s.push_back(uint8_t(red));
                s.push_back(uint8_t(green));
                s.push_back(uint8_t(blue));
            }
        }
    return s;
}

// Mean absolute difference between a loaded picture and interleaved samples.
double mean_difference(const PlanarImage &img, const Bytes &samples, int components)
{
    const uint8_t *planes[3] = {img.plane0, img.plane1, img.plane2};
    const size_t pixels = size_t(img.width) * size_t(img.height);
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < components; ++c)
            sum += std::abs(int(planes[c][i]) - int(samples[i * components + c]));
    return sum / double(pixels * components);
}

// A record that holds a picture already, to show a refusal leaves it alone.
struct Untouched {
    ScopedImage image;
    uint8_t *plane = nullptr;
    Untouched()
    {
        make_pattern(*image, 5, 4, IMG_GRAY);
        plane = image->plane0;
    }
    void expect_unchanged()
    {
        EXPECT_TRUE(image->allocated);
        EXPECT_TRUE(image->valid);
        EXPECT_EQ(image->type, IMG_GRAY);
        EXPECT_EQ(image->width, 5);
        EXPECT_EQ(image->height, 4);
        EXPECT_EQ(image->plane0, plane);
    }
};

} // namespace

// ---------------------------------------------------------------- reading

struct LoadCase {
    const char *name;
    int width, height;
    Encoding encoding;
    int type;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class JpegLoadFile : public ::testing::TestWithParam<LoadCase> {};

TEST_P(JpegLoadFile, LoadsAtTheHeaderSizeAsGreyOrColour)
{
    const LoadCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("in.jpg");
    const Bytes samples = gradient_samples(c.width, c.height, c.encoding.components);
    write_file(path, encode_with_library(c.width, c.height, samples, c.encoding));

    ScopedImage img;
    const int loaded = load_image(path.c_str(), *img, 0, 0);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(img->allocated);
    EXPECT_TRUE(img->valid);
    EXPECT_EQ(img->type, c.type);
    EXPECT_EQ(img->width, c.width);
    EXPECT_EQ(img->height, c.height);
    ASSERT_NE(img->plane0, nullptr);
    if (c.type == IMG_GRAY) {
        EXPECT_EQ(img->plane1, nullptr);
        EXPECT_EQ(img->plane2, nullptr);
    }
    // Lossy, but a smooth picture at high quality comes back within a few
    // levels; a swapped channel or a shifted row is off by tens.
    EXPECT_LT(mean_difference(*img, samples, c.encoding.components), 3.0);
}

Encoding grey_encoding()
{
    Encoding e;
    e.components = 1;
    e.input = JCS_GRAYSCALE;
    return e;
}

Encoding with(Encoding e, bool progressive, bool full_chroma, J_COLOR_SPACE coded = JCS_UNKNOWN)
{
    e.progressive = progressive;
    e.full_chroma = full_chroma;
    e.coded = coded;
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegLoadFile,
    ::testing::Values(
        LoadCase{"grey", 37, 23, grey_encoding(), IMG_GRAY},
        LoadCase{"grey_progressive", 40, 31, with(grey_encoding(), true, false), IMG_GRAY},
        LoadCase{"colour_420", 64, 48, Encoding{}, IMG_RGB},
        LoadCase{"colour_420_odd", 37, 23, Encoding{}, IMG_RGB},
        LoadCase{"colour_444", 37, 23, with(Encoding{}, false, true), IMG_RGB},
        LoadCase{"colour_progressive", 53, 29, with(Encoding{}, true, false), IMG_RGB},
        LoadCase{"rgb_coded", 21, 17, with(Encoding{}, false, false, JCS_RGB), IMG_RGB},
        LoadCase{"one_pixel", 1, 1, Encoding{}, IMG_RGB},
        LoadCase{"one_row", 301, 1, Encoding{}, IMG_RGB},
        LoadCase{"one_column", 1, 301, with(Encoding{}, false, true), IMG_RGB}),
    [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

TEST(JpegLoadRefusal, RefusesWhatItCannotReadAndLeavesTheRecordAlone)
{
    TempDir dir;
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G', '\n'};
    const Bytes bmp = {'B', 'M', 0x3E, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
    const Bytes soi_only = {0xFF, 0xD8};

    // The error's own message is never shown; the library's warnings are.
    struct Refused {
        const char *what;
        Bytes file;
        const char *messages;
    } cases[] = {
        {"empty file", Bytes(), ""},
        {"text", text, ""},
        {"BMP header", bmp, ""},
        {"start of image and nothing else", soi_only, "Premature end of JPEG file\n"},
    };
    for (const Refused &r : cases) {
        SCOPED_TRACE(r.what);
        const std::string path = dir.file("refused.jpg");
        write_file(path, r.file);
        Untouched record;
        const int descriptors = open_descriptors();
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_image(path.c_str(), *record.image, 0, 0), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.messages);
        EXPECT_EQ(open_descriptors(), descriptors) << "the input file was left open";
        record.expect_unchanged();
    }
}

TEST(JpegLoadRefusal, MissingFileIsRefused)
{
    TempDir dir;
    ScopedImage img;
    EXPECT_EQ(load_image(dir.file("absent.jpg").c_str(), *img, 0, 0), 0);
    EXPECT_FALSE(img->allocated);
}

TEST(JpegLoadRefusal, HeaderAboveThePictureLimitIsRefusedBeforeAllocating)
{
    TempDir dir;
    Bytes file = encode_with_library(16, 16, gradient_samples(16, 16, 3), Encoding{});
    const size_t sof = find_marker(file, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    // SOF0: length (2), precision (1), height (2), width (2).
    file[sof + 5] = 0xFD; // height 65000
    file[sof + 6] = 0xE8;
    file[sof + 7] = 0xFD; // width 65000
    file[sof + 8] = 0xE8;
    ASSERT_GT(int64_t(65000) * 65000, IMAGE_MAX_PIXELS);
    const std::string path = dir.file("huge.jpg");
    write_file(path, file);

    Untouched record;
    EXPECT_EQ(load_image(path.c_str(), *record.image, 0, 0), 0);
    record.expect_unchanged();
}

// Files that pass the header and fail later, once the picture is allocated:
// the picture must be released again (ASan's leak check sees the rest),
// unless every row was decoded before the failure, when it loads.
TEST(JpegLoadRefusal, LibraryErrorAfterAllocationReleasesEverything)
{
    TempDir dir;
    const Bytes samples = gradient_samples(37, 23, 3);
    const Bytes progressive = encode_with_library(37, 23, samples, with(Encoding{}, true, false));
    const Bytes baseline = encode_with_library(37, 23, samples, Encoding{});

    // A later scan of a progressive file with a full-spectrum AC scan,
    // which the progression does not allow: stops the start of decoding.
    Bytes bad_scan = progressive;
    const size_t sos = find_marker(bad_scan, 0xDA, 1);
    ASSERT_NE(sos, std::string::npos);
    const size_t spectrum = sos + 5 + 2 * size_t(bad_scan[sos + 4]);
    bad_scan[spectrum] = 0;
    bad_scan[spectrum + 1] = 63;

    // A second frame header after the picture's data: stops the finish,
    // once every row is decoded, so the picture loads whole.
    Bytes second_frame = baseline;
    const size_t sof = find_marker(baseline, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    const size_t sof_length = size_t(baseline[sof + 2]) << 8 | baseline[sof + 3];
    second_frame.insert(second_frame.end() - 2, baseline.begin() + long(sof),
                        baseline.begin() + long(sof + 2 + sof_length));

    struct Broken {
        const char *what;
        Bytes file;
    } cases[] = {{"bad progression", bad_scan}, {"two frames", second_frame}};
    for (const Broken &b : cases) {
        SCOPED_TRACE(b.what);
        const std::string path = dir.file("broken.jpg");
        write_file(path, b.file);
        ScopedImage img;
        make_pattern(*img, 9, 9, IMG_RGB); // replaced by the load, then released
        const int descriptors = open_descriptors();
        testing::internal::CaptureStdout();
        const int loaded = load_image(path.c_str(), *img, 0, 0);
        const std::string progress = testing::internal::GetCapturedStdout();
        if (std::string(b.what) == "two frames") { // every row was decoded first
            EXPECT_TRUE(loaded);
            EXPECT_EQ(progress.size(), size_t(23) * 10);
            EXPECT_EQ(open_descriptors(), descriptors) << "the input file was left open";
            const std::string intact = dir.file("intact.jpg");
            write_file(intact, baseline);
            ScopedImage want;
            ASSERT_TRUE(load_image(intact.c_str(), *want, 0, 0));
            EXPECT_EQ(rgb_of(*img), rgb_of(*want));
            continue;
        }
        EXPECT_EQ(loaded, 0);
        EXPECT_FALSE(img->allocated);
        EXPECT_FALSE(img->valid);
        EXPECT_EQ(img->plane0, nullptr);
        EXPECT_EQ(open_descriptors(), descriptors) << "the input file was left open";
    }
}

// Every scan of a progressive file is a pass over the whole picture, and the
// library only warns about scans that repeat: a small file of many scans
// would keep the reader busy for a long time. Up to 500 scans load, more are
// refused (and the record released).
TEST(JpegLoadRefusal, ProgressiveFileOfMoreThan500ScansIsRefused)
{
    TempDir dir;
    const Bytes file = encode_with_library(40, 24, gradient_samples(40, 24, 1),
                                           with(grey_encoding(), true, false));
    int scans = 0;
    while (find_marker(file, 0xDA, scans) != std::string::npos)
        ++scans;
    ASSERT_GT(scans, 1);
    ASSERT_LT(scans, 500);
    // Copies of the last scan's header, without entropy data, before EOI.
    const size_t last = find_marker(file, 0xDA, scans - 1);
    const size_t header = 2 + (size_t(file[last + 2]) << 8 | file[last + 3]);
    const Bytes sos(file.begin() + long(last), file.begin() + long(last + header));
    auto with_scans = [&](int total) {
        Bytes out(file.begin(), file.end() - 2);
        for (int i = scans; i < total; ++i)
            out.insert(out.end(), sos.begin(), sos.end());
        out.push_back(0xFF);
        out.push_back(0xD9);
        return out;
    };

    const std::string path = dir.file("scans.jpg");
    write_file(path, with_scans(500));
    ScopedImage img;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_image(path.c_str(), *img, 0, 0));
    testing::internal::GetCapturedStderr(); // the warning about the empty scans
    EXPECT_EQ(img->width, 40);
    EXPECT_EQ(img->height, 24);

    write_file(path, with_scans(501));
    ScopedImage refused;
    make_pattern(*refused, 9, 9, IMG_GRAY); // replaced by the load, then released
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_image(path.c_str(), *refused, 0, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(refused->allocated);
    EXPECT_EQ(refused->plane0, nullptr);
}

TEST(JpegLoad, FileEndingEarlyIsAWarningNotAFailure)
{
    TempDir dir;
    const Bytes whole = encode_with_library(64, 48, gradient_samples(64, 48, 3), Encoding{});
    const size_t sos = find_marker(whole, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    const Bytes cut(whole.begin(), whole.begin() + long(sos + (whole.size() - sos) / 2));
    const std::string path = dir.file("cut.jpg");
    write_file(path, cut);

    ScopedImage img;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load_image(path.c_str(), *img, 0, 0));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(img->width, 64);
    EXPECT_EQ(img->height, 48);
    EXPECT_TRUE(img->valid);
    EXPECT_NE(warning.find("Premature end of JPEG file"), std::string::npos) << warning;
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
}

TEST(JpegLoad, ProgressStartsAtZeroGoesRowByRowAndHasNoClosingCall)
{
    TempDir dir;
    struct Case {
        Encoding encoding;
        const char *what;
    } cases[] = {{Encoding{}, "colour"}, {grey_encoding(), "grey"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("seven.jpg");
        write_file(path, encode_with_library(12, 7, gradient_samples(12, 7, c.encoding.components),
                                             c.encoding));
        ScopedImage img;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(load_image(path.c_str(), *img, 0, 0));
        // 100 * r / 7 for r = 0 to 6.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  progress_text({0, 14, 28, 42, 57, 71, 85}));
    }
}

TEST(JpegLoad, TestSuiteFiles)
{
    REQUIRE_TESTSUITES();
    const std::string dir = testsuites_dir() + "/jpeg/";
    for (const char *name : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg"}) {
        SCOPED_TRACE(name);
        ScopedImage img;
        ASSERT_TRUE(load_image((dir + name).c_str(), *img, 0, 0));
        EXPECT_EQ(img->type, IMG_RGB);
        EXPECT_EQ(img->width, 227);
        EXPECT_EQ(img->height, 149);
        EXPECT_TRUE(img->valid);
    }
    // 12-bit samples: the library stops on the header.
    Untouched record;
    const int descriptors = open_descriptors();
    EXPECT_EQ(load_image((dir + "monkey12.jpg").c_str(), *record.image, 0, 0), 0);
    EXPECT_EQ(open_descriptors(), descriptors);
    record.expect_unchanged();
}

TEST(JpegErrorTrap, ErrorRoutineJumpsBackWithOneAndPrintsNothing)
{
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&jpeg_error_trap.manager);
    jpeg_error_trap.manager.error_exit = on_jpeg_error;
    // The manager comes first, so the object's err pointer is the trap.
    EXPECT_EQ(static_cast<void *>(cinfo.err), static_cast<void *>(&jpeg_error_trap));
    testing::internal::CaptureStderr();
    volatile int jumped = 0;
    int value = setjmp(jpeg_error_trap.target);
    if (value == 0) {
        cinfo.err->msg_code = JERR_NO_SOI;
        cinfo.err->error_exit(reinterpret_cast<j_common_ptr>(&cinfo));
    } else {
        jumped = value;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(jumped, 1);
}

// ---------------------------------------------------------------- the sink

// A segment put right after SOI: marker, big-endian length, payload.
Bytes with_segment(const Bytes &file, int marker, const Bytes &payload)
{
    const size_t length = payload.size() + 2;
    Bytes out;
    out.reserve(file.size() + length + 2);
    for (uint8_t b : {file[0], file[1], uint8_t(0xFF), uint8_t(marker), uint8_t(length >> 8), uint8_t(length)})
        out.push_back(b);
    for (uint8_t b : payload)
        out.push_back(b);
    for (size_t i = 2; i < file.size(); ++i)
        out.push_back(file[i]);
    return out;
}

// An Exif APP1 payload of one directory holding the orientation tag.
Bytes exif_with_orientation(int orientation)
{
    return {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, // TIFF header
            0, 1,                                                    // one entry
            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(orientation), 0, 0,
            0, 0, 0, 0};                                             // no next directory
}

// An APP2 payload holding a whole (made-up) profile in one piece.
Bytes icc_segment(const Bytes &profile)
{
    Bytes b;
    for (uint8_t c : {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0', '\1', '\1'})
        b.push_back(c);
    for (uint8_t c : profile)
        b.push_back(c);
    return b;
}

// A KeptPicture that also keeps what reduction() was asked.
struct AskingSink : KeptPicture {
    int asked_width = 0, asked_height = 0, asked_orientation = 0;
    int reduction(int width, int height, int orientation) override
    {
        asked_width = width;
        asked_height = height;
        asked_orientation = orientation;
        return KeptPicture::reduction(width, height, orientation);
    }
};

struct SinkCase {
    const char *name;
    Encoding encoding;
    int layout, type;
    int orientation; // 0: no Exif segment
    bool profile;
    int divisor;
    int skip_below;  // rows the sink does not want, from the top
};

void PrintTo(const SinkCase &c, std::ostream *os) { *os << c.name; }

Encoding cmyk_encoding()
{
    Encoding e;
    e.components = 4;
    e.input = JCS_CMYK;
    return e;
}

class JpegSink : public ::testing::TestWithParam<SinkCase> {};

// What reaches the sink: the stored size and the orientation asked with
// reduction(), the format (the picture as stored, unturned, at the divisor's
// size, its orientation and profile), and the rows in order from the first
// wanted one, in the layout of the file's samples, each the library's own
// decoding of that row at that scale.
TEST_P(JpegSink, HandsOverTheFormatAndTheWantedRowsInOrder)
{
    const SinkCase &c = GetParam();
    TempDir dir;
    const int width = 45, height = 30;
    Bytes file = encode_with_library(width, height, gradient_samples(width, height, c.encoding.components), c.encoding);
    const Bytes profile = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (c.orientation)
        file = with_segment(file, 0xE1, exif_with_orientation(c.orientation));
    if (c.profile)
        file = with_segment(file, 0xE2, icc_segment(profile));
    const std::string path = dir.file("in.jpg");
    write_file(path, file);
    const Decoded want = decode_with_library(path, unsigned(c.divisor));
    ASSERT_TRUE(want.ok);

    AskingSink sink;
    sink.divisor = c.divisor;
    sink.skip_below = c.skip_below;
    ASSERT_TRUE(load_picture(path, sink, 0, 0));
    EXPECT_TRUE(sink.asked_reduction);
    EXPECT_EQ(sink.asked_width, width);
    EXPECT_EQ(sink.asked_height, height);
    EXPECT_EQ(sink.asked_orientation, c.orientation ? c.orientation : 1);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.ends, 1);
    const int w = (width + c.divisor - 1) / c.divisor, h = (height + c.divisor - 1) / c.divisor;
    EXPECT_EQ(sink.format.width, w);
    EXPECT_EQ(sink.format.height, h);
    EXPECT_EQ(sink.format.type, c.type);
    EXPECT_EQ(sink.format.orientation, c.orientation ? c.orientation : 1);
    EXPECT_FALSE(sink.format.has_alpha);
    EXPECT_EQ(sink.format.has_profile, c.profile);
    EXPECT_EQ(sink.profile, c.profile ? profile : Bytes());

    const size_t stride = size_t(w) * size_t(row_layout_bytes(c.layout));
    ASSERT_EQ(want.pixels.size(), stride * size_t(h));
    const int first = std::min(c.skip_below, h);
    ASSERT_EQ(sink.rows.size(), size_t(h - first));
    for (size_t i = 0; i < sink.rows.size(); ++i) {
        const KeptRow &r = sink.rows[i];
        SCOPED_TRACE("row " + std::to_string(r.y));
        EXPECT_EQ(r.y, first + int(i));
        EXPECT_EQ(r.layout, c.layout);
        EXPECT_FALSE(r.blank);
        const auto at = want.pixels.begin() + long(size_t(r.y) * stride);
        EXPECT_EQ(r.pixels, Bytes(at, at + long(stride)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegSink,
    ::testing::Values(
        SinkCase{"grey", grey_encoding(), ROW_GREY, IMG_GRAY, 0, false, 1, 0},
        SinkCase{"colour", Encoding{}, ROW_RGB, IMG_RGB, 0, false, 1, 0},
        SinkCase{"colour_progressive", with(Encoding{}, true, false), ROW_RGB, IMG_RGB, 0, false, 1, 0},
        SinkCase{"cmyk", cmyk_encoding(), ROW_CMYK, IMG_RGB, 0, false, 1, 0},
        SinkCase{"ycck", with(cmyk_encoding(), false, false, JCS_YCCK), ROW_CMYK, IMG_RGB, 0, false, 1, 0},
        SinkCase{"turned_stays_as_stored", Encoding{}, ROW_RGB, IMG_RGB, 6, false, 1, 0},
        SinkCase{"mirrored_with_profile", grey_encoding(), ROW_GREY, IMG_GRAY, 2, true, 1, 0},
        SinkCase{"halved", Encoding{}, ROW_RGB, IMG_RGB, 0, false, 2, 0},
        SinkCase{"eighth_turned", Encoding{}, ROW_RGB, IMG_RGB, 8, true, 8, 0},
        SinkCase{"quarter_cmyk", cmyk_encoding(), ROW_CMYK, IMG_RGB, 0, false, 4, 0},
        SinkCase{"top_rows_skipped", Encoding{}, ROW_RGB, IMG_RGB, 0, false, 1, 17},
        SinkCase{"top_rows_skipped_halved_grey", grey_encoding(), ROW_GREY, IMG_GRAY, 0, false, 2, 9},
        SinkCase{"every_row_skipped", Encoding{}, ROW_RGB, IMG_RGB, 0, false, 1, 30}),
    [](const ::testing::TestParamInfo<SinkCase> &info) { return std::string(info.param.name); });

// A sink that wants a row now and then, as a strong shrink's windows do:
// only those rows are handed over, and the progress statuses are those of a
// whole load, one a row.
TEST(JpegSinkSkipping, RowsBetweenTheWantedOnesAreDroppedNotHandedOver)
{
    struct EveryFifth : KeptPicture {
        int wanted_from(int y) override { return y % 5 == 0 ? y : std::min(y + 5 - y % 5, format.height); }
    };
    TempDir dir;
    const std::string path = dir.file("in.jpg");
    write_file(path, encode_with_library(16, 23, gradient_samples(16, 23, 3), Encoding{}));
    const Decoded want = decode_with_library(path);
    EveryFifth sink;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load_picture(path, sink, 0, 0));
    const std::string shown = testing::internal::GetCapturedStdout();
    ScopedImage whole;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load_image(path, *whole, 0, 0));
    EXPECT_EQ(shown, testing::internal::GetCapturedStdout());
    std::vector<int> ys;
    for (const KeptRow &r : sink.rows) {
        ys.push_back(r.y);
        const auto at = want.pixels.begin() + long(size_t(r.y) * 48);
        EXPECT_EQ(r.pixels, Bytes(at, at + 48)) << r.y;
    }
    EXPECT_EQ(ys, (std::vector<int>{0, 5, 10, 15, 20}));
    EXPECT_EQ(sink.ends, 1);
}

// ---------------------------------------------------------------- writing

TEST(JpegSave, QualityOutsideZeroToHundredOrInvalidPictureCreatesNoFile)
{
    TempDir dir;
    ScopedImage img;
    make_pattern(*img, 16, 8, IMG_RGB);
    const std::string path = dir.file("out.jpg");
    for (int quality : {-1, 101, -1000, 1000}) {
        SCOPED_TRACE(quality);
        EXPECT_EQ(save_jpeg(path.c_str(), *img, quality), 0);
        EXPECT_FALSE(file_exists(path));
    }
    for (int type : {IMG_RGB, IMG_PAL, IMG_GRAY}) {
        SCOPED_TRACE(type);
        ScopedImage blank;
        make_pattern(*blank, 16, 8, type);
        blank->valid = 0; // buffers allocated, but no picture in them
        EXPECT_EQ(save_jpeg(path.c_str(), *blank, 75), 0);
        EXPECT_FALSE(file_exists(path));
    }
}

TEST(JpegSave, QualityReachesTheTablesAndStaysBaseline)
{
    TempDir dir;
    ScopedImage img;
    make_pattern(*img, 24, 16, IMG_RGB);
    struct Case {
        int quality;
        int luma_dc, chroma_dc;   // first entry of each table
        int smallest, largest;    // over both tables
    } cases[] = {
        // Quality 0 counts as 1: scale 5000 %, every entry clamped to 255.
        {0, 255, 255, 255, 255},
        // Scale 0 %: every entry 1.
        {100, 1, 1, 1, 1},
        // Scale 50 %: (16 * 50 + 50) / 100 = 8 and (17 * 50 + 50) / 100 = 9;
        // the standard tables' extremes 10 and 121 (luma), 99 (chroma) give 5 and 61.
        {75, 8, 9, 5, 61},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quality);
        const std::string path = dir.file("q.jpg");
        ASSERT_TRUE(save_jpeg(path.c_str(), *img, c.quality));
        Decoded d = decode_with_library(path);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.luma_table.size(), size_t(DCTSIZE2));
        ASSERT_EQ(d.chroma_table.size(), size_t(DCTSIZE2));
        EXPECT_EQ(d.luma_table[0], c.luma_dc);
        EXPECT_EQ(d.chroma_table[0], c.chroma_dc);
        std::vector<int> all = d.luma_table;
        all.insert(all.end(), d.chroma_table.begin(), d.chroma_table.end());
        EXPECT_EQ(*std::min_element(all.begin(), all.end()), c.smallest);
        EXPECT_EQ(*std::max_element(all.begin(), all.end()), c.largest);
        EXPECT_FALSE(d.progressive);
        // SOI, JFIF, tables, a baseline frame (SOF0), Huffman tables, scan.
        const std::vector<int> expected = {0xD8, 0xE0, 0xDB, 0xDB, 0xC0,
                                           0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
        EXPECT_EQ(markers_up_to_scan(read_file(path)), expected);
    }
}

TEST(JpegSave, ColourAndPaletteGoOutAsYCbCrAndGreyAsOneComponent)
{
    TempDir dir;
    const int w = 37, h = 23;
    const Bytes rgb = gradient_samples(w, h, 3);
    const Bytes grey = gradient_samples(w, h, 1);

    ScopedImage colour;
    picture_from_samples(*colour, w, h, 3, rgb);

    // Each pixel its own index (mod 256) into a palette that holds the
    // gradient's colours, written in reverse so index and colour differ.
    ScopedImage pal;
    ASSERT_TRUE(alloc_image(*pal, w, h, IMG_PAL));
    Bytes pal_rgb(rgb.size());
    for (int i = 0; i < w * h; ++i) {
        const int index = 255 - i % 256;
        pal->plane0[i] = uint8_t(index);
        for (int c = 0; c < 3; ++c) {
            pal->palette[3 * index + c] = rgb[3 * (i % 256) + c];
            pal_rgb[3 * i + c] = rgb[3 * (i % 256) + c];
        }
    }
    pal->valid = YES;

    ScopedImage gray;
    picture_from_samples(*gray, w, h, 1, grey);

    struct Case {
        const char *what;
        PlanarImage *img;
        const Bytes *expected;
        int components;
        J_COLOR_SPACE coded;
        double tolerance; // mean difference; the palette picture is not smooth
    } cases[] = {
        {"colour", &*colour, &rgb, 3, JCS_YCbCr, 3.0},
        {"palette", &*pal, &pal_rgb, 3, JCS_YCbCr, 12.0},
        {"grey", &*gray, &grey, 1, JCS_GRAYSCALE, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("out.jpg");
        ASSERT_TRUE(save_jpeg(path.c_str(), *c.img, 95));
        Decoded d = decode_with_library(path);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_EQ(d.components, c.components);
        EXPECT_EQ(d.coded, c.coded);
        ASSERT_EQ(d.pixels.size(), c.expected->size());
        double sum = 0;
        for (size_t i = 0; i < d.pixels.size(); ++i)
            sum += std::abs(int(d.pixels[i]) - int((*c.expected)[i]));
        EXPECT_LT(sum / double(d.pixels.size()), c.tolerance);

        ScopedImage back;
        ASSERT_TRUE(load_image(path.c_str(), *back, 0, 0));
        EXPECT_EQ(back->type, c.components == 1 ? IMG_GRAY : IMG_RGB);
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
    }

    // The palette picture is encoded from exactly its colours: the same file
    // as the colour picture made of them.
    ScopedImage expanded;
    picture_from_samples(*expanded, w, h, 3, pal_rgb);
    ASSERT_TRUE(save_jpeg(dir.file("pal.jpg").c_str(), *pal, 75));
    ASSERT_TRUE(save_jpeg(dir.file("rgb.jpg").c_str(), *expanded, 75));
    EXPECT_EQ(read_file(dir.file("pal.jpg")), read_file(dir.file("rgb.jpg")));
}

TEST(JpegSave, ProgressStartsAtZeroGoesRowByRowAndHasNoClosingCall)
{
    TempDir dir;
    for (int type : {IMG_RGB, IMG_PAL, IMG_GRAY}) {
        SCOPED_TRACE(type);
        ScopedImage img;
        make_pattern(*img, 10, 7, type);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save_jpeg(dir.file("p.jpg").c_str(), *img, 75));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  progress_text({0, 14, 28, 42, 57, 71, 85}));
    }
}

TEST(JpegSave, FailedWritesAreFailures)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    // The small picture fits the library's output buffer and fails only when
    // it is flushed at the end; the large one fails on the way.
    for (int side : {8, 600}) {
        SCOPED_TRACE(side);
        ScopedImage img;
        make_pattern(*img, side, side, IMG_RGB);
        const int descriptors = open_descriptors();
        EXPECT_EQ(save_jpeg("/dev/full", *img, 75), 0);
        EXPECT_EQ(open_descriptors(), descriptors) << "the output file was left open";
    }
    ScopedImage img;
    make_pattern(*img, 8, 8, IMG_GRAY);
    EXPECT_EQ(save_jpeg(dir.file("no/such/folder.jpg").c_str(), *img, 75), 0);
}

TEST(JpegSave, SidesTheLibraryCannotCodeAreRefused)
{
    TempDir dir;
    ScopedImage img;
    make_pattern(*img, 65501, 1, IMG_GRAY);
    const std::string path = dir.file("wide.jpg");
    EXPECT_EQ(save_jpeg(path.c_str(), *img, 75), 0);
    EXPECT_FALSE(file_exists(path));
}

// ---------------------------------------------------------------- dispatch

TEST(JpegDispatch, JpgAndJifInEitherCaseAreJpegFilesAtQuality75)
{
    TempDir dir;
    ScopedImage img;
    make_pattern(*img, 20, 12, IMG_RGB);
    for (const char *name : {"a.jpg", "b.JPG", "c.Jif", "d.JIF", "e.jPg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        ASSERT_TRUE(save_image(path, *img));
        const Bytes file = read_file(path);
        ASSERT_GE(file.size(), size_t(4));
        EXPECT_EQ(file[0], 0xFF);
        EXPECT_EQ(file[1], 0xD8);
        Decoded d = decode_with_library(path);
        ASSERT_TRUE(d.ok);
        ASSERT_FALSE(d.luma_table.empty());
        EXPECT_EQ(d.luma_table[0], 8); // quality 75
        ScopedImage back;
        ASSERT_TRUE(load_image(path, *back, 0, 0));
        EXPECT_EQ(back->type, IMG_RGB);
        EXPECT_EQ(back->width, 20);
        EXPECT_EQ(back->height, 12);
    }
}
