// TIFF files (TIFF 6.0 layout).
//
// Reads uncompressed, chunky, 8-bit RGB from the first directory of a file in
// either byte order ("II" or "MM"), in one strip or in many: a StripOffsets
// table of SHORT or LONG entries, each strip RowsPerStrip rows long, the
// directory anywhere in the file (other programs often put it at the end).
// Photometric interpretations 1, 2 and 3 are read as red, green, blue bytes.
// Rows for which the file holds no data are black. The rows go to the sink
// top first as they are read; the Orientation tag goes into the format, for
// the stage behind to turn or mirror the picture as it asks.
// Every other file goes to libtiff (tiff_lib.cpp): compressed, planar and
// tiled files, SubfileType other than 1, a BitsPerSample count other than 3
// or a sample size other than 8 bits, other photometric interpretations, and
// directories this reader finds incomplete (no ImageWidth, ImageLength or
// StripOffsets) or outside the file; what libtiff cannot read is refused.
//
// Writes one fixed layout: little-endian, a twelve-entry directory at offset
// 8, 72 dpi, and the whole picture as one strip of RGB bytes at offset 180.
// Grey and palette pictures are expanded to RGB. A picture whose file would
// pass 4 GiB is refused, since its offsets could not be stored.

#include "formats/tiff.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/console.h"
#include "formats/byte_order.h"
#include "formats/file_io.h"
#include "core/rows.h"
#include "formats/safe_save.h"
#include "formats/tiff_lib.h"

namespace {

constexpr int TAG_SUBFILE_TYPE = 255;
constexpr int TAG_IMAGE_WIDTH = 256;
constexpr int TAG_IMAGE_LENGTH = 257;
constexpr int TAG_BITS_PER_SAMPLE = 258;
constexpr int TAG_COMPRESSION = 259;
constexpr int TAG_PHOTOMETRIC = 262;
constexpr int TAG_ORIENTATION = 274;
constexpr int TAG_STRIP_OFFSETS = 273;
constexpr int TAG_SAMPLES_PER_PIXEL = 277;
constexpr int TAG_ROWS_PER_STRIP = 278;
constexpr int TAG_X_RESOLUTION = 282;
constexpr int TAG_Y_RESOLUTION = 283;
constexpr int TAG_PLANAR_CONFIGURATION = 284;
constexpr int TAG_RESOLUTION_UNIT = 296;
constexpr int TAG_ICC_PROFILE = 34675;

// Where the writer puts things.
constexpr uint32_t WRITTEN_BITS_OFFSET = 158;
constexpr uint32_t WRITTEN_XRES_OFFSET = 164;
constexpr uint32_t WRITTEN_YRES_OFFSET = 172;
constexpr uint32_t WRITTEN_PIXELS_OFFSET = 180;
constexpr int64_t LARGEST_FILE = int64_t(1) << 32;

constexpr int ENTRY_BYTES = 12;

// A directory entry as it stands in the file: the value field is kept whole
// (in the file's byte order) so that values stored inside it can be picked
// out later.
struct Entry {
    int present;
    int type;
    uint32_t count;
    uint32_t field;
};

// The single value of an entry: LONG takes all 32 bits of the value field,
// every other type the 16-bit number in its first two bytes.
uint32_t entry_value(const Entry &e, int little)
{
    if (e.type == TIFF_LONG)
        return e.field;
    return little ? e.field & 0xFFFF : e.field >> 16;
}

int element_bytes(int type)
{
    return type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : 0;
}

// Values of a SHORT or LONG entry. Up to four bytes of them sit in the value
// field itself; more are stored at the offset the value field holds.
struct ValueReader {
    FILE *f;
    int little;
    int64_t file_bytes;

    int inside_field(const Entry &e) const
    {
        return int64_t(e.count) * element_bytes(e.type) <= 4;
    }

    // Value i of an entry whose values sit inside the value field.
    uint32_t from_field(const Entry &e, uint32_t i) const
    {
        if (e.type == TIFF_LONG)
            return e.field;
        const int first_half = (i == 0) == (little != 0);
        return first_half ? e.field & 0xFFFF : e.field >> 16;
    }

