// JPEG files, through libjpeg.
//
// Reads every 8-bit file the library decodes (baseline, extended sequential,
// progressive, arithmetic-coded) with one component, as IMG_GRAY rows, or
// three (YCbCr or RGB, which the library delivers as RGB), as IMG_RGB rows of
// red, green, blue, and four (CMYK or YCCK), as IMG_RGB rows of CMYK samples
// that the sink turns into RGB. The rows are decoded one at a time, top
// first, into the sink's own space where it has one, at 1/2, 1/4 or 1/8 of
// the size where the sink asks for it; rows it does not want are decoded and
// dropped. The Exif orientation of an APP1 segment and the ICC profile of the
// APP2 segments go to the sink with the format. Refuses 12-bit files (the
// library stops on them), files it cannot decode, pictures above
// IMAGE_MAX_PIXELS, files of more scans than their picture's size allows (at
// most 500), and files whose decoding needs more memory inside the library
// than the largest picture holds (a progressive file keeps the whole
// picture's coefficients). A file the library stops on after some rows
// keeps them, the rest black.
// Writes baseline JFIF files with the library's defaults at the quality
// asked for: IMG_GRAY as one grey component, IMG_RGB and IMG_PAL (the
// palette's colours) as YCbCr.
//
// The library reports a fatal error through error_exit, which here jumps
// back to the setjmp in decode() or encode(). Those two hold nothing with a
// destructor, so the jump skips no clean-up: the library object, the row
// buffer and the file belong to their callers one frame up (the reading's
// in one record, JpegReading), which release them on every path.

#include "formats/jpeg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/console.h"
#include "core/reason.h"
#include "formats/exif.h"
#include "formats/file_io.h"
#include "core/rows.h"
#include "formats/safe_save.h"

thread_local JpegErrorTrap jpeg_error_trap;

void on_jpeg_error(j_common_ptr cinfo)
{
    // The manager is the trap's first member, so the pointer is the trap's.
    JpegErrorTrap *trap = reinterpret_cast<JpegErrorTrap *>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    set_reason(text);
    longjmp(trap->target, 1);
}

namespace {

// The library's standard manager, messages and warnings included, with only
// the fatal-error routine replaced.
jpeg_error_mgr *arm_error_trap()
{
    jpeg_error_mgr *manager = jpeg_std_error(&jpeg_error_trap.manager);
    manager->error_exit = on_jpeg_error;
    return manager;
}

// A warning of the decoder ("Corrupt JPEG data: ..."), under --verbose, with
// the name of the file (the decoder's client_data) it is about.
void warn_about_jpeg(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    warn_about_file(cinfo->client_data ? static_cast<const char *>(cinfo->client_data) : "", text);
}

// A progressive file can repeat its scans without end (the library only
// warns about a scan that breaks the progression), and every scan is a pass
// over the whole picture, so a file of a few hundred kilobytes could keep
// the decoder busy for the better part of an hour. Encoders write about ten
// scans (fourteen is the most among hundreds of real photos). A file may
// have as many scans as keep scans x pixels within SCAN_PIXELS (64 scans of
// a 4-megapixel picture), never fewer than MIN_SCANS, so that no file costs
// more than a few full decodes of its picture, and never more than MAX_SCANS
// (the limit libjpeg-turbo's own fuzzing and scan-limit option use), which
// pictures of half a megapixel and less get. The library calls the monitor
// all through the reading of the scans.
constexpr int MAX_SCANS = 500;
constexpr int MIN_SCANS = 64;
constexpr int64_t SCAN_PIXELS = int64_t(MIN_SCANS) << 22;

struct ScanLimit {
    jpeg_progress_mgr monitor; // first, so the library's pointer is the record's
    int max_scans;
};

int scans_allowed(int64_t pixels)
{
    const int64_t scans = SCAN_PIXELS / (pixels > 0 ? pixels : 1);
    return int(scans > MAX_SCANS ? MAX_SCANS : scans < MIN_SCANS ? MIN_SCANS : scans);
}

void limit_scans(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    const ScanLimit *limit = reinterpret_cast<const ScanLimit *>(cinfo->progress);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > limit->max_scans) {
        set_reason("more scans than the picture's size allows");
        cinfo->err->error_exit(cinfo);
    }
}

