#include "core/rows.h"

#include <cstddef>

// The row copies run once a pixel of every picture read or written. The
// loops are written once and built again for SSSE3 and AVX2 on x86, where the
// compiler turns them into byte shuffles (the three-byte strides need
// SSSE3's); the fastest version the processor runs is picked on first use.
// Elsewhere the plain version is left to the compiler.

namespace {

size_t pixels(int width)
{
    return width > 0 ? size_t(width) : 0;
}

inline __attribute__((always_inline)) void split_pixels(const uint8_t *__restrict row, size_t width,
                                                        uint8_t *__restrict first, uint8_t *__restrict second,
                                                        uint8_t *__restrict third)
{
    for (size_t x = 0; x < width; ++x) {
        first[x] = row[3 * x];
        second[x] = row[3 * x + 1];
        third[x] = row[3 * x + 2];
    }
}

inline __attribute__((always_inline)) void join_pixels(uint8_t *__restrict row, size_t width,
                                                       const uint8_t *__restrict first,
                                                       const uint8_t *__restrict second,
                                                       const uint8_t *__restrict third)
{
    for (size_t x = 0; x < width; ++x) {
        row[3 * x] = first[x];
        row[3 * x + 1] = second[x];
        row[3 * x + 2] = third[x];
    }
}

inline __attribute__((always_inline)) void join_grey_pixels(uint8_t *__restrict row, size_t width,
                                                            const uint8_t *__restrict grey)
{
    for (size_t x = 0; x < width; ++x)
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey[x];
}

// One version of the three conversions, built with the given attributes.
#define ROW_VERSION(suffix, attributes)                                                                 \
    attributes void split_##suffix(const uint8_t *row, int width, uint8_t *first, uint8_t *second,    \
                                   uint8_t *third)                                                    \
    {                                                                                                 \
        split_pixels(row, pixels(width), first, second, third);                                       \
    }                                                                                                 \
    attributes void join_##suffix(uint8_t *row, int width, const uint8_t *first, const uint8_t *second, \
                                  const uint8_t *third)                                               \
    {                                                                                                 \
        join_pixels(row, pixels(width), first, second, third);                                        \
    }                                                                                                 \
    attributes void join_grey_##suffix(uint8_t *row, int width, const uint8_t *grey)                  \
    {                                                                                                 \
        join_grey_pixels(row, pixels(width), grey);                                                   \
    }

ROW_VERSION(plain, )
#if defined(__x86_64__) || defined(__i386__)
ROW_VERSION(ssse3, __attribute__((target("ssse3"))))
ROW_VERSION(avx2, __attribute__((target("avx2"))))
#endif

// Every processor that has AVX2 has SSSE3, so the versions it runs are always
// the first few.
const RowVersion VERSIONS[] = {
    {"plain", split_plain, join_plain, join_grey_plain},
#if defined(__x86_64__) || defined(__i386__)
    {"ssse3", split_ssse3, join_ssse3, join_grey_ssse3},
    {"avx2", split_avx2, join_avx2, join_grey_avx2},
#endif
};

int count_runnable()
{
#if defined(__x86_64__) || defined(__i386__)
    if (!__builtin_cpu_supports("ssse3"))
        return 1;
    return __builtin_cpu_supports("avx2") ? 3 : 2;
#else
    return 1;
#endif
}

const RowVersion &fastest()
{
    static const RowVersion &best = VERSIONS[count_runnable() - 1];
    return best;
}

} // namespace

int row_versions(const RowVersion **versions)
{
    static const int count = count_runnable();
    *versions = VERSIONS;
    return count;
}

void split_row(const uint8_t *row, int width, uint8_t *first, uint8_t *second, uint8_t *third)
{
    fastest().split(row, width, first, second, third);
}

void join_row(uint8_t *row, int width, const uint8_t *first, const uint8_t *second, const uint8_t *third)
{
    fastest().join(row, width, first, second, third);
}

void join_grey_row(uint8_t *row, int width, const uint8_t *grey)
{
    fastest().join_grey(row, width, grey);
}

void join_palette_row(uint8_t *__restrict row, int width, const uint8_t *__restrict index,
                      const uint8_t *__restrict palette)
{
    // A table look-up a pixel: no version gains on another.
    const size_t n = pixels(width);
    for (size_t x = 0; x < n; ++x) {
        const uint8_t *colour = palette + 3 * size_t(index[x]);
        row[3 * x] = colour[0];
        row[3 * x + 1] = colour[1];
        row[3 * x + 2] = colour[2];
    }
}

void cmyk_row_to_planes(const uint8_t *cmyk, size_t width, uint8_t *r, uint8_t *g, uint8_t *b)
{
    for (size_t x = 0; x < width; ++x, cmyk += 4) {
        const unsigned k = cmyk[3];
        r[x] = uint8_t((cmyk[0] * k + 127) / 255);
        g[x] = uint8_t((cmyk[1] * k + 127) / 255);
        b[x] = uint8_t((cmyk[2] * k + 127) / 255);
    }
}

void cmyk_row_to_rgb(const uint8_t *cmyk, size_t width, uint8_t *rgb)
{
    for (size_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = cmyk[3];
        rgb[0] = uint8_t((cmyk[0] * k + 127) / 255);
        rgb[1] = uint8_t((cmyk[1] * k + 127) / 255);
        rgb[2] = uint8_t((cmyk[2] * k + 127) / 255);
    }
}

void join_rgba_row(uint8_t *row, int width, const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                   const uint8_t *alpha)
{
    for (int x = 0; x < width; ++x, row += 4) {
        row[0] = red[x];
        row[1] = green[x];
        row[2] = blue[x];
        row[3] = alpha[x];
    }
}
