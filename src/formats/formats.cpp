#include "formats/formats.h"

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

// One row per format: the extension that selects it, its reader (which hands
// the picture to a sink; width and height reach only the RAW reader), and its
// writer for each type of picture (null: the format is read, not written).
// The last row, without an extension, is what every other name means.
struct FileFormat {
    const char *extension;
    int (*read)(const char *name, PictureSink &sink, int width, int height);
    FileWriter save_rgb;
    FileWriter save_pal;
    FileWriter save_gray;
};

constexpr FileFormat FORMATS[] = {
    {"BMP", read_bmp, write_bmp24, write_bmp8, write_bmp8},
    {"PCX", read_pcx, write_pcx, write_pcx, write_pcx},
    {"TGA", read_tga, write_tga, write_tga, write_tga},
    {"TIF", read_tiff, write_tiff, write_tiff, write_tiff},
    {"JPG", read_jpeg, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"JIF", read_jpeg, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"PNG", read_png, write_png, write_png, write_png},
    {"JPEG", read_jpeg, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"TIFF", read_tiff, write_tiff, write_tiff, write_tiff},
    {"JFIF", read_jpeg, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"JPE", read_jpeg, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"DIB", read_bmp, write_bmp24, write_bmp8, write_bmp8},
    {"HEIC", read_heif, nullptr, nullptr, nullptr},
    {"HEIF", read_heif, nullptr, nullptr, nullptr},
    {"AVIF", read_heif, nullptr, nullptr, nullptr},
    {"WEBP", read_webp, write_webp, write_webp, write_webp},
    {"JXL", read_jxl, nullptr, nullptr, nullptr},
    {"GIF", read_gif, write_gif, write_gif, write_gif},
    // Netpbm: every name reads every kind of file (the magic number decides);
    // .pgm and .pnm write grey pictures as PGM, the others as PPM; .pbm
    // (one bit a pixel) is read, not written.
    {"PBM", read_pnm, nullptr, nullptr, nullptr},
    {"PGM", read_pnm, write_pnm, write_pnm, write_pnm},
    {"PPM", read_pnm, write_ppm, write_ppm, write_ppm},
    {"PNM", read_pnm, write_pnm, write_pnm, write_pnm},
    {"PAM", read_pnm, write_pam, write_pam, write_pam},
    {nullptr, read_raw, write_raw_rgb, write_raw_rgb, write_raw_gray},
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
    return explained(format.read(name.c_str(), sink, width, height), format);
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
