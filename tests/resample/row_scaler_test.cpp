// The row-by-row resampler against the plane resamplers: for every method and
// a spread of sizes (sides of 1 to 5, factors just above and below 1, strong
// shrinking and growing, widths past a column block and past the bicubic
// path's combined-row capacity) every destination row must be the bytes the
// plane resampler makes, while the rows it reads come from a ring of four.
#include <gtest/gtest.h>

#include <cstring>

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
    // Source rows are copied into a ring of four slots as a reader would
    // deliver them, and each destination row is made as soon as its last
    // row is in; a row read from a slot that was overwritten shows.
    const int ring = std::min(4, s.sh);
    Bytes slots(size_t(ring) * s.sw);
    Bytes made(expected.size(), 0xAB);
    for (int y = 0; y < s.sh; ++y) {
        memcpy(&slots[size_t(y % ring) * s.sw], &src[size_t(y) * s.sw], size_t(s.sw));
        while (scaler.row() < s.dh && scaler.last_row() <= y) {
            ASSERT_GE(scaler.first_row(), y - ring + 1) << "window wider than the ring";
            const uint8_t *rows[4] = {nullptr, nullptr, nullptr, nullptr};
            for (int k = 0; k < scaler.window(); ++k) {
                ASSERT_GE(scaler.rows()[k], scaler.first_row());
                ASSERT_LE(scaler.rows()[k], scaler.last_row());
                rows[k] = &slots[size_t(scaler.rows()[k] % ring) * s.sw];
            }
            scaler.make_row(rows, &made[size_t(scaler.row()) * s.dw]);
            scaler.next_row();
        }
    }
    ASSERT_EQ(scaler.row(), s.dh) << "rows left unmade";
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

TEST(RowScaler, RefusesUnusableSizes)
{
    RowScaler scaler;
    EXPECT_FALSE(scaler.setup(0, 5, 5, 5, RESAMPLE_BICUBIC));
    EXPECT_FALSE(scaler.setup(5, 5, 5, 0, RESAMPLE_BICUBIC));
    EXPECT_FALSE(scaler.setup(5, -1, 5, 5, RESAMPLE_BILINEAR));
}

} // namespace