    // How many of the first `wanted` values the file holds; leaves the
    // stream at the first of them. Values stored outside the file are lost.
    uint32_t seek_values(const Entry &e, uint32_t wanted) const
    {
        const int size = element_bytes(e.type);
        const int64_t start = int64_t(e.field);
        if (start >= file_bytes || fseeko(f, off_t(start), SEEK_SET) != 0)
            return 0;
        const int64_t in_file = (file_bytes - start) / size;
        return in_file < int64_t(wanted) ? uint32_t(in_file) : wanted;
    }

    uint32_t next(const Entry &e) const
    {
        return e.type == TIFF_LONG ? uint32_t(read_u32(f, little)) : uint32_t(read_u16(f, little));
    }
};

// Every sample must be 8 bits: anything else would be read as noise. Three
// values never fit in the value field, so they are read from its offset.
int samples_are_8_bits(const Entry &bits, const ValueReader &values)
{
    if (!element_bytes(bits.type) || values.seek_values(bits, bits.count) != bits.count)
        return 0;
    for (uint32_t i = 0; i < bits.count; ++i)
        if (values.next(bits) != 8)
            return 0;
    return YES;
}

using OffsetTable = std::unique_ptr<uint32_t[], FreeDeleter>;

// The offsets of the first `strips` strips; `known` tells how many of them
// the file holds (the others are missing, their rows black). The table is
// never longer than the strips the picture needs, nor than the file.
int read_strip_offsets(const Entry &offsets, uint32_t strips, const ValueReader &values,
                       OffsetTable &table, uint32_t &known)
{
    // A single offset is read like any single value, whatever its type.
    const int single = offsets.count == 1;
    if (!single && !element_bytes(offsets.type))
        return 0;
    const int inside = single || values.inside_field(offsets);
    known = inside ? strips : values.seek_values(offsets, strips);
    table.reset(static_cast<uint32_t *>(malloc(sizeof(uint32_t) * (known ? known : 1))));
    if (!table)
        return 0;
    if (single) {
        table[0] = entry_value(offsets, values.little);
        return YES;
    }
    for (uint32_t i = 0; i < known; ++i)
        table[i] = inside ? values.from_field(offsets, i) : values.next(offsets);
    return YES;
}

// What the first directory says, as far as this reader looks at it.
struct Directory {
    int little;
    uint32_t width;
    uint32_t length;
    uint32_t rows_per_strip;
    int orientation; // 1 (or absent): rows top first, columns left first
    Entry bits;
    Entry offsets;
    Entry icc; // the colour profile's bytes
};

// Reads the header and the entries of the first directory. 0 for a file
// that is not a TIFF file, or whose directory names a layout this reader
// does not read (compression, planes, subfiles, photometric
// interpretations, sample counts other than three).
int read_directory(FILE *f, int64_t file_bytes, Directory &dir)
{
    const int mark = read_u16(f, YES);
    if (mark == 0x4949)
        dir.little = YES;
    else if (mark == 0x4D4D)
        dir.little = 0;
    else
        return 0;
    const int little = dir.little;
    if (read_u16(f, little) != 42)
        return 0;

    const int64_t directory = int64_t(uint32_t(read_u32(f, little)));
    if (directory + 2 > file_bytes || fseeko(f, off_t(directory), SEEK_SET) != 0)
        return 0;
    const int entries = read_u16(f, little);
    if (directory + 2 + int64_t(entries) * ENTRY_BYTES > file_bytes)
        return 0;

    for (int i = 0; i < entries; ++i) {
        Entry e{};
        const int tag = read_u16(f, little);
        e.present = YES;
        e.type = read_u16(f, little);
        e.count = uint32_t(read_u32(f, little));
        e.field = uint32_t(read_u32(f, little));
        const uint32_t value = entry_value(e, little);
        switch (tag) {
        case TAG_SUBFILE_TYPE:
        case TAG_COMPRESSION:
        case TAG_PLANAR_CONFIGURATION:
            if (value != 1)
                return 0;
            break;
        case TAG_IMAGE_WIDTH:
            dir.width = value;
            break;
        case TAG_IMAGE_LENGTH:
            dir.length = value;
            break;
        case TAG_BITS_PER_SAMPLE:
            if (e.count != 3)
                return 0;
            dir.bits = e;
            break;
        case TAG_PHOTOMETRIC:
            if (value < 1 || value > 3)
                return 0;
            break;
        case TAG_STRIP_OFFSETS:
            dir.offsets = e;
            break;
        case TAG_ROWS_PER_STRIP:
            dir.rows_per_strip = value;
            break;
        case TAG_ORIENTATION:
            dir.orientation = int(value);
            break;
        case TAG_ICC_PROFILE:
            dir.icc = e;
            break;
        default:
            break;
        }
    }
    return YES;
}

// The directory's picture: its size within the limit, a strip table, and
// every sample 8 bits.
int check_directory(const Directory &dir, const ValueReader &values)
{
    if (!dir.offsets.present || dir.offsets.count == 0)
        return 0;
    if (!image_size_allowed(dir.width, dir.length))
        return 0;
    return !dir.bits.present || samples_are_8_bits(dir.bits, values);
}

// Where the strips are: the first `strips` entries of the offset table, of
// which the file holds `known`. `last_held` is the last strip whose data
// starts inside the file (`strips` when there is none): once reading has
// stopped there, no later row can have data.
struct StripLayout {
    uint32_t strip_rows;
    uint32_t strips;
    uint32_t known;
    uint32_t last_held;
    OffsetTable table;
};

int read_strip_layout(const Directory &dir, const ValueReader &values, StripLayout &layout)
{
    // RowsPerStrip absent (or 0, or beyond the picture) means one strip.
    const uint32_t length = dir.length;
    layout.strip_rows =
        dir.rows_per_strip == 0 || dir.rows_per_strip > length ? length : dir.rows_per_strip;
    const uint32_t strips_needed = uint32_t((int64_t(length) + layout.strip_rows - 1) / layout.strip_rows);
    layout.strips = dir.offsets.count < strips_needed ? dir.offsets.count : strips_needed;
    if (!read_strip_offsets(dir.offsets, layout.strips, values, layout.table, layout.known))
        return 0;
    layout.last_held = layout.strips;
    for (uint32_t s = std::min(layout.strips, layout.known); s-- > 0;) {
        if (int64_t(layout.table[s]) < values.file_bytes) {
            layout.last_held = s;
            break;
        }
    }
    return YES;
}

// A profile larger than any real one (they run to a few megabytes) is taken
// for a damaged entry rather than read.
constexpr uint32_t LARGEST_PROFILE = uint32_t(64) << 20;

// The directory's colour profile: the bytes at the entry's offset (a profile
// is never as small as the four bytes the entry itself could hold). One the
// file does not hold whole comes as 0 bytes.
std::vector<uint8_t> read_profile(FILE *f, const Entry &icc, const ValueReader &values)
{
    std::vector<uint8_t> bytes;
    const int64_t start = int64_t(icc.field);
    const bool held = (icc.type == 1 || icc.type == 7) && icc.count > 4 && icc.count <= LARGEST_PROFILE &&
                      start + int64_t(icc.count) <= values.file_bytes;
    if (held && fseeko(f, off_t(start), SEEK_SET) == 0) {
        bytes.resize(icc.count);
        if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            bytes.clear();
    }
    return bytes;
}

// Hands the rows of every strip to the sink in turn, top row first: each row
// the file holds, in whole or in part (the rest black). A row the sink wants
// that the file does not hold goes over as a row of zero samples before the
// next row the file holds; after the last one, rows are not handed over at
// all (the sink's own zero rows). The status is shown before each row of a
// strip whose data starts inside the file; a strip that does not leaves its
// rows black at once, without a status: a file of a few hundred bytes can
// claim 2^28 rows. Reading stops for good where the last strip the file
// holds runs out. A table shorter than the picture needs has its last strip
// run on to the last row, which is how a single strip holds the whole
// picture. Where each row lies follows from the strip's offset, so the rows
// the sink does not want are passed over with their statuses, unread.
void walk_strips(FILE *f, const StripLayout &layout, int width, int height, uint8_t *own_row, int64_t file_bytes,
                 PictureSink &sink)
{
    const uint32_t length = uint32_t(height);
    const int64_t row_bytes = 3 * int64_t(width);
    int64_t at = -1; // where the stream stands, -1 when not known
    // The rows the sink wants before row y that the file gave no data, as
    // zero rows (the rows after the last are the sink's own zero rows).
    int64_t next = 0; // the first row not yet handed over or passed over
    const auto reach = [&](int64_t y) {
        if (next >= y)
            return;
        for (int64_t r = sink.wanted_from(int(next)); r < y; r = sink.wanted_from(int(r + 1)))
            sink.row(int(r), nullptr, ROW_RGB);
        next = y;
    };
    for (uint32_t s = 0; s < layout.strips; ++s) {
        const uint32_t first = s * layout.strip_rows;
        const uint32_t end = s + 1 == layout.strips ? length : first + layout.strip_rows;
        const bool last = layout.last_held == layout.strips || s >= layout.last_held;
        const int64_t start = s < layout.known ? int64_t(layout.table[s]) : file_bytes;
        if (start >= file_bytes) {
            if (last)
                return;
            continue;
        }
        // Rows whose bytes the file holds whole, and those it holds at all.
        const int64_t rows = int64_t(end - first);
        const int64_t whole = std::min(rows, (file_bytes - start) / row_bytes);
        const int64_t reached = std::min(rows, (file_bytes - start + row_bytes - 1) / row_bytes);
        // A row read short ends reading in the last strip held, after its status.
        const bool stops = last && whole < rows;
        const uint32_t shown_end = stops ? first + uint32_t(whole) + 1 : end;
        const uint32_t data_end = first + uint32_t(reached);
        uint32_t shown = first;
        reach(first);
        for (uint32_t r = uint32_t(std::max<int64_t>(first, sink.wanted_from(int(first)))); r < data_end;) {
            show_rows_progress(shown, int64_t(r) + 1, length);
            shown = r + 1;
            const int64_t pos = start + int64_t(r - first) * row_bytes;
            if (pos != at && fseeko(f, off_t(pos), SEEK_SET) != 0)
                at = -1;
            else
                at = pos;
            // Read into the reader's own row, not the sink's space: reading
            // stored rows costs less than the hand-over to a second thread
            // that a sink's space may bring (measured: a third more
            // processor time on the 12 MP TIFF job, none faster).
            uint8_t *row = own_row;
            const size_t got = at < 0 ? 0 : fread(row, 1, size_t(row_bytes), f);
            at = at < 0 ? -1 : at + int64_t(got);
            if (got < size_t(row_bytes))
                memset(row + got, 0, size_t(row_bytes) - got);
            sink.row(int(r), row, ROW_RGB);
            next = int64_t(r) + 1;
            if (r + 1 >= data_end)
                break;
            r = uint32_t(std::max<int64_t>(r + 1, sink.wanted_from(int(r + 1))));
        }
        // The rows of the strip up to data_end were handed over or not wanted.
        next = std::max<int64_t>(next, data_end);
        show_rows_progress(shown, shown_end, length);
        if (stops)
            return;
    }
}

// The layout this module reads itself: the strips of the first directory,
// their rows handed to the sink as the file holds them, the Orientation tag
// and the colour profile in the format.
int read_own_tiff(FILE *f, const Directory &dir, const ValueReader &values, PictureSink &sink)
{
    StripLayout layout{};
    if (!read_strip_layout(dir, values, layout))
        return 0;
    const int width = int(dir.width), height = int(dir.length);
    std::vector<uint8_t> profile;
    if (dir.icc.present)
        profile = read_profile(f, dir.icc, values);
    ByteBuffer row = alloc_bytes(3 * size_t(width));
    if (!row)
        return 0;
    PictureFormat format;
    format.width = width;
    format.height = height;
    format.type = IMG_RGB;
    format.orientation = dir.orientation;
    format.has_profile = dir.icc.present != 0;
    format.profile = profile.data();
    format.profile_size = profile.size();
    if (!sink.begin(format))
        return 0;
    walk_strips(f, layout, width, height, row.get(), values.file_bytes, sink);
    if (!sink.end())
        return 0;
    show_progress(0);
    return YES;
}

} // namespace