// The library's own memory, beyond the picture: a progressive or multi-scan
// file keeps every coefficient of the picture (2 bytes each, 2 to 6 bytes a
// pixel) until its last scan. It may use no more than the largest picture
// the record can hold; a file needing more fails as the library finds it
// cannot have the memory (it has no backing store), before it reads a scan.
constexpr int64_t DECODER_MEMORY = 3 * IMAGE_MAX_PIXELS;

void prepare_decoder(jpeg_decompress_struct &cinfo)
{
    cinfo.mem->max_memory_to_use = long(DECODER_MEMORY);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
}

// The orientation of the first Exif APP1 segment, 1 without one.
int stored_orientation(const jpeg_decompress_struct &cinfo)
{
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && m->data[0] == 'E' && m->data[1] == 'x' &&
            m->data[2] == 'i' && m->data[3] == 'f' && m->data[4] == 0 && m->data[5] == 0)
            return exif_orientation(m->data, m->data_length);
    return 1;
}

// The ICC profile of the APP2 segments marked "ICC_PROFILE", pieced together
// into `icc`; false when the file has none. A profile larger than a segment
// is split over several, each with its number and the count of them; the
// pieces are joined in the order of their numbers, whatever order the file
// has them in. Pieces missing or numbered twice make the profile unreadable:
// true with no bytes. The library's own jpeg_read_icc_profile is not used:
// it warns about such files on standard error.
bool gather_profile(const jpeg_decompress_struct &cinfo, std::vector<uint8_t> &icc)
{
    static const char MARK[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    constexpr unsigned HEAD = sizeof MARK + 2;
    jpeg_saved_marker_ptr pieces[256] = {};
    unsigned count = 0;
    bool seen = false, broken = false;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 2 || m->data_length < HEAD || memcmp(m->data, MARK, sizeof MARK) != 0)
            continue;
        const unsigned number = m->data[12], total = m->data[13];
        if (!seen)
            count = total;
        seen = true;
        if (number == 0 || number > count || total != count || pieces[number])
            broken = true;
        else
            pieces[number] = m;
    }
    icc.clear();
    if (!seen)
        return false;
    broken = broken || count == 0;
    for (unsigned n = 1; n <= count && !broken; ++n) {
        if (!pieces[n]) {
            broken = true;
            break;
        }
        icc.insert(icc.end(), pieces[n]->data + HEAD, pieces[n]->data + pieces[n]->data_length);
    }
    // A damaged sequence is no profile: the sink hears of one it cannot have.
    if (broken)
        icc.clear();
    return true;
}

