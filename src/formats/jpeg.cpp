// JPEG files, through libjpeg.
//
// Reads every 8-bit file the library decodes (baseline, extended sequential,
// progressive, arithmetic-coded) with one component, as IMG_GRAY, or three
// (YCbCr or RGB, which the library delivers as RGB), as IMG_RGB, and four
// (CMYK or YCCK, turned into RGB as djpeg turns them), as IMG_RGB. The Exif
// orientation of an APP1 segment is applied to the decoded picture, so it
// stands as a viewer shows it. Refuses 12-bit files (the library stops on
// them), files it cannot decode, pictures above IMAGE_MAX_PIXELS, files of
// more scans than their picture's size allows (at most 500), and files whose
// decoding needs more memory inside the library than the largest picture
// holds (a progressive file keeps the whole picture's coefficients).
// Writes baseline JFIF files with the library's defaults at the quality
// asked for: IMG_GRAY as one grey component, IMG_RGB and IMG_PAL (the
// palette's colours) as YCbCr.
//
// The library reports a fatal error through error_exit, which here jumps
// back to the setjmp in decode() or encode(). Those two hold nothing with a
// destructor, so the jump skips no clean-up; the library object, the file and
// the row buffer belong to their callers one frame up, which release them on
// every path.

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
#include "resample/orient.h"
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

// The ICC profile of the APP2 segments marked "ICC_PROFILE" (saved by
// decode() when a sink may want it), handed to the sink. A profile larger
// than a segment is split over several, each with its number and the count
// of them; the pieces are joined in the order of their numbers, whatever
// order the file has them in. Pieces missing or numbered twice make the
// profile unreadable, handed over as 0 bytes. The library's own
// jpeg_read_icc_profile is not used: it warns about such files on standard
// error.
void hand_over_profile(const jpeg_decompress_struct &cinfo, RowSink &sink)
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
    if (!seen)
        return;
    broken = broken || count == 0;
    std::vector<uint8_t> icc;
    for (unsigned n = 1; n <= count; ++n) {
        if (!pieces[n]) {
            broken = true;
            continue;
        }
        icc.insert(icc.end(), pieces[n]->data + HEAD, pieces[n]->data + pieces[n]->data_length);
    }
    // A damaged sequence is no profile: the sink hears of one it cannot have.
    if (broken)
        icc.clear();
    sink.embedded_profile(icc.data(), icc.size());
}

