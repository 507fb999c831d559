#include "resample/quantize.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <cstring>
#include <map>

#include "test_support.h"

namespace {

const Colour WHITE{255, 255, 255};
const Colour BLACK{0, 0, 0};

// A valid true-colour picture of one row holding these pixels in order.
void make_row(PlanarImage &img, const std::vector<Colour> &pixels)
{
    ASSERT_TRUE(alloc_image(img, int(pixels.size()), 1, IMG_RGB));
    for (size_t i = 0; i < pixels.size(); ++i) {
        img.plane0[i] = uint8_t(pixels[i].r);
        img.plane1[i] = uint8_t(pixels[i].g);
        img.plane2[i] = uint8_t(pixels[i].b);
    }
    img.valid = YES;
}

std::vector<Colour> repeat(const Colour &c, int n)
{
    return std::vector<Colour>(size_t(n), c);
}

std::vector<Colour> join(std::initializer_list<std::vector<Colour>> parts)
{
    std::vector<Colour> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Colour entry(const PlanarImage &img, int k)
{
    return Colour{img.palette[3 * k], img.palette[3 * k + 1], img.palette[3 * k + 2]};
}

std::vector<int> indices(const PlanarImage &img)
{
    std::vector<int> out;
    for (int i = 0; i < img.width * img.height; ++i)
        out.push_back(img.plane0[i]);
    return out;
}

struct QuantizeCase {
    const char *name;
    std::vector<Colour> pixels;
    int colours;
    int first;
    std::vector<int> expected_indices;
    std::map<int, Colour> expected_entries;
};

// Expected values follow from the bin rules by hand: bin = (R & 0xF0) << 4 |
// (G & 0xF8) | B >> 5, its colour (bin >> 4 & 0xF0, bin & 0xF8, (bin & 7) << 5)
// with the low bits of non-zero components filled in.
const std::vector<QuantizeCase> &cases()
{
    static const std::vector<QuantizeCase> table = {
        {"single colour takes entry 0, the rest fall back to their own bin",
         repeat({200, 100, 50}, 6), 256, 0, std::vector<int>(6, 0),
         {{0, {207, 103, 63}}, {1, {0, 0, 63}}, {2, {0, 0, 95}}, {8, {0, 15, 0}},
          {255, {0, 255, 255}}}},
        {"white is bin 4095, black bin 0; the more popular comes first",
         join({repeat(WHITE, 2), repeat(BLACK, 3)}), 2, 0, {1, 1, 0, 0, 0},
         {{0, BLACK}, {1, WHITE}}},
        {"a bin taken again by the fallback is unmarked and taken once more",
         join({repeat(WHITE, 10), repeat({0, 0, 160}, 4)}), 256, 0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 6},
         {{0, WHITE}, {1, {0, 0, 191}}, {2, {0, 0, 95}}, {3, {0, 0, 127}},
          {4, {0, 0, 159}}, {5, {0, 0, 191}}, {6, {0, 0, 191}}, {7, {0, 0, 255}},
          {255, {0, 255, 255}}}},
        {"equal counts: the lower bin wins; entries start at first",
         {WHITE, BLACK}, 2, 10, {11, 10}, {{10, BLACK}, {11, WHITE}}},
        {"a colour without an entry goes to the nearest one",
         join({repeat(WHITE, 5), repeat(BLACK, 4), {{250, 0, 0}}}), 2, 0,
         {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, {{0, WHITE}, {1, BLACK}}},
        // (32, 0, 0) is (4, 0, 0) in five-bit steps: 16 from black, 9 from
        // (32, 24, 0) = (4, 3, 0). Red taken as its bare 4 bits would pick black.
        {"red counts in half steps of its four bits",
         join({repeat(BLACK, 3), repeat({32, 24, 0}, 2), {{32, 0, 0}}}), 2, 0,
         {0, 0, 0, 1, 1, 1}, {{0, BLACK}, {1, {47, 31, 0}}}},
        // (0, 0, 32) is (0, 0, 4): 16 from black, 9 from (0, 24, 32) = (0, 3, 4).
        {"blue counts in quarter steps of its three bits",
         join({repeat(BLACK, 3), repeat({0, 24, 32}, 2), {{0, 0, 32}}}), 2, 0,
         {0, 0, 0, 1, 1, 1}, {{0, BLACK}, {1, {0, 31, 63}}}},
        // (0, 8, 0) is one green step from both (0, 16, 0) (entry 0, the more
        // popular) and black (entry 1): the lower index wins, not the lower bin.
        {"equal distances go to the lower index",
         join({repeat({0, 16, 0}, 4), repeat(BLACK, 3), {{0, 8, 0}}}), 2, 0,
         {0, 0, 0, 0, 1, 1, 1, 0}, {{0, {0, 23, 0}}, {1, BLACK}}},
        {"one colour from index 255", repeat({0, 0, 160}, 3), 1, 255, {255, 255, 255},
         {{0, BLACK}, {254, BLACK}, {255, {0, 0, 191}}}},
    };
    return table;
}

TEST(QuantizePopularity, WorkedExamples)
{
    for (const QuantizeCase &c : cases()) {
        SCOPED_TRACE(c.name);
        ScopedImage src, dst;
        make_row(*src, c.pixels);
        ASSERT_TRUE(quantize_popularity(*dst, *src, c.colours, c.first));
        EXPECT_EQ(dst->type, IMG_PAL);
        EXPECT_TRUE(dst->valid);
        EXPECT_EQ(dst->width, src->width);
        EXPECT_EQ(dst->height, 1);
        EXPECT_EQ(indices(*dst), c.expected_indices);
        for (const auto &e : c.expected_entries)
            EXPECT_EQ(entry(*dst, e.first), e.second) << "entry " << e.first;
    }
}

// The entries around the filled run are black before it and white after it,
// whatever the destination's palette held before.
TEST(QuantizePopularity, EntriesOutsideTheRunAreBlackThenWhite)
{
    ScopedImage src, dst;
    make_row(*src, {WHITE, BLACK});
    ASSERT_TRUE(alloc_image(*dst, 2, 1, IMG_PAL));
    memset(dst->palette, 0x5A, 768);
    memset(dst->plane0, 0x5A, 2);
    ASSERT_TRUE(quantize_popularity(*dst, *src, 2, 10));
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(entry(*dst, k), BLACK) << "entry " << k;
    EXPECT_EQ(entry(*dst, 10), BLACK);
    EXPECT_EQ(entry(*dst, 11), WHITE);
    for (int k = 12; k < 256; ++k)
        EXPECT_EQ(entry(*dst, k), WHITE) << "entry " << k;
    EXPECT_EQ(indices(*dst), (std::vector<int>{11, 10}));
}

// Only the top bits choose the bin, and the entry shows the top of its range.
TEST(QuantizePopularity, ColoursOfOneBinShareAnEntry)
{
    ScopedImage src, dst;
    // All three fall in bin 0x5AA: red 0x50-0x5F, green 0xA8-0xAF, blue 0x40-0x5F.
    make_row(*src, {{0x50, 0xA8, 0x40}, {0x5F, 0xAF, 0x5F}, {0x57, 0xAB, 0x4C}});
    ASSERT_TRUE(quantize_popularity(*dst, *src, 256, 0));
    EXPECT_EQ(indices(*dst), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(entry(*dst, 0), (Colour{0x5F, 0xAF, 0x5F}));
}

TEST(QuantizePopularity, MapsEveryRowOfATallerPicture)
{
    ScopedImage src, dst;
    ASSERT_TRUE(alloc_image(*src, 3, 4, IMG_RGB));
    // Rows alternate white and black; the last pixel of each row is red.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t v = (y % 2 == 0) ? 255 : 0;
            src->plane0[y * 3 + x] = x == 2 ? 250 : v;
            src->plane1[y * 3 + x] = x == 2 ? 0 : v;
            src->plane2[y * 3 + x] = x == 2 ? 0 : v;
        }
    src->valid = YES;
    ASSERT_TRUE(quantize_popularity(*dst, *src, 3, 0));
    // Counts: white 4, black 4, red 4: bins 0, 3840 and 4095 in that order.
    EXPECT_EQ(entry(*dst, 0), BLACK);
    EXPECT_EQ(entry(*dst, 1), (Colour{255, 0, 0}));
    EXPECT_EQ(entry(*dst, 2), WHITE);
    EXPECT_EQ(indices(*dst), (std::vector<int>{2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1}));
}

// One pixel decides which colour is more popular, and it is the last one of
// a picture of 55 x 149 = 8195 pixels.
TEST(QuantizePopularity, CountsEveryPixelOfALargerPicture)
{
    for (bool last_white : {true, false}) {
        SCOPED_TRACE(last_white ? "white wins" : "black wins");
        ScopedImage src, dst;
        ASSERT_TRUE(alloc_image(*src, 55, 149, IMG_RGB));
        const int pixels = 55 * 149;
        // Pixels alternate black and white; the last three are white, black
        // and the decider: 4098 white against 4097 black, or 4097 against 4098.
        for (int i = 0; i < pixels; ++i) {
            uint8_t v = (i % 2 == 1) ? 255 : 0;
            if (i == pixels - 3)
                v = 255;
            if (i == pixels - 2)
                v = 0;
            if (i == pixels - 1)
                v = last_white ? 255 : 0;
            src->plane0[i] = src->plane1[i] = src->plane2[i] = v;
        }
        src->valid = YES;
        ASSERT_TRUE(quantize_popularity(*dst, *src, 2, 0));
        EXPECT_EQ(entry(*dst, 0), last_white ? WHITE : BLACK);
        EXPECT_EQ(entry(*dst, 1), last_white ? BLACK : WHITE);
        const int white_index = last_white ? 0 : 1;
        for (int i = 0; i < pixels; ++i) {
            const int expected = src->plane0[i] == 255 ? white_index : 1 - white_index;
            ASSERT_EQ(dst->plane0[i], expected) << "pixel " << i;
        }
    }
}

TEST(QuantizePopularity, ShowsItsProgress)
{
    ScopedImage src, dst;
    make_row(*src, {WHITE, BLACK});
    testing::internal::CaptureStdout();
    int result = quantize_popularity(*dst, *src, 256, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result);
    EXPECT_EQ(out, status_text({"  1% ", "  5% ", " 25% ", " 40% ", " 80% ", " 95% ", "Idle "}));
}

// A destination that cannot be allocated ends the run after the first status.
TEST(QuantizePopularity, FailedAllocationEndsWithIdle)
{
    // A forged record, larger than any allocation may be; its planes are
    // never read because the destination is refused first.
    uint8_t pixel[3] = {1, 2, 3};
    PlanarImage src{};
    src.allocated = YES;
    src.valid = YES;
    src.type = IMG_RGB;
    src.width = 1 << 15;
    src.height = 1 << 14;
    src.plane0 = pixel;
    src.plane1 = pixel + 1;
    src.plane2 = pixel + 2;
    ScopedImage dst;
    testing::internal::CaptureStdout();
    int result = quantize_popularity(*dst, src, 256, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    EXPECT_FALSE(dst->allocated);
    EXPECT_EQ(out, status_text({"  1% ", "Idle "}));
}

TEST(QuantizePopularity, RefusesBadArgumentsWithoutTouchingAnything)
{
    struct Refusal {
        const char *name;
        int colours;
        int first;
        int source_type;
        int source_valid;
    };
    const Refusal refusals[] = {
        {"no colours", 0, 0, IMG_RGB, YES},
        {"257 colours", 257, 0, IMG_RGB, YES},
        {"negative first", 16, -1, IMG_RGB, YES},
        {"first + colours of 257", 2, 255, IMG_RGB, YES},
        {"first so large that first + colours overflows", 16, INT_MAX - 3, IMG_RGB, YES},
        {"palette source", 256, 0, IMG_PAL, YES},
        {"grey source", 256, 0, IMG_GRAY, YES},
        {"source not valid", 256, 0, IMG_RGB, 0},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        ScopedImage src, dst;
        make_pattern(*src, 4, 3, r.source_type);
        src->valid = r.source_valid;
        make_pattern(*dst, 5, 2, IMG_GRAY, 7);
        const PlanarImage before = *dst;
        const Bytes pixels_before = plane_bytes(*dst, 0);

        testing::internal::CaptureStdout();
        int result = quantize_popularity(*dst, *src, r.colours, r.first);
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(result);
        EXPECT_EQ(out, "");
        EXPECT_EQ(dst->type, IMG_GRAY);
        EXPECT_EQ(dst->width, 5);
        EXPECT_EQ(dst->height, 2);
        EXPECT_EQ(dst->plane0, before.plane0);
        EXPECT_EQ(dst->valid, before.valid);
        EXPECT_EQ(plane_bytes(*dst, 0), pixels_before);
    }
}

TEST(QuantizePopularity, RefusesToReduceAPictureIntoItself)
{
    ScopedImage img;
    make_pattern(*img, 4, 3, IMG_RGB);
    const Bytes red = plane_bytes(*img, 0);
    testing::internal::CaptureStdout();
    int result = quantize_popularity(*img, *img, 256, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    EXPECT_EQ(out, "");
    EXPECT_EQ(img->type, IMG_RGB);
    EXPECT_EQ(plane_bytes(*img, 0), red);
}

} // namespace