bool is_four_component(const jpeg_decompress_struct &cinfo)
{
    return cinfo.num_components == 4 &&
           (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
}

// Everything one decoding holds, in the frame of its caller, so that the jump
// back from the library's fatal-error routine skips no clean-up: the
// destructor destroys the library object (with the saved segments and the
// library's memory) and frees the row buffer and the profile on every way
// out. What decode() changes after its setjmp lives here too, not in that
// function's locals, which would be indeterminate once the jump comes back.
struct JpegReading {
    // Zeroed, so that destroying it is safe however far its creation came
    // (the library frees only the memory it holds).
    jpeg_decompress_struct cinfo{};
    ScanLimit scans{};
    std::vector<uint8_t> profile;
    // The reader's own row: rows the sink has no space for, and rows it
    // does not want (decoded and dropped).
    ByteBuffer row;
    // How far the rows came: begin called, the rows the library delivered,
    // and the last row asked for with the space it was being decoded into.
    bool begun = false;
    int decoded = 0;
    int asked = -1;
    uint8_t *asked_space = nullptr;

    explicit JpegReading(const char *name)
    {
        cinfo.client_data = const_cast<char *>(name); // kept by jpeg_create_decompress
    }
    ~JpegReading() { jpeg_destroy_decompress(&cinfo); }
    JpegReading(const JpegReading &) = delete;
    JpegReading &operator=(const JpegReading &) = delete;
};

// Hands over what a damaged file gave once the library stopped on it: the
// rows decoded before the stop are the sink's already; the row the library
// was decoding, if it was not done, goes over as a row of zero samples, and
// the rows after it are never handed over, so they are black too, as a short
// BMP, TGA, TIFF or PCX file leaves them.
int keep_decoded_rows(JpegReading &r, PictureSink &sink)
{
    if (r.asked >= r.decoded) {
        // The space may hold part of the row; a sink that decodes into it
        // sees it cleared, whatever it makes of a row handed over as null.
        if (r.asked_space)
            memset(r.asked_space, 0, size_t(r.cinfo.output_width) * size_t(r.cinfo.output_components));
        sink.row(r.asked, nullptr, r.cinfo.output_components == 1 ? ROW_GREY
                                   : r.cinfo.output_components == 4 ? ROW_CMYK
                                                                    : ROW_RGB);
    }
    return sink.end();
}

// Decodes the open file into the sink. A fatal error after some rows keeps
// them (keep_decoded_rows); a sink left halfway by an error before any row
// is the caller's to discard.
int decode(JpegReading &r, FILE *file, PictureSink &sink)
{
    jpeg_decompress_struct &cinfo = r.cinfo;
    cinfo.err = arm_error_trap();
    if (warnings_shown())
        cinfo.err->output_message = warn_about_jpeg;
    r.scans.monitor.progress_monitor = limit_scans;
    r.scans.max_scans = MAX_SCANS;
    if (setjmp(jpeg_error_trap.target))
        return r.begun && r.decoded > 0 ? keep_decoded_rows(r, sink) : 0;

    jpeg_create_decompress(&cinfo);
    cinfo.progress = &r.scans.monitor;
    prepare_decoder(cinfo);
    // The colour profile, for a sink that turns the colours.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    r.scans.max_scans = scans_allowed(int64_t(cinfo.image_width) * int64_t(cinfo.image_height));

    PictureFormat format;
    format.orientation = stored_orientation(cinfo);
    int layout;
    if (is_four_component(cinfo)) {
        cinfo.out_color_space = JCS_CMYK;
        format.type = IMG_RGB;
        layout = ROW_CMYK;
    } else if (cinfo.num_components == 3 && cinfo.out_color_space == JCS_RGB) {
        format.type = IMG_RGB;
        layout = ROW_RGB;
    } else if (cinfo.num_components == 1 && cinfo.out_color_space == JCS_GRAYSCALE) {
        format.type = IMG_GRAY;
        layout = ROW_GREY;
    } else {
        set_reason("JPEG of " + std::to_string(cinfo.num_components) + " components is not read");
        return 0;
    }
    // Checked here, not only by the sink, so that a header claiming an
    // absurd size costs nothing.
    if (int64_t(cinfo.image_width) * int64_t(cinfo.image_height) > IMAGE_MAX_PIXELS) {
        set_reason("the picture has more than 268435456 pixels");
        return 0;
    }
    // The sink may want the picture decoded reduced, which the library does
    // in its inverse DCT (scale_denom 2, 4 or 8), at a fraction of the work.
    const int divisor = sink.reduction(int(cinfo.image_width), int(cinfo.image_height), format.orientation);
    if (divisor == 2 || divisor == 4 || divisor == 8) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = unsigned(divisor);
    }
    jpeg_calc_output_dimensions(&cinfo);
    format.has_profile = gather_profile(cinfo, r.profile);
    format.profile = r.profile.data();
    format.profile_size = r.profile.size();
    // The library caps each side at JPEG_MAX_DIMENSION, so both fit an int.
    format.width = int(cinfo.output_width);
    format.height = int(cinfo.output_height);
    if (!sink.begin(format))
        return 0;
    r.begun = true;
    const size_t row_bytes = size_t(cinfo.output_width) * size_t(row_layout_bytes(layout));
    r.row = alloc_bytes(row_bytes);
    if (!r.row)
        return 0;

    jpeg_start_decompress(&cinfo);
    const int height = int(cinfo.output_height);
    int wanted = sink.wanted_from(0);
    JSAMPROW rows[1];
    while (cinfo.output_scanline < cinfo.output_height) {
        // The row is the library's own count, so a call that delivered no
        // row could never move past the picture.
        const int y = int(cinfo.output_scanline);
        show_progress(int(uint64_t(y) * 100 / cinfo.output_height));
        if (y < wanted) {
            // Not wanted: decoded (the next rows need the data read) and dropped.
            rows[0] = r.row.get();
            if (jpeg_read_scanlines(&cinfo, rows, 1) == 1)
                r.decoded = int(cinfo.output_scanline);
            continue;
        }
        uint8_t *space = sink.row_space(y, layout);
        if (!space)
            space = r.row.get();
        r.asked = y;
        r.asked_space = space;
        rows[0] = space;
        if (jpeg_read_scanlines(&cinfo, rows, 1) == 1) {
            r.decoded = int(cinfo.output_scanline);
            sink.row(y, space, layout);
            wanted = y + 1 < height ? sink.wanted_from(y + 1) : height;
        }
    }
    jpeg_finish_decompress(&cinfo);
    return sink.end();
}

