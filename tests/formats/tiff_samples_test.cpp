// Floating-point and signed-integer TIFF samples: the rules that make them
// levels, one table of small uncompressed files built here, each sample
// chosen to sit on a rule's edge (clamping, rounding, NaN, the file's
// SMinSampleValue/SMaxSampleValue, min-is-white, signed values below 0).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "build_tiff.h"
#include "formats/formats.h"
#include "test_support.h"

namespace {

// The numbers go into tag 339 (SampleFormat) as they stand, so they must stay the ones TIFF
// assigns: 1 unsigned, 2 signed, 3 floating point.
enum Format { UINT = 1, INT = 2, FLOAT = 3 };

struct SampleFile {
    const char *what;
    int format;
    int bits;
    int photometric; // 0 min-is-white, 1 min-is-black, 2 RGB
    int width;       // one row
    // Samples in file order, so an RGB case holds 3 * width of them, interleaved.
    std::vector<double> values;
    // Each flag decides whether tag 340 or 341 is written; without it the matching min or max is
    // ignored.
    bool has_min = false, has_max = false;
    double min = 0, max = 0;
    Bytes levels; // expected, one per sample
};

void put(Bytes &b, const void *p, size_t n)
{
    const uint8_t *c = static_cast<const uint8_t *>(p);
    b.insert(b.end(), c, c + n);
}

// An IEEE half of a value that is one exactly (the table uses such).
uint16_t half_of(double v)
{
    // Comes first because a NaN compares false with everything and would slip through the sign and
    // zero tests into frexp.
    if (std::isnan(v))
        return 0x7E00;
    if (std::isinf(v))
        return v > 0 ? 0x7C00 : 0xFC00;
    const uint16_t sign = v < 0 ? 0x8000 : 0;
    v = std::fabs(v);
    if (v == 0)
        return sign;
    int e;
    // frexp gives a mantissa in [0.5, 1) where a half wants 1.x, hence e - 1 and m * 2 - 1. For
    // 0.25, m is 0.5 and e is -1, so the exponent field is -2 + 15 = 13, the fraction 0 and the
    // result 0x3400.
    const double m = std::frexp(v, &e); // v = m * 2^e, m in [0.5, 1)
    // Subnormal halves count in steps of 2^-24, so the scaled value is the bit pattern itself: the
    // table's 0.0000001 gives 1.68, cut to 1.
    if (e - 1 < -14)                    // subnormal
        return uint16_t(sign | uint16_t(std::ldexp(v, 24)));
    return uint16_t(sign | uint16_t((e - 1 + 15) << 10) | uint16_t((m * 2 - 1) * 1024));
}

Bytes samples_of(const SampleFile &f)
{
    Bytes b;
    for (double v : f.values) {
        if (f.format == FLOAT && f.bits == 64) {
            put(b, &v, 8);
        } else if (f.format == FLOAT && f.bits == 32) {
            const float x = float(v);
            put(b, &x, 4);
        } else if (f.format == FLOAT) {
            const uint16_t h = half_of(v);
            put(b, &h, 2);
        } else if (f.bits == 32) {
            // Goes through int64_t because converting a negative double straight to an unsigned
            // type is undefined; -5 becomes 0xFFFFFFFB, and 4278190080 still fits.
            const int64_t i = int64_t(v);
            const uint32_t x = uint32_t(i);
            put(b, &x, 4);
        } else if (f.bits == 16) {
            const uint16_t x = uint16_t(int64_t(v));
            put(b, &x, 2);
        } else {
            b.push_back(uint8_t(int64_t(v)));
        }
    }
    return b;
}

// A little-endian TIFF of one strip, uncompressed, on this machine (also
// little-endian, as the samples are stored).
Bytes tiff_file(const SampleFile &f)
{
    const int samples = f.photometric == 2 ? 3 : 1;
    const Bytes pixels = samples_of(f);
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        Bytes value; // its bytes, in the entry or after the directory
    };
    auto u16s = [](int n, uint16_t v) {
        Bytes b;
        for (int i = 0; i < n; ++i)
            put(b, &v, 2);
        return b;
    };
    auto u32 = [](uint32_t v) {
        Bytes b;
        put(b, &v, 4);
        return b;
    };
    auto dbl = [](double v) {
        Bytes b;
        put(b, &v, 8);
        return b;
    };
    std::vector<Entry> entries = {
        {256, 4, 1, u32(uint32_t(f.width))},
        {257, 4, 1, u32(1)},
        {258, 3, uint32_t(samples), u16s(samples, uint16_t(f.bits))},
        {259, 3, 1, u16s(1, 1)},
        {262, 3, 1, u16s(1, uint16_t(f.photometric))},
        {273, 4, 1, u32(0)}, // filled in below
        {277, 3, 1, u16s(1, uint16_t(samples))},
        {278, 4, 1, u32(1)},
        {279, 4, 1, u32(uint32_t(pixels.size()))},
        {284, 3, 1, u16s(1, 1)},
        {339, 3, uint32_t(samples), u16s(samples, uint16_t(f.format))},
    };
    if (f.has_min)
        entries.push_back({340, 12, 1, dbl(f.min)});
    if (f.has_max)
        entries.push_back({341, 12, 1, dbl(f.max)});
    // The directory at 8, the values that do not fit in their entries
    // after it, the strip past them all.
    TiffMaker m(true);
    // The header takes 8 bytes, the entry count 2, each entry 12 and the next-directory offset 4:
    // with 11 entries extra is 146 and strip is 146 + 704 = 850.
    const uint32_t extra = 8 + 2 + 12 * uint32_t(entries.size()) + 4;
    const uint32_t strip = extra + 64 * uint32_t(entries.size()); // past every out-of-line value
    std::vector<TiffTag> tags;
    Bytes tail;
    for (Entry &e : entries) {
        // The strip's place depends on the number of entries, so it is known only after the
        // optional two have been added.
        if (e.tag == 273)
            e.value = u32(strip);
        if (e.value.size() <= 4) {
            Bytes v = e.value;
            v.resize(4, 0);
            tags.push_back({e.tag, e.type, e.count, v});
        } else {
            // The offset must be taken before the value is appended, since the tail's size so far
            // tells where the value starts.
            tags.push_back(m.offset_tag(e.tag, e.type, e.count, extra + uint32_t(tail.size())));
            tail.insert(tail.end(), e.value.begin(), e.value.end());
        }
    }
    m.directory(tags);
    m.append(tail);
    // Pads with zeros up to the offset already written in tag 273. Out-of-line values are 6 or 8
    // bytes, well under the 64 allowed per entry, so the resize does not cut the tail.
    m.bytes().resize(strip, 0);
    m.append(pixels);
    return m.bytes();
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

const std::vector<SampleFile> &cases()
{
    // Float levels are (v - min) / (max - min) * 255 rounded to nearest: with -1 and 3, a 1 gives
    // 127.5 and so 128. Signed integers drop the fraction instead: 8-bit 64 gives 64 * 255 / 127 =
    // 128.5, listed as 128, and 16-bit 256 gives 256 / 128 = 2.
    static const std::vector<SampleFile> table = {
        {"32-bit floats taken as 0.0 to 1.0, clamped, rounded, NaN as 0", FLOAT, 32, 1, 9,
         {-0.5, 0, 0.25, 0.5, 1, 1.5, NaN, INF, -INF}, false, false, 0, 0, {0, 0, 64, 128, 255, 255, 0, 255, 0}},
        {"64-bit floats", FLOAT, 64, 1, 4, {0.2, 0.001, 0.999, 0.998}, false, false, 0, 0, {51, 0, 255, 254}},
        {"16-bit floats (IEEE half), a subnormal among them", FLOAT, 16, 1, 6, {1, 0.5, -1, NaN, 0.0000001, 0.25},
         false, false, 0, 0, {255, 128, 0, 0, 0, 64}},
        {"floats scaled by SMinSampleValue and SMaxSampleValue", FLOAT, 32, 1, 5, {-1, 1, 3, 5, -2}, true, true, -1, 3,
         {0, 128, 255, 255, 0}},
        {"only SMaxSampleValue: from 0.0", FLOAT, 32, 1, 3, {0, 50, 100}, false, true, 0, 100, {0, 128, 255}},
        {"only SMinSampleValue: to 1.0", FLOAT, 32, 1, 3, {-1, 0, 1}, true, false, -1, 0, {0, 128, 255}},
        {"an empty range counts as not given", FLOAT, 32, 1, 2, {0.5, 7}, true, true, 7, 7, {128, 255}},
        {"a range past what a double holds counts as not given", FLOAT, 64, 1, 2, {0.5, 7}, true, true,
         -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), {128, 255}},
        {"float RGB", FLOAT, 32, 2, 2, {0, 0.5, 1, 0.1, 0.2, 0.3}, false, false, 0, 0, {0, 128, 255, 26, 51, 77}},
        {"float min-is-white", FLOAT, 32, 0, 3, {0, 0.25, 1}, false, false, 0, 0, {255, 191, 0}},
        {"signed 32-bit: below 0 black, 0 .. 2^31 - 1 by its high byte", INT, 32, 1, 5,
         {-5, 0, 2147483647.0, 100 * 8388608.0, -2147483648.0}, false, false, 0, 0, {0, 0, 255, 100, 0}},
        {"signed 16-bit", INT, 16, 1, 4, {-1, 32767, 256, 128}, false, false, 0, 0, {0, 255, 2, 1}},
        {"signed 8-bit: 0 .. 127 scaled to 0 .. 255", INT, 8, 1, 4, {-128, 127, 64, 1}, false, false, 0, 0,
         {0, 255, 128, 2}},
        {"signed RGB", INT, 16, 2, 1, {-300, 16384, 32767}, false, false, 0, 0, {0, 128, 255}},
        {"unsigned 32-bit by the high byte, as before", UINT, 32, 1, 3, {4278190080.0, 16777215, 2147483648.0},
         false, false, 0, 0, {255, 0, 128}},
    };
    return table;
}

// The parameter is a row index into cases(), and the test names carry it, so a row inserted in the
// middle renumbers those after it. The trace set from what tells which row failed.
class TiffSamples : public testing::TestWithParam<size_t> {};

TEST_P(TiffSamples, BecomeLevelsByTheStatedRule)
{
    const SampleFile &f = cases()[GetParam()];
    SCOPED_TRACE(f.what);
    TempDir dir;
    write_file(dir.file("s.tif"), tiff_file(f));
    ScopedImage img;
    ASSERT_TRUE(load_image(dir.file("s.tif"), *img, 0, 0));
    EXPECT_EQ(img->type, f.photometric == 2 ? IMG_RGB : IMG_GRAY);
    ASSERT_EQ(img->width, f.width);
    ASSERT_EQ(img->height, 1);
    EXPECT_EQ(interleaved(*img), f.levels);
}

INSTANTIATE_TEST_SUITE_P(Table, TiffSamples, testing::Range(size_t(0), cases().size()));

} // namespace