bool is_four_component(const jpeg_decompress_struct &cinfo)
{
    return cinfo.num_components == 4 &&
           (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
}

// How far the decoding of the rows came, for the way out after a fatal
// error: the rows the library delivered, and the sink's buffers for the last
// row asked for, the one it was decoding unless that one is done.
struct RowsSoFar {
    int decoded;
    int asked;
    uint8_t *planes[3];
    uint8_t *rgb;
};

// Keeps what a damaged file gave once the library stopped on it after
// `decoded` rows: the rest of the picture is black, as a short BMP, TGA,
// TIFF or PCX file leaves it. A sink gets the row being decoded and every
// row after it black; the record gets its rows from there on cleared, then
// the Exif orientation. Called before the library object is destroyed.
int keep_decoded_rows(jpeg_decompress_struct &cinfo, PlanarImage &img, RowSink *sink, const volatile RowsSoFar &so_far)
{
    const int decoded = so_far.decoded;
    if (!sink) {
        const size_t at = size_t(decoded) * size_t(img.width);
        const size_t rest = size_t(img.height - decoded) * size_t(img.width);
        uint8_t *const planes[3] = {img.plane0, img.plane1, img.plane2};
        for (int k = 0; k < (img.type == IMG_RGB ? 3 : 1); ++k)
            memset(planes[k] + at, 0, rest);
        if (!orient_image(img, stored_orientation(cinfo)))
            return 0;
        img.valid = YES;
        return YES;
    }
    const size_t width = cinfo.output_width;
    const bool colour = cinfo.out_color_space != JCS_GRAYSCALE;
    const bool rgb_rows = cinfo.out_color_space == JCS_RGB && cinfo.output_components == 3;
    for (int y = decoded; y < int(cinfo.output_height); ++y) {
        uint8_t *rgb = so_far.rgb;
        uint8_t *planes[3] = {so_far.planes[0], so_far.planes[1], so_far.planes[2]};
        if (y != so_far.asked) {
            rgb = colour && rgb_rows ? sink->rgb_row(y) : nullptr;
            if (!rgb)
                sink->row_planes(y, planes);
        }
        if (rgb)
            memset(rgb, 0, 3 * width);
        else
            for (int k = 0; k < (colour ? 3 : 1); ++k)
                memset(planes[k], 0, width);
        sink->row_done(y);
    }
    return YES;
}

// Decodes the open file into img, or hands its rows to the sink when there is
// one and it takes them. The library object lives in the caller's frame: a
// local of this function that changed after setjmp would be indeterminate
// once the jump comes back; the three such are volatile. A fatal error after
// some rows keeps them (keep_decoded_rows); a sink left halfway by an error
// before any row is the caller's to discard.
int decode(jpeg_decompress_struct &cinfo, FILE *file, PlanarImage &img, ByteBuffer &row,
           RowSink *sink)
{
    cinfo.err = arm_error_trap();
    if (warnings_shown())
        cinfo.err->output_message = warn_about_jpeg;
    ScanLimit scans{};
    scans.monitor.progress_monitor = limit_scans;
    scans.max_scans = MAX_SCANS;
    volatile int image_allocated = 0;
    RowSink *volatile stream = nullptr;
    volatile RowsSoFar so_far{0, -1, {nullptr, nullptr, nullptr}, nullptr};
    if (setjmp(jpeg_error_trap.target)) {
        if (so_far.decoded > 0 && keep_decoded_rows(cinfo, img, stream, so_far)) {
            jpeg_destroy_decompress(&cinfo);
            return YES;
        }
        jpeg_destroy_decompress(&cinfo);
        if (image_allocated)
            free_image(img);
        return 0;
    }

    jpeg_create_decompress(&cinfo);
    cinfo.progress = &scans.monitor;
    prepare_decoder(cinfo);
    // The colour profile matters only to a sink, which may turn the colours.
    if (sink)
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    if (sink)
        hand_over_profile(cinfo, *sink);
    scans.max_scans = scans_allowed(int64_t(cinfo.image_width) * int64_t(cinfo.image_height));
    // The saved segments go with the picture's memory when the decoding ends.
    const int orientation = stored_orientation(cinfo);

    int type;
    const bool four = is_four_component(cinfo);
    if (four) {
        cinfo.out_color_space = JCS_CMYK;
        type = IMG_RGB;
    } else if (cinfo.num_components == 3 && cinfo.out_color_space == JCS_RGB) {
        type = IMG_RGB;
    } else if (cinfo.num_components == 1 && cinfo.out_color_space == JCS_GRAYSCALE) {
        type = IMG_GRAY;
    } else {
        set_reason("JPEG of " + std::to_string(cinfo.num_components) + " components is not read");
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    // Checked here, not only in alloc_image, so that a header claiming an
    // absurd size leaves the record as it was.
    if (int64_t(cinfo.image_width) * int64_t(cinfo.image_height) > IMAGE_MAX_PIXELS) {
        set_reason("the picture has more than 268435456 pixels");
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    // A sink may want the picture decoded reduced, which the library does in
    // its inverse DCT (scale_denom 2, 4 or 8), at a fraction of the work.
    if (sink) {
        const bool turned = orientation >= 5 && orientation <= 8;
        const int w = int(cinfo.image_width), h = int(cinfo.image_height);
        const int divisor = sink->reduction(turned ? h : w, turned ? w : h);
        if (divisor == 2 || divisor == 4 || divisor == 8) {
            cinfo.scale_num = 1;
            cinfo.scale_denom = unsigned(divisor);
        }
    }
    jpeg_calc_output_dimensions(&cinfo);
    // The library caps each side at JPEG_MAX_DIMENSION, so both fit an int.
    const size_t width = cinfo.output_width;
    if (sink && sink->begin(int(cinfo.output_width), int(cinfo.output_height), type, orientation == 1 ? YES : 0,
                            nullptr)) {
        stream = sink;
    } else {
        if (!alloc_image(img, int(cinfo.output_width), int(cinfo.output_height), type)) {
            jpeg_destroy_decompress(&cinfo);
            return 0;
        }
        image_allocated = YES;
    }
    // CMYK turned into RGB through the file's CMYK profile, where the sink has one.
    const CmykRows *through = four && sink ? sink->cmyk_rows() : nullptr;
    if (type == IMG_RGB) {
        row.reset(static_cast<uint8_t *>(malloc((four ? 4 : 3) * width)));
        if (!row) {
            jpeg_destroy_decompress(&cinfo);
            if (image_allocated)
                free_image(img);
            return 0;
        }
    }

    jpeg_start_decompress(&cinfo);
    JSAMPROW rows[1];
    while (cinfo.output_scanline < cinfo.output_height) {
        // The row is the library's own count, so a call that delivered no
        // row could never move the copy past the planes.
        const size_t r = cinfo.output_scanline;
        show_progress(int(uint64_t(r) * 100 / cinfo.output_height));
        uint8_t *planes[3] = {nullptr, nullptr, nullptr};
        uint8_t *rgb = nullptr; // the sink's own buffer for the decoded row
        if (stream) {
            // Only rows the library makes as red, green, blue fit the sink's.
            if (type == IMG_RGB && cinfo.out_color_space == JCS_RGB && cinfo.output_components == 3)
                rgb = stream->rgb_row(int(r));
            if (!rgb)
                stream->row_planes(int(r), planes);
            so_far.asked = int(r);
            so_far.rgb = rgb;
            for (int k = 0; k < 3; ++k)
                so_far.planes[k] = planes[k];
        } else {
            const size_t at = r * width;
            planes[0] = img.plane0 + at;
            if (type == IMG_RGB) {
                planes[1] = img.plane1 + at;
                planes[2] = img.plane2 + at;
            }
        }
        if (type == IMG_GRAY) {
            rows[0] = planes[0];
            if (jpeg_read_scanlines(&cinfo, rows, 1) == 1) {
                so_far.decoded = int(cinfo.output_scanline);
                if (stream)
                    stream->row_done(int(r));
            }
        } else {
            rows[0] = rgb ? rgb : row.get();
            if (jpeg_read_scanlines(&cinfo, rows, 1) == 1) {
                // A row decoded straight into the sink's buffer is in place.
                if (!rgb && four && through)
                    through->to_planes(row.get(), int(width), planes[0], planes[1], planes[2]);
                else if (!rgb && four)
                    cmyk_row_to_planes(row.get(), width, planes[0], planes[1], planes[2]);
                else if (!rgb)
                    split_row(row.get(), int(width), planes[0], planes[1], planes[2]);
                so_far.decoded = int(cinfo.output_scanline);
                if (stream)
                    stream->row_done(int(r));
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Turned once every row is in: a quarter turn swaps the sides, which the
    // caller then sees as the picture's size. A sink only takes the rows of a
    // picture that needs no turn.
    if (!stream) {
        if (!orient_image(img, orientation)) {
            free_image(img);
            return 0;
        }
        img.valid = YES;
    }
    return YES;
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

int load_jpeg(const char *name, PlanarImage &img)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    ByteBuffer row;
    jpeg_decompress_struct cinfo;
    cinfo.client_data = const_cast<char *>(name); // kept by jpeg_create_decompress
    return decode(cinfo, input.file.get(), img, row, nullptr);
}

int load_jpeg_rows(const char *name, RowSink &sink)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    ByteBuffer row;
    jpeg_decompress_struct cinfo;
    cinfo.client_data = const_cast<char *>(name); // kept by jpeg_create_decompress
    return decode(cinfo, input.file.get(), sink.whole(), row, &sink);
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