// Encodes img into the stream. As with decode(), the library object and the
// stream belong to the caller.
int encode(jpeg_compress_struct &cinfo, FILE *f, const PlanarImage &img, int quality,
           uint8_t *row)
{
    cinfo.err = arm_error_trap();
    if (setjmp(jpeg_error_trap.target)) {
        jpeg_destroy_compress(&cinfo);
        return 0;
    }

    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(img.width);
    cinfo.image_height = JDIMENSION(img.height);
    if (img.type == IMG_GRAY) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    const size_t width = size_t(img.width);
    JSAMPROW rows[1];
    for (int r = 0; r < img.height; ++r) {
        show_row_progress(r, img.height);
        const size_t at = size_t(r) * width;
        if (img.type == IMG_GRAY) {
            rows[0] = img.plane0 + at;
        } else {
            if (img.type == IMG_RGB)
                join_row(row, img.width, img.plane0 + at, img.plane1 + at, img.plane2 + at);
            else
                join_palette_row(row, img.width, img.plane0 + at, img.palette);
            rows[0] = row;
        }
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return YES;
}

} // namespace

int read_jpeg(const char *name, PictureSink &sink, int, int)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    JpegReading reading(name);
    return decode(reading, input.file.get(), sink);
}

int write_jpeg(FILE *f, const PlanarImage &img, int quality)
{
    if (!img.valid || quality < 0 || quality > 100)
        return 0;
    // Only the three picture types have the buffers the rows are made from.
    if (img.type != IMG_RGB && img.type != IMG_PAL && img.type != IMG_GRAY)
        return 0;
    // The library refuses larger sides anyway; refusing them first keeps a
    // row buffer for an impossible width from being allocated.
    if (img.width <= 0 || img.height <= 0 || img.width > JPEG_MAX_DIMENSION ||
        img.height > JPEG_MAX_DIMENSION)
        return 0;

    ByteBuffer row;
    if (img.type != IMG_GRAY) {
        // Three bytes a pixel, rounded up to whole 32-bit words.
        row = alloc_bytes((3 * size_t(img.width) + 3) & ~size_t(3));
        if (!row)
            return 0;
    }
    jpeg_compress_struct cinfo;
    if (!encode(cinfo, f, img, quality, row.get()))
        return 0;
    // The library flushes and checks the stream as it finishes; the close can
    // still fail (a full disk, a network file system), which the caller sees.
    return ferror(f) ? 0 : YES;
}

int write_jpeg(FILE *f, const PlanarImage &img, const WriteOptions &options)
{
    return write_jpeg(f, img, options.quality);
}

int save_jpeg(const char *name, const PlanarImage &img, int quality)
{
    WriteOptions options;
    options.quality = quality;
    FileWriter write = write_jpeg;
    return save_safely(name, write, img, options);
}
