// The row conversions shared by the format modules, every version this
// processor runs, against a pixel-by-pixel reference: every width up to a few
// vector lengths (so that each loop and each remainder path runs), a few
// large widths, and rows that start at odd addresses.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/rows.h"
#include "test_support.h"

namespace {

// Twice the 32 bytes of an AVX2 register, so a store that runs a whole vector too far still lands
// inside the guard.
constexpr size_t GUARD_BYTES = 64;

// Width 0 is included, so each conversion must also cope with an empty row. The values around 128
// sit just below, on and just above a multiple of the vector sizes.
std::vector<int> widths()
{
    std::vector<int> w;
    for (int i = 0; i <= 70; ++i)
        w.push_back(i);
    for (int i : {127, 128, 129, 1000, 4000, 4097, 65535})
        w.push_back(i);
    return w;
}

// The same seed gives the same bytes on every run, so a failure at one width can be repeated.
Bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (uint8_t &v : b)
        v = uint8_t(gen() & 0xFF);
    return b;
}

// A buffer of n bytes starting `offset` bytes into a block, with guard bytes
// all round, so that a write outside the n bytes shows. Sources get other
// guard bytes than destinations, so that a guard byte copied out of bounds
// into another guard does not go unseen.
struct Guarded {
    Bytes block;
    size_t offset;
    size_t n;
    uint8_t guard;
    // The block holds a guard, the offset, the data and a second guard. With n = 3 and offset = 1
    // it has 132 bytes: data at 65 to 67, guard bytes at 0 to 64 and 68 to 131.
    Guarded(size_t n_, size_t offset_, uint8_t guard_ = 0xA5)
        : block(n_ + offset_ + 2 * GUARD_BYTES, guard_), offset(offset_), n(n_), guard(guard_)
    {
    }
    // Points into block, so it is good only while this object lives and block keeps its storage.
    uint8_t *data() { return block.data() + GUARD_BYTES + offset; }
    Bytes contents() const
    {
        const auto first = block.begin() + long(GUARD_BYTES + offset);
        return Bytes(first, first + long(n));
    }
    // Checks everything outside the n data bytes, including the offset bytes in front. The
    // reported position counts from the start of the data: -1 is the byte just before it and n the
    // first one after it. The first bad byte ends the check.
    void expect_guards_intact() const
    {
        for (size_t i = 0; i < block.size(); ++i) {
            if (i < GUARD_BYTES + offset || i >= GUARD_BYTES + offset + n) {
                ASSERT_EQ(block[i], guard) << "written outside the buffer at "
                                           << long(i) - long(GUARD_BYTES + offset);
            }
        }
    }
};

class Rows : public testing::Test {
protected:
    // Runs before each test of the fixture, so every test finds the table and its length already
    // filled in.
    void SetUp() override { count = row_versions(&versions); }
    const RowVersion *versions = nullptr;
    int count = 0;
};

