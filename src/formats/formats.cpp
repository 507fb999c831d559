#include "formats/formats.h"


#include "formats/bmp.h"
#include "formats/gif.h"
#include "formats/jpeg.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/pnm.h"
#include "formats/raw.h"
#include "formats/safe_save.h"
#include "formats/tga.h"
#include "formats/tiff.h"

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

int load_raw(const char *name, PlanarImage &img, int width, int height)
{
    if (load_raw_rgb(name, img, width, height))
        return YES;
    return load_raw_gray(name, img, width, height);
}

int load_bmp_file(const char *name, PlanarImage &img, int, int) { return load_bmp(name, img); }
int load_pcx_file(const char *name, PlanarImage &img, int, int) { return load_pcx(name, img); }
int load_tga_file(const char *name, PlanarImage &img, int, int) { return load_tga(name, img); }
int load_tiff_file(const char *name, PlanarImage &img, int, int) { return load_tiff(name, img); }
int load_jpeg_file(const char *name, PlanarImage &img, int, int) { return load_jpeg(name, img); }
int load_png_file(const char *name, PlanarImage &img, int, int) { return load_png(name, img); }
int load_gif_file(const char *name, PlanarImage &img, int, int) { return load_gif(name, img); }
int load_pnm_file(const char *name, PlanarImage &img, int, int) { return load_pnm(name, img); }

// One row per format: the extension that selects it, its reader, its reader
// that can hand rows to a sink (null where the format has none), and its
// writer for each type of picture. The last row, without an extension, is
// what every other name means.
struct FileFormat {
    const char *extension;
    int (*load)(const char *name, PlanarImage &img, int width, int height);
    int (*load_rows)(const char *name, RowSink &sink);
    FileWriter save_rgb;
    FileWriter save_pal;
    FileWriter save_gray;
};

constexpr FileFormat FORMATS[] = {
    {"BMP", load_bmp_file, load_bmp_rows, write_bmp24, write_bmp8, write_bmp8},
    {"PCX", load_pcx_file, load_pcx_rows, write_pcx, write_pcx, write_pcx},
    {"TGA", load_tga_file, load_tga_rows, write_tga, write_tga, write_tga},
    {"TIF", load_tiff_file, load_tiff_rows, write_tiff, write_tiff, write_tiff},
    {"JPG", load_jpeg_file, load_jpeg_rows, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"JIF", load_jpeg_file, load_jpeg_rows, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"PNG", load_png_file, nullptr, write_png, write_png, write_png},
    {"JPEG", load_jpeg_file, load_jpeg_rows, write_jpeg_options, write_jpeg_options, write_jpeg_options},
    {"TIFF", load_tiff_file, load_tiff_rows, write_tiff, write_tiff, write_tiff},
    {"GIF", load_gif_file, load_gif_rows, write_gif, write_gif, write_gif},
    // Netpbm: every name reads every kind of file (the magic number decides);
    // .pgm and .pnm write grey pictures as PGM, the others as PPM.
    {"PBM", load_pnm_file, load_pnm_rows, write_pbm, write_pbm, write_pbm},
    {"PGM", load_pnm_file, load_pnm_rows, write_pnm, write_pnm, write_pnm},
    {"PPM", load_pnm_file, load_pnm_rows, write_ppm, write_ppm, write_ppm},
    {"PNM", load_pnm_file, load_pnm_rows, write_pnm, write_pnm, write_pnm},
    {"PAM", load_pnm_file, load_pnm_rows, write_pam, write_pam, write_pam},
    {nullptr, load_raw, nullptr, write_raw_rgb, write_raw_rgb, write_raw_gray},
};

const FileFormat &format_of(const std::string &name)
{
    const std::string ext = get_extension(name);
    const FileFormat *row = FORMATS;
    while (row->extension && ext != row->extension)
        ++row;
    return *row;
}

FileWriter writer_for(const FileFormat &format, int type)
{
    if (type == IMG_PAL)
        return format.save_pal;
    if (type == IMG_GRAY)
        return format.save_gray;
    return format.save_rgb;
}

} // namespace

int load_image(const std::string &name, PlanarImage &img, int width, int height)
{
    return format_of(name).load(name.c_str(), img, width, height);
}

int load_image_rows(const std::string &name, RowSink &sink, int width, int height)
{
    const FileFormat &format = format_of(name);
    if (format.load_rows)
        return format.load_rows(name.c_str(), sink);
    return format.load(name.c_str(), sink.whole(), width, height);
}

int save_image(const std::string &name, const PlanarImage &img, const WriteOptions &options)
{
    return save_safely(name, writer_for(format_of(name), img.type), img, options);
}
