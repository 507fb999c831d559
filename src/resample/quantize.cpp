// Popularity quantizer: the most frequent coarse colours become the palette.
//
// A pixel's bin keeps the top 4 bits of red, 5 of green and 3 of blue, so the
// whole histogram fits in 4096 counts. The bins are taken most popular first;
// a taken bin's count is negated to mark it. When every populated bin has an
// entry, the remaining entries take the bin whose number is the entry's own
// index, which can unmark and take again a bin taken before; the palettes
// come out as they always have, so that behaviour stays.

#include "resample/quantize.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "core/buffer.h"

namespace {

constexpr int BINS = 4096;

// Pixels are binned a chunk at a time: working out the bin numbers in a loop
// of their own lets the compiler vectorise it, which makes both passes over
// a large picture markedly faster.
constexpr size_t CHUNK = 4096;

// All working memory lies in one block, whatever the picture's size: the
// counts (and three more tables for counting in parallel), the bin map, a
// chunk of bin numbers, and the entries' components and distances while the
// bins are mapped.
struct Scratch {
    int32_t counts[BINS];
    int32_t lane_counts[3][BINS];
    uint8_t map[BINS];
    uint16_t bins[CHUNK];
    int32_t entry_red[256];
    int32_t entry_green[256];
    int32_t entry_blue[256];
    int32_t distance[256];
};

inline unsigned bin_of(unsigned red, unsigned green, unsigned blue)
{
    return ((red & 0xF0u) << 4) | (green & 0xF8u) | (blue >> 5);
}

// The colour a bin stands for, its low bits still zero.
inline void bin_colour(int bin, uint8_t *entry)
{
    entry[0] = uint8_t((bin >> 4) & 0xF0);
    entry[1] = uint8_t(bin & 0xF8);
    entry[2] = uint8_t((bin & 7) << 5);
}

void bins_of(const uint8_t *red, const uint8_t *green, const uint8_t *blue, size_t n,
             uint16_t *bins)
{
    for (size_t i = 0; i < n; ++i)
        bins[i] = uint16_t(bin_of(red[i], green[i], blue[i]));
}

// Neighbouring pixels of a smooth picture fall in the same few bins, and a
// chain of increments of one counter stalls the processor. The four quarters
// of a chunk, far apart in the picture, are therefore counted into four
// tables side by side, which are added up at the end.
void count_bins(const PlanarImage &src, Scratch &s)
{
    memset(s.lane_counts, 0, sizeof s.lane_counts);
    int32_t *const c0 = s.counts;
    int32_t *const c1 = s.lane_counts[0];
    int32_t *const c2 = s.lane_counts[1];
    int32_t *const c3 = s.lane_counts[2];
    const size_t pixels = size_t(src.width) * size_t(src.height);
    for (size_t start = 0; start < pixels; start += CHUNK) {
        const size_t n = std::min(CHUNK, pixels - start);
        bins_of(src.plane0 + start, src.plane1 + start, src.plane2 + start, n, s.bins);
        const size_t quarter = n / 4;
        const uint16_t *q0 = s.bins;
        const uint16_t *q1 = q0 + quarter;
        const uint16_t *q2 = q1 + quarter;
        const uint16_t *q3 = q2 + quarter;
        for (size_t i = 0; i < quarter; ++i) {
            ++c0[q0[i]];
            ++c1[q1[i]];
            ++c2[q2[i]];
            ++c3[q3[i]];
        }
        for (size_t i = 4 * quarter; i < n; ++i)
            ++c0[s.bins[i]];
    }
    for (int j = 0; j < BINS; ++j)
        c0[j] += c1[j] + c2[j] + c3[j];
}

// Entries first .. end - 1 go to the most popular bins; among equal counts
// the lowest bin wins because only a strictly greater count replaces it.
void select_entries(Scratch &s, uint8_t *palette, int first, int end)
{
    for (int i = first; i < end; ++i) {
        int32_t best = 0;
        int taken = i;
        for (int j = 0; j < BINS; ++j) {
            if (s.counts[j] > best) {
                best = s.counts[j];
                taken = j;
            }
        }
        s.counts[taken] = -s.counts[taken];
        s.map[taken] = uint8_t(i);
        bin_colour(taken, palette + 3 * i);
    }
}

// Every populated bin without an entry of its own gets the nearest entry,
// measured in five-bit steps; the lowest index wins a tie. The distances to
// all entries are worked out first and searched afterwards, which lets the
// compiler vectorise the arithmetic; the first smallest distance is the one
// a strictly-smaller scan would keep.
void map_bins(Scratch &s, const uint8_t *palette, int first, int end)
{
    const int n = end - first;
    for (int k = 0; k < n; ++k) {
        s.entry_red[k] = palette[3 * (first + k)] / 8;
        s.entry_green[k] = palette[3 * (first + k) + 1] / 8;
        s.entry_blue[k] = palette[3 * (first + k) + 2] / 8;
    }
    for (int j = 0; j < BINS; ++j) {
        if (s.counts[j] == 0) {
            s.map[j] = 0;
            continue;
        }
        if (s.counts[j] < 0)
            continue;
        const int red = 2 * (j >> 8);
        const int green = (j >> 3) & 0x1F;
        const int blue = 4 * (j & 7);
        // No distance exceeds 30^2 + 31^2 + 28^2 = 2645, so best always
        // ends as one of the distances and the search below stops.
        int best = 65535;
        for (int k = 0; k < n; ++k) {
            const int dr = s.entry_red[k] - red;
            const int dg = s.entry_green[k] - green;
            const int db = s.entry_blue[k] - blue;
            s.distance[k] = dr * dr + dg * dg + db * db;
            best = std::min(best, s.distance[k]);
        }
        int k = 0;
        while (s.distance[k] != best)
            ++k;
        s.map[j] = uint8_t(first + k);
    }
}

void map_pixels(const PlanarImage &src, Scratch &s, uint8_t *index)
{
    const size_t pixels = size_t(src.width) * size_t(src.height);
    for (size_t start = 0; start < pixels; start += CHUNK) {
        const size_t n = std::min(CHUNK, pixels - start);
        bins_of(src.plane0 + start, src.plane1 + start, src.plane2 + start, n, s.bins);
        uint8_t *out = index + start;
        for (size_t i = 0; i < n; ++i)
            out[i] = s.map[s.bins[i]];
    }
}

// Entries before the filled run are black, entries after it white; the
// filled ones get the low bits of their non-zero components set, so that a
// bin's colour sits at the top of its range (and pure white stays white).
void complete_palette(uint8_t *palette, int first, int end)
{
    memset(palette, 0, size_t(3 * first));
    for (int i = first; i < end; ++i) {
        uint8_t *e = palette + 3 * i;
        if (e[0])
            e[0] |= 0x0F;
        if (e[1])
            e[1] |= 0x07;
        if (e[2])
            e[2] |= 0x1F;
    }
    memset(palette + 3 * end, 255, size_t(3 * (256 - end)));
}

} // namespace

