#include "formats/formats.h"

#include <vector>

#include "core/picture_record.h"
#include "core/reason.h"
#include "resample/orient.h"

#include "formats/bmp.h"
#include "formats/heif.h"
#include "formats/gif.h"
#include "formats/jpeg.h"
#include "formats/jxl.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/pnm.h"
#include "formats/raw.h"
#include "formats/safe_save.h"
#include "formats/tga.h"
#include "formats/tiff.h"
#include "formats/webp.h"

std::string get_extension(const std::string &name)
{
    const size_t n = name.size();
    size_t dot = std::string::npos;
    for (size_t back = 1; back <= 5 && back <= n; ++back) {
        if (name[n - back] == '.') {
            dot = n - back;
            break;
        }
    }
    if (dot == std::string::npos || dot + 1 == n || name[dot + 1] == '\\')
        return std::string();
    std::string ext = name.substr(dot + 1);
    for (char &c : ext)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return ext;
}

namespace {

constexpr FileWriter write_jpeg_options = write_jpeg;

int load_tiff_file(const char *name, PlanarImage &img, int, int) { return load_tiff(name, img); }
int load_jpeg_file(const char *name, PlanarImage &img, int, int) { return load_jpeg(name, img); }
int load_png_file(const char *name, PlanarImage &img, int, int) { return load_png(name, img); }
int load_heif_file(const char *name, PlanarImage &img, int, int) { return load_heif(name, img); }
int load_webp_file(const char *name, PlanarImage &img, int, int) { return load_webp(name, img); }
int load_jxl_file(const char *name, PlanarImage &img, int, int) { return load_jxl(name, img); }
int load_gif_file(const char *name, PlanarImage &img, int, int) { return load_gif(name, img); }
int load_pnm_file(const char *name, PlanarImage &img, int, int) { return load_pnm(name, img); }

// One row per format: the extension that selects it, its reader, its reader
// that can hand rows to a sink (null where the format has none), and its
// writer for each type of picture (null: the format is read, not written).
// The last row, without an extension, is what every other name means.
struct FileFormat {
    const char *extension;
    int (*load)(const char *name, PlanarImage &img, int width, int height);
    int (*load_rows)(const char *name, RowSink &sink);
    // Temporarily beside them: the readers on the one sink.
    int (*read)(const char *name, PictureSink &sink, int width, int height);
    FileWriter save_rgb;
    FileWriter save_pal;
    FileWriter save_gray;
};

constexpr FileFormat FORMATS[] = {
    {"BMP", nullptr, nullptr, read_bmp, write_bmp24, write_bmp8, write_bmp8},
    {"PCX", nullptr, nullptr, read_pcx, write_pcx, write_pcx, write_pcx},
    {"TGA", nullptr, nullptr, read_tga, write_tga, write_tga, write_tga},
    {"TIF", load_tiff_file, load_tiff_rows, nullptr, write_tiff, write_tiff, write_tiff},
    {"JPG", load_jpeg_file, load_jpeg_rows, nullptr, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"JIF", load_jpeg_file, load_jpeg_rows, nullptr, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"PNG", load_png_file, load_png_rows, nullptr, write_png, write_png, write_png},
    {"JPEG", load_jpeg_file, load_jpeg_rows, nullptr, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"TIFF", load_tiff_file, load_tiff_rows, nullptr, write_tiff, write_tiff, write_tiff},
    {"JFIF", load_jpeg_file, load_jpeg_rows, nullptr, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"JPE", load_jpeg_file, load_jpeg_rows, nullptr, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"DIB", nullptr, nullptr, read_bmp, write_bmp24, write_bmp8, write_bmp8},
    {"HEIC", load_heif_file, load_heif_rows, nullptr, nullptr, nullptr, nullptr},
    {"HEIF", load_heif_file, load_heif_rows, nullptr, nullptr, nullptr, nullptr},
    {"AVIF", load_heif_file, load_heif_rows, nullptr, nullptr, nullptr, nullptr},
    {"WEBP", load_webp_file, load_webp_rows, nullptr, write_webp, write_webp, write_webp},
    {"JXL", load_jxl_file, load_jxl_rows, nullptr, nullptr, nullptr, nullptr},
    {"GIF", load_gif_file, load_gif_rows, nullptr, write_gif, write_gif, write_gif},
    // Netpbm: every name reads every kind of file (the magic number decides);
    // .pgm and .pnm write grey pictures as PGM, the others as PPM; .pbm
    // (one bit a pixel) is read, not written.
    {"PBM", load_pnm_file, load_pnm_rows, nullptr, nullptr, nullptr, nullptr},
    {"PGM", load_pnm_file, load_pnm_rows, nullptr, write_pnm, write_pnm, write_pnm},
    {"PPM", load_pnm_file, load_pnm_rows, nullptr, write_ppm, write_ppm, write_ppm},
    {"PNM", load_pnm_file, load_pnm_rows, nullptr, write_pnm, write_pnm, write_pnm},
    {"PAM", load_pnm_file, load_pnm_rows, nullptr, write_pam, write_pam, write_pam},
    {nullptr, nullptr, nullptr, read_raw, write_raw_rgb, write_raw_rgb, write_raw_gray},
};

const FileFormat &format_of(const std::string &name)
{
    const std::string ext = get_extension(name);
    const FileFormat *row = FORMATS;
    while (row->extension && ext != row->extension)
        ++row;
    return *row;
}

// Extensions of picture formats this program does not write. A name ending
// in one is not saved at all: RAW planes under it would be a file whose name
// promises a format it does not have. Consulted only for names no row of
// FORMATS takes; a row with no writer refuses the same way.
const char *const NOT_WRITTEN[] = {
    "JP2", "J2K", "JPF", "JPX", "JPM", "JXR", "WDP", "HDP", "PFM", "ICO", "CUR", "ICNS", "PSD",
    "PSB", "XCF", "EXR", "HDR", "SVG", "SVGZ", "XPM", "XBM", "WBMP", "APNG", "MNG", "JNG",
    "QOI", "DDS", "BPG", "CR2", "CR3", "CRW", "NEF", "NRW", "ARW", "SRF", "SR2", "DNG", "ORF",
    "RW2", "RAF", "PEF", "SRW", "X3F", "3FR", "ERF", "KDC", "DCR", "MRW", "MOS", "IIQ", "RWL",
};

bool is_not_written(const std::string &ext)
{
    for (const char *listed : NOT_WRITTEN)
        if (ext == listed)
            return true;
    return false;
}

FileWriter writer_for(const FileFormat &format, int type)
{
    if (type == IMG_PAL)
        return format.save_pal;
    if (type == IMG_GRAY)
        return format.save_gray;
    return format.save_rgb;
}

// The readers that still load a whole record: the record is handed to the
// sink afterwards, with the profile the reader handed over.
class LegacyBridge : public RowSink {
public:
    int begin(int, int, int, int, const uint8_t *) override { return 0; }
    void row_planes(int, uint8_t *planes[3]) override { planes[0] = planes[1] = planes[2] = nullptr; }
    void row_done(int) override {}
    PlanarImage &whole() override { return img; }
    void embedded_profile(const uint8_t *icc, size_t size) override
    {
        seen = true;
        bytes.assign(icc, icc + size);
    }
    PlanarImage img{};
    bool seen = false;
    std::vector<uint8_t> bytes;
};

int through_bridge(const FileFormat &format, const char *name, PictureSink &sink, int width, int height)
{
    LegacyBridge bridge;
    ScopedImage held;
    const int loaded = format.load_rows ? format.load_rows(name, bridge) : format.load(name, bridge.img, width, height);
    *held = bridge.img;
    if (!loaded)
        return 0;
    PictureFormat profile;
    profile.has_profile = bridge.seen;
    profile.profile = bridge.bytes.data();
    profile.profile_size = bridge.bytes.size();
    return hand_over_record(*held, sink, 1, &profile);
}

// A failed load says why, where its reader did not.
int explained(int loaded, const FileFormat &format)
{
    if (!loaded && format.extension)
        set_reason(std::string("the ") + format.extension + " reader does not take this file");
    return loaded;
}

} // namespace