TEST_F(Rows, EveryVersionTheProcessorRunsIsListed)
{
    ASSERT_GE(count, 1);
    EXPECT_EQ(std::string(versions[0].name), "plain");
#if defined(__x86_64__) || defined(__i386__)
    // The table grows in a fixed order: plain, then one more entry with SSSE3, then another with
    // AVX2. The comparison works both ways, so a version listed without processor support fails as
    // well as a missing one.
    EXPECT_EQ(count > 1, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(count > 2, __builtin_cpu_supports("avx2") != 0);
#endif
}

TEST_F(Rows, SplitTakesEachByteOfAPixelToItsPlane)
{
    // One round more than there are versions: with three versions, rounds 0 to 2 take the table
    // entries and round 3 the shared function.
    for (int v = 0; v <= count; ++v) {
        // The last round runs the function the modules call.
        const char *name = v < count ? versions[v].name : "split_row";
        auto split = v < count ? versions[v].split : split_row;
        for (int width : widths())
            for (size_t offset : {0, 1, 3}) {
                SCOPED_TRACE(std::string(name) + " width " + std::to_string(width) + " offset " +
                             std::to_string(offset));
                const size_t n = size_t(width);
                const Bytes source = random_bytes(3 * n, unsigned(width) + 7);
                Guarded row(3 * n, offset, 0x5A);
                std::copy(source.begin(), source.end(), row.data());
                // The three destinations start at different offsets, for example 3, 0 and 1 when
                // the row starts at 3, so code that relied on them sharing an alignment would be
                // caught.
                Guarded first(n, offset), second(n, (offset + 1) % 4), third(n, (offset + 2) % 4);
                split(row.data(), width, first.data(), second.data(), third.data());

                Bytes want[3] = {Bytes(n), Bytes(n), Bytes(n)};
                // The reference: byte 3 * x + c of the row belongs at position x of plane c, so
                // pixel 2 comes from bytes 6, 7 and 8.
                for (size_t x = 0; x < n; ++x)
                    for (int c = 0; c < 3; ++c)
                        want[c][x] = source[3 * x + size_t(c)];
                EXPECT_EQ(first.contents(), want[0]);
                EXPECT_EQ(second.contents(), want[1]);
                EXPECT_EQ(third.contents(), want[2]);
                // The source row must come through unchanged, not only the destinations right.
                EXPECT_EQ(row.contents(), source);
                first.expect_guards_intact();
                second.expect_guards_intact();
                third.expect_guards_intact();
            }
    }
}

TEST_F(Rows, JoinTakesOneByteFromEachPlanePerPixel)
{
    for (int v = 0; v <= count; ++v) {
        const char *name = v < count ? versions[v].name : "join_row";
        auto join = v < count ? versions[v].join : join_row;
        for (int width : widths())
            for (size_t offset : {0, 1, 3}) {
                SCOPED_TRACE(std::string(name) + " width " + std::to_string(width) + " offset " +
                             std::to_string(offset));
                const size_t n = size_t(width);
                // Different seeds give the planes different bytes, so planes taken in the wrong
                // order show up in the result.
                const Bytes planes[3] = {random_bytes(n, unsigned(width)), random_bytes(n, unsigned(width) + 1000),
                                         random_bytes(n, unsigned(width) + 2000)};
                Guarded row(3 * n, offset);
                join(row.data(), width, planes[0].data(), planes[1].data(), planes[2].data());

                Bytes want(3 * n);
                // The reverse of the split: pixel 1 fills bytes 3, 4 and 5 with byte 1 of each
                // plane in turn.
                for (size_t x = 0; x < n; ++x)
                    for (int c = 0; c < 3; ++c)
                        want[3 * x + size_t(c)] = planes[c][x];
                EXPECT_EQ(row.contents(), want);
                row.expect_guards_intact();
            }
    }
}

TEST_F(Rows, GreyJoinRepeatsEachLevelThreeTimes)
{
    for (int v = 0; v <= count; ++v) {
        const char *name = v < count ? versions[v].name : "join_grey_row";
        auto join_grey = v < count ? versions[v].join_grey : join_grey_row;
        for (int width : widths())
            for (size_t offset : {0, 2}) {
                SCOPED_TRACE(std::string(name) + " width " + std::to_string(width) + " offset " +
                             std::to_string(offset));
                const size_t n = size_t(width);
                const Bytes grey = random_bytes(n, unsigned(width) + 3);
                Guarded row(3 * n, offset);
                join_grey(row.data(), width, grey.data());

                Bytes want;
                // A level of 9 must become 9, 9, 9; the wanted row grows by three bytes per pixel
                // and ends at 3 * n.
                for (size_t x = 0; x < n; ++x)
                    want.insert(want.end(), 3, grey[x]);
                EXPECT_EQ(row.contents(), want);
                row.expect_guards_intact();
            }
    }
}

TEST(RowsPalette, EachIndexBecomesItsEntry)
{
    // The palette is exactly 768 bytes, so that a read past entry 255 shows
    // under the address sanitizer.
    const Bytes palette = random_bytes(768, 99);
    for (int width : widths()) {
        SCOPED_TRACE("width " + std::to_string(width));
        const size_t n = size_t(width);
        Bytes index = random_bytes(n, unsigned(width) + 5);
        // Forced because random indices in a narrow row may miss both ends. Width 1 gets only 255,
        // and width 0 gets neither.
        for (size_t x = 0; x < n && x < 2; ++x)
            index[x] = x == 0 ? 255 : 0; // both ends of the palette
        Guarded row(3 * n, 1);
        join_palette_row(row.data(), width, index.data(), palette.data());

        Bytes want;
        // Index 255 takes palette bytes 765, 766 and 767, the last three there are.
        for (size_t x = 0; x < n; ++x)
            for (int c = 0; c < 3; ++c)
                want.push_back(palette[3 * size_t(index[x]) + size_t(c)]);
        EXPECT_EQ(row.contents(), want);
        row.expect_guards_intact();
    }
}

TEST_F(Rows, NegativeWidthsTouchNothing)
{
    // With n = 0 each block is nothing but guard bytes, so any write near the pointer shows. A
    // width of -5 taken as an unsigned count would be enormous, so it has to be handled as signed.
    Guarded row(0, 0), first(0, 0), second(0, 0), third(0, 0);
    for (int v = 0; v < count; ++v) {
        SCOPED_TRACE(versions[v].name);
        versions[v].split(row.data(), -5, first.data(), second.data(), third.data());
        versions[v].join(row.data(), -5, first.data(), second.data(), third.data());
        versions[v].join_grey(row.data(), -5, first.data());
    }
    // The same empty buffer can stand for both the indices and the palette, since a negative width
    // leaves no pixel to look up.
    join_palette_row(row.data(), -5, first.data(), first.data());
    row.expect_guards_intact();
    first.expect_guards_intact();
    second.expect_guards_intact();
    third.expect_guards_intact();
}

} // namespace