int quantize_popularity(PlanarImage &dst, const PlanarImage &src, int colours, int first)
{
    if (!src.valid)
        return 0;
    if (src.type != IMG_RGB)
        return 0;
    if (colours <= 0 || colours > 256)
        return 0;
    if (first < 0)
        return 0;
    // Formed in 64 bits: a huge first must not wrap around.
    if (int64_t(first) + colours > 256)
        return 0;
    const int end = first + colours;
    // Allocating into the source would free the planes about to be read.
    if (&dst == &src)
        return 0;

    std::unique_ptr<Scratch, FreeDeleter> block(static_cast<Scratch *>(malloc(sizeof(Scratch))));
    if (!block)
        return 0;
    Scratch &s = *block;
    show_progress(1);

    if (!alloc_image(dst, src.width, src.height, IMG_PAL)) {
        block.reset();
        show_progress(0);
        return 0;
    }
    dst.valid = YES;
    memset(s.counts, 0, sizeof s.counts);
    show_progress(5);

    count_bins(src, s);
    show_progress(25);

    select_entries(s, dst.palette, first, end);
    show_progress(40);

    map_bins(s, dst.palette, first, end);
    show_progress(80);

    map_pixels(src, s, dst.plane0);
    show_progress(95);

    complete_palette(dst.palette, first, end);

    block.reset();
    show_progress(0);
    return YES;
}
