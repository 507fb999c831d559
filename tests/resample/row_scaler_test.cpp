// The row-by-row resampler against the plane resamplers and the per-pixel
// reference: for every method and a spread of sizes (sides of 1 to 5,
// factors just above and below 1, strong shrinking and growing, widths past
// a column block and past the bicubic path's combined-row capacity) every
// destination row must be the bytes the plane resampler makes, reading whole
// planes, and those of the reference, while the rows it reads come from a
// ring of four.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plane_reference.h"
#include "resample/scale.h"
#include "test_support.h"

namespace {

struct Sizes {
    int sw, sh, dw, dh;
};

const Sizes SIZES[] = {
    {1, 1, 1, 1},     {1, 1, 7, 3},      {2, 2, 5, 9},     {3, 5, 2, 1},    {4, 4, 9, 9},
    {5, 4, 3, 17},    {1, 40, 3, 11},    {40, 1, 11, 3},   {704, 576, 703, 575},
    {703, 575, 704, 576}, {2000, 1500, 704, 528}, {97, 61, 704, 443}, {3000, 4, 700, 1},
    {5, 3000, 1, 576}, {20000, 6, 1500, 5}, {2100, 30, 2100, 31},
};

// Feeds the scaler, as set up, from a ring of its widest window (four rows
// but for the smooth resize) and returns its rows.
Bytes fed_from_ring(RowScaler &scaler, const Bytes &src, const Sizes &s)
{
    // Source rows are copied into a ring of four slots as a reader would
    // deliver them, and each destination row is made as soon as its last
    // row is in; a row read from a slot that was overwritten shows.
    const int ring = std::min(scaler.max_window(), s.sh);
    Bytes slots(size_t(ring) * s.sw);
    Bytes made(size_t(s.dw) * s.dh, 0xAB);
    for (int y = 0; y < s.sh; ++y) {
        memcpy(&slots[size_t(y % ring) * s.sw], &src[size_t(y) * s.sw], size_t(s.sw));
        while (scaler.row() < s.dh && scaler.last_row() <= y) {
            EXPECT_GE(scaler.first_row(), y - ring + 1) << "window wider than the ring";
            std::vector<const uint8_t *> rows(size_t(scaler.max_window()), nullptr);
            for (int k = 0; k < scaler.window(); ++k) {
                EXPECT_GE(scaler.rows()[k], scaler.first_row());
                EXPECT_LE(scaler.rows()[k], scaler.last_row());
                rows[k] = &slots[size_t(scaler.rows()[k] % ring) * s.sw];
            }
            scaler.make_row(rows.data(), &made[size_t(scaler.row()) * s.dw]);
            scaler.next_row();
        }
    }
    EXPECT_EQ(scaler.row(), s.dh) << "rows left unmade";
    return made;
}

void check(const Sizes &s, int method, unsigned seed)
{
    const Bytes src = random_plane(s.sw, s.sh, seed);
    Bytes expected(size_t(s.dw) * s.dh);
    if (method == RESAMPLE_NEAREST)
        scale_plane_nearest(src.data(), s.sw, s.sh, expected.data(), s.dw, s.dh);
    else if (method == RESAMPLE_BILINEAR)
        scale_plane_bilinear(src.data(), s.sw, s.sh, expected.data(), s.dw, s.dh);
    else
        scale_plane_bicubic(src.data(), s.sw, s.sh, expected.data(), s.dw, s.dh);

    RowScaler scaler;
    ASSERT_TRUE(scaler.setup(s.sw, s.sh, s.dw, s.dh, method));
    ASSERT_EQ(scaler.max_window(), 4);
    const Bytes made = fed_from_ring(scaler, src, s);
    ASSERT_TRUE(made == plane_reference::ref_method(method, src, s.sw, s.sh, s.dw, s.dh))
        << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " method " << method << " against the reference";
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(made[i], expected[i]) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh
                                        << " method " << method << " at row " << i / size_t(s.dw)
                                        << " column " << i % size_t(s.dw);
}

TEST(RowScaler, MakesTheRowsOfThePlaneResamplers)
{
    unsigned seed = 1;
    for (const Sizes &s : SIZES)
        for (int method : {RESAMPLE_NEAREST, RESAMPLE_BILINEAR, RESAMPLE_BICUBIC})
            check(s, method, seed++);
}

TEST(RowScaler, SetUpAgainForOtherSizesAndMethods)
{
    // One scaler set up again and again, as a reused one is: nothing of the
    // last setup (its column tables, its blocks, its row walk, the smooth
    // resize's window) may leak into the next one's rows.
    const struct {
        Sizes s;
        int method;
    } steps[] = {
        {{2100, 30, 2100, 31}, RESAMPLE_BICUBIC}, {{5, 4, 3, 17}, RESAMPLE_NEAREST},
        {{40, 30, 13, 9}, RESAMPLE_SMOOTH},       {{97, 61, 704, 443}, RESAMPLE_BILINEAR},
        {{3, 5, 2, 1}, RESAMPLE_BICUBIC},         {{704, 576, 703, 575}, RESAMPLE_BICUBIC},
        {{1, 40, 3, 11}, RESAMPLE_NEAREST},
    };
    RowScaler scaler;
    unsigned seed = 300;
    for (const auto &step : steps) {
        const Sizes &s = step.s;
        SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " method "
                                        << step.method);
        const Bytes src = random_plane(s.sw, s.sh, seed++);
        ASSERT_TRUE(scaler.setup(s.sw, s.sh, s.dw, s.dh, step.method));
        if (step.method == RESAMPLE_SMOOTH) {
            // Its own reference is in smooth_test.cpp: a fresh scaler's rows.
            RowScaler fresh;
            ASSERT_TRUE(fresh.setup(s.sw, s.sh, s.dw, s.dh, RESAMPLE_SMOOTH));
            EXPECT_TRUE(fed_from_ring(scaler, src, s) == fed_from_ring(fresh, src, s));
        } else {
            EXPECT_TRUE(fed_from_ring(scaler, src, s) ==
                        plane_reference::ref_method(step.method, src, s.sw, s.sh, s.dw, s.dh));
        }
        // And again from the top, as for the next plane.
        scaler.rewind();
        const Bytes again = fed_from_ring(scaler, src, s);
        RowScaler fresh;
        ASSERT_TRUE(fresh.setup(s.sw, s.sh, s.dw, s.dh, step.method));
        EXPECT_TRUE(again == fed_from_ring(fresh, src, s)) << "after rewind";
    }
}

TEST(RowScaler, RefusesUnusableSizes)
{
    RowScaler scaler;
    EXPECT_FALSE(scaler.setup(0, 5, 5, 5, RESAMPLE_BICUBIC));
    EXPECT_FALSE(scaler.setup(5, 5, 5, 0, RESAMPLE_BICUBIC));
    EXPECT_FALSE(scaler.setup(5, -1, 5, 5, RESAMPLE_BILINEAR));
}

} // namespace