int load_picture(const std::string &name, PictureSink &sink, int width, int height)
{
    clear_reason();
    const FileFormat &format = format_of(name);
    if (format.read)
        return explained(format.read(name.c_str(), sink, width, height), format);
    return explained(through_bridge(format, name.c_str(), sink, width, height), format);
}

int load_image(const std::string &name, PlanarImage &img, int width, int height)
{
    PictureRecord record(img);
    OrientedRows oriented(record);
    const int loaded = load_picture(name, oriented, width, height);
    if (!loaded && record.began())
        free_image(img);
    return loaded;
}

int load_image_rows(const std::string &name, RowSink &sink, int width, int height)
{
    clear_reason();
    const FileFormat &format = format_of(name);
    if (format.load_rows)
        return explained(format.load_rows(name.c_str(), sink), format);
    return explained(format.load ? format.load(name.c_str(), sink.whole(), width, height) : 0, format);
}

int save_image(const std::string &name, const PlanarImage &img, const WriteOptions &options)
{
    clear_reason();
    const FileFormat &format = format_of(name);
    const FileWriter writer = writer_for(format, img.type);
    const std::string ext = get_extension(name);
    if (!writer || (!format.extension && is_not_written(ext))) {
        set_reason(ext + " files are not written");
        return 0;
    }
    return save_safely(name, writer, img, options);
}