int read_tiff(const char *name, PictureSink &sink, int, int)
{
    InputFile input(name);
    if (!input.file)
        return 0;
    FILE *f = input.file.get();
    const int64_t file_bytes = file_length(f);
    if (file_bytes < 0)
        return 0;

    Directory dir{};
    if (read_directory(f, file_bytes, dir)) {
        const ValueReader values{f, dir.little, file_bytes};
        if (check_directory(dir, values))
            return read_own_tiff(f, dir, values, sink);
    }
    // Everything else is libtiff's: other compressions, sample sizes,
    // colour models and layouts.
    return read_tiff_with_libtiff(f, file_bytes, sink);
}

void write_tiff_entry(int tag, int type, uint32_t count, uint32_t value, FILE *f, int little)
{
    write_u16(uint32_t(tag), f, little);
    write_u16(uint32_t(type), f, little);
    write_u32(count, f, little);
    write_u32(value, f, little);
}

int write_tiff(FILE *f, const PlanarImage &img, const WriteOptions &)
{
    if (!img.valid)
        return 0;
    const int64_t file_bytes = WRITTEN_PIXELS_OFFSET + 3 * int64_t(img.width) * int64_t(img.height);
    if (img.width < 0 || img.height < 0 || file_bytes > LARGEST_FILE)
        return 0;
    const bool through_palette = img.type != IMG_RGB && img.type != IMG_GRAY;
    if (through_palette && !img.palette)
        return 0;

    const size_t row_bytes = 3 * size_t(img.width);
    ByteBuffer row = alloc_bytes(row_bytes);
    if (!row)
        return 0;

    const uint32_t width = uint32_t(img.width);
    const uint32_t height = uint32_t(img.height);
    write_u16(0x4949, f, YES);
    write_u16(42, f, YES);
    write_u32(8, f, YES);
    write_u16(12, f, YES);
    write_tiff_entry(TAG_SUBFILE_TYPE, TIFF_LONG, 1, 1, f, YES);
    write_tiff_entry(TAG_IMAGE_WIDTH, TIFF_LONG, 1, width, f, YES);
    write_tiff_entry(TAG_IMAGE_LENGTH, TIFF_LONG, 1, height, f, YES);
    write_tiff_entry(TAG_BITS_PER_SAMPLE, TIFF_SHORT, 3, WRITTEN_BITS_OFFSET, f, YES);
    write_tiff_entry(TAG_COMPRESSION, TIFF_SHORT, 1, 1, f, YES);
    write_tiff_entry(TAG_PHOTOMETRIC, TIFF_SHORT, 1, 2, f, YES);
    write_tiff_entry(TAG_STRIP_OFFSETS, TIFF_LONG, 1, WRITTEN_PIXELS_OFFSET, f, YES);
    write_tiff_entry(TAG_SAMPLES_PER_PIXEL, TIFF_SHORT, 1, 3, f, YES);
    write_tiff_entry(TAG_X_RESOLUTION, TIFF_RATIONAL, 1, WRITTEN_XRES_OFFSET, f, YES);
    write_tiff_entry(TAG_Y_RESOLUTION, TIFF_RATIONAL, 1, WRITTEN_YRES_OFFSET, f, YES);
    write_tiff_entry(TAG_PLANAR_CONFIGURATION, TIFF_SHORT, 1, 1, f, YES);
    write_tiff_entry(TAG_RESOLUTION_UNIT, TIFF_SHORT, 1, 2, f, YES);
    write_u32(0, f, YES);
    for (int i = 0; i < 3; ++i)
        write_u16(8, f, YES);
    for (int i = 0; i < 2; ++i) {
        write_u32(72, f, YES);
        write_u32(1, f, YES);
    }

    for (int r = 0; r < img.height; ++r) {
        show_row_progress(r, img.height);
        const size_t start = size_t(r) * size_t(img.width);
        uint8_t *out = row.get();
        if (img.type == IMG_RGB)
            join_row(out, img.width, img.plane0 + start, img.plane1 + start, img.plane2 + start);
        else if (img.type == IMG_GRAY)
            join_grey_row(out, img.width, img.plane0 + start);
        else
            join_palette_row(out, img.width, img.plane0 + start, img.palette);
        fwrite(out, 1, row_bytes, f);
    }

    const int written = ferror(f) ? 0 : YES;
    row.reset();
    show_progress(0);
    return written;
}

int save_tiff(const char *name, const PlanarImage &img)
{
    return save_safely(name, write_tiff, img, WriteOptions{});
}
