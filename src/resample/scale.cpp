// Resampling in fixed point, by one resampler: RowScaler. Its setup works the
// per-column positions and weights out once into tables; each destination
// row is then its window of source rows combined with the row weights and
// the columns taken from that. The plane functions and scale_image run it
// over whole planes (one setup for all the planes of a picture), the
// streamed fit over the rows as they arrive: both make the same bytes. A
// sample that would fall past the last column or row repeats that column or
// row, so no read ever leaves the source plane.
#include "resample/scale.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/buffer.h"
#include "core/console.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Destination columns whose tables are held at once.
constexpr int COLUMN_BLOCK = 1024;
// Vertically combined source values held at once by the bicubic path.
constexpr int COMBINED_CAPACITY = 8192;
// Bicubic windows this close together are combined as one span of source
// columns: the few columns in between cost less than a separate short run.
constexpr int SPAN_GAP = 8;

bool sizes_usable(int sw, int sh, int dw, int dh)
{
    return sw > 0 && sh > 0 && dw > 0 && dh > 0;
}

uint8_t clamp_byte(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Four source rows combined with the row weights, for a span of columns:
// out[x] = r0[x] v0 + r1[x] v1 + r2[x] v2 + r3[x] v3, exact in 32 bits.
void combine_rows(const uint8_t *__restrict r0, const uint8_t *__restrict r1,
                  const uint8_t *__restrict r2, const uint8_t *__restrict r3,
                  const int v[4], int32_t *__restrict out, int count)
{
    int x = 0;
#if defined(__SSE2__)
    // Bytes of two rows interleaved as 16-bit pairs meet the pair of their
    // weights in one multiply-add: every product and sum is exact, the bytes
    // being 0..255 and the weights -64..512.
    const __m128i zero = _mm_setzero_si128();
    const __m128i w01 = _mm_set1_epi32(int32_t(uint32_t(uint16_t(v[0])) | (uint32_t(uint16_t(v[1])) << 16)));
    const __m128i w23 = _mm_set1_epi32(int32_t(uint32_t(uint16_t(v[2])) | (uint32_t(uint16_t(v[3])) << 16)));
    for (; x + 16 <= count; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + x));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r2 + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r3 + x));
        const __m128i ab_lo = _mm_unpacklo_epi8(a, b), ab_hi = _mm_unpackhi_epi8(a, b);
        const __m128i cd_lo = _mm_unpacklo_epi8(c, d), cd_hi = _mm_unpackhi_epi8(c, d);
        const __m128i ab[4] = {_mm_unpacklo_epi8(ab_lo, zero), _mm_unpackhi_epi8(ab_lo, zero),
                               _mm_unpacklo_epi8(ab_hi, zero), _mm_unpackhi_epi8(ab_hi, zero)};
        const __m128i cd[4] = {_mm_unpacklo_epi8(cd_lo, zero), _mm_unpackhi_epi8(cd_lo, zero),
                               _mm_unpacklo_epi8(cd_hi, zero), _mm_unpackhi_epi8(cd_hi, zero)};
        for (int q = 0; q < 4; ++q)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 4 * q),
                             _mm_add_epi32(_mm_madd_epi16(ab[q], w01), _mm_madd_epi16(cd[q], w23)));
    }
#endif
    for (; x < count; ++x)
        out[x] = r0[x] * v[0] + r1[x] * v[1] + r2[x] * v[2] + r3[x] * v[3];
}

// The nearest and bilinear rows from their column tables. The destination
// row is known not to overlap the tables or the source rows, so that the
// compiler need not reload what a store might have changed. The nearest row
// is kept out of make_row: inlined there, among the other methods' values,
// its loop reloaded the destination pointer from the stack for every byte
// (5 % slower than a loop of its own).
__attribute__((noinline)) void nearest_row(const uint8_t *__restrict in, const int32_t *__restrict column, uint8_t *__restrict out,
                 int count)
{
    for (int j = 0; j < count; ++j)
        out[j] = in[column[j]];
}

// Bilinear: ((u_l (256 - tx) + u_r tx) (256 - ty) + (d_l (256 - tx) + d_r tx) ty) >> 16
// for the upper and lower rows u and d, columns l and r. The sum is the same
// taken rows first, exactly (no rounding comes before the shift), so the two
// rows are first blended column by column, u (256 - ty) + d ty, at most
// 255 * 256 in 16 bits and sixteen columns to an instruction, for the span
// of source columns the row uses; each destination column then takes two
// blended values instead of four bytes.
void blend_rows(const uint8_t *__restrict upper, const uint8_t *__restrict lower, int ty,
                uint16_t *__restrict out, int count)
{
    const int wu = 256 - ty;
    for (int x = 0; x < count; ++x)
        out[x] = uint16_t(upper[x] * wu + lower[x] * ty);
}

void bilinear_columns(const uint16_t *__restrict blended, const int32_t *__restrict left,
                      const int32_t *__restrict right, const int32_t *__restrict tx, uint8_t *__restrict out,
                      int count)
{
    for (int j = 0; j < count; ++j)
        out[j] = uint8_t((blended[left[j]] * (256 - tx[j]) + blended[right[j]] * tx[j]) >> 16);
}

// Column tables of one block of the bicubic path. Each destination column's
// window of four source columns is found in the combined row at pos[j]; the
// windows are gathered into spans of adjacent source columns.
struct BicubicColumns {
    int count = 0;
    int spans = 0;
    int32_t pos[COLUMN_BLOCK];
    int32_t h[COLUMN_BLOCK][4];
    int32_t span_first[COLUMN_BLOCK]; // first source column of the span
    int32_t span_length[COLUMN_BLOCK];
    int32_t span_at[COLUMN_BLOCK];    // where the span starts in the combined row
};

// Fills the tables for up to COLUMN_BLOCK columns from the walk's position on
// and advances the walk past them. Takes at least one column.
void build_bicubic_columns(BicubicColumns &c, PositionWalk &walk, int sw, int columns_left)
{
    c.count = 0;
    c.spans = 0;
    int used = 0;
    while (c.count < columns_left && c.count < COLUMN_BLOCK) {
        const int rx = walk.base();
        // At the edges the whole window moves inwards so that it always
        // covers four distinct columns of the plane.
        const int k = rx == 0 ? 0 : rx < sw - 4 ? rx - 1 : sw - 4;
        int s = c.spans - 1;
        if (s >= 0 && k <= c.span_first[s] + c.span_length[s] + SPAN_GAP) {
            const int end = std::max(c.span_first[s] + c.span_length[s], k + 4);
            const int grow = end - (c.span_first[s] + c.span_length[s]);
            if (used + grow > COMBINED_CAPACITY)
                break;
            c.span_length[s] += grow;
            used += grow;
        } else {
            if (used + 4 > COMBINED_CAPACITY)
                break;
            s = c.spans++;
            c.span_first[s] = k;
            c.span_length[s] = 4;
            c.span_at[s] = used;
            used += 4;
        }
        c.pos[c.count] = c.span_at[s] + (k - c.span_first[s]);
        int w[4];
        bicubic_weights(walk.fraction(), w);
        for (int q = 0; q < 4; ++q)
            c.h[c.count][q] = w[q];
        ++c.count;
        walk.next();
    }
}

// The bicubic weights dip below zero, so next to an edge of the alpha plane
// a colour can come out above its alpha, which no premultiplied colour is:
// such values are cut to the alpha.
void keep_premultiplied(PlanarImage &img)
{
    const size_t n = size_t(img.width) * size_t(img.height);
    for (uint8_t *plane : {img.plane0, img.plane1, img.plane2})
        for (size_t i = 0; i < n; ++i)
            plane[i] = std::min(plane[i], img.alpha[i]);
}

// The horizontal pass of one block for the row resampler: each destination
// column's four combined values times its four weights, shifted and clamped.
// The sums are exact in 32 bits, so their order does not matter and every
// version gives the same bytes.
void bicubic_columns_plain(const int32_t *combined, const BicubicColumns &c, uint8_t *out)
{
    for (int j = 0; j < c.count; ++j) {
        const int32_t *p = combined + c.pos[j];
        const int32_t *w = c.h[j];
        out[j] = clamp_byte((p[0] * w[0] + p[1] * w[1] + p[2] * w[2] + p[3] * w[3]) >> 18);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four columns at a time: a column's window is four adjacent combined values,
// one load, multiplied lane by lane with its weights; three horizontal adds
// sum the four columns' products, and the saturating packs clamp to 0..255
// as clamp_byte does.
__attribute__((target("sse4.1"))) void bicubic_columns_sse41(const int32_t *combined, const BicubicColumns &c,
                                                             uint8_t *out)
{
    int j = 0;
    for (; j + 4 <= c.count; j += 4) {
        __m128i products[4];
        for (int q = 0; q < 4; ++q) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(combined + c.pos[j + q]));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.h[j + q]));
            products[q] = _mm_mullo_epi32(p, w);
        }
        const __m128i sums = _mm_hadd_epi32(_mm_hadd_epi32(products[0], products[1]),
                                            _mm_hadd_epi32(products[2], products[3]));
        const __m128i words = _mm_packs_epi32(_mm_srai_epi32(sums, 18), _mm_setzero_si128());
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        memcpy(out + j, &bytes, 4);
    }
    for (; j < c.count; ++j) {
        const int32_t *p = combined + c.pos[j];
        const int32_t *w = c.h[j];
        out[j] = clamp_byte((p[0] * w[0] + p[1] * w[1] + p[2] * w[2] + p[3] * w[3]) >> 18);
    }
}
#endif

// The smooth resize, separable: each destination row is first the window of
// source rows combined with the row weights into one row of 16-bit values
// with 6 fraction bits (weights in 1/2^14, rounded away by 8 bits), then
// each destination column its taps of that row times its column weights,
// rounded to nearest and clamped. Every product and sum is exact in 32 bits
// (values at most 280 * 64 in size, weights adding up to 2^14 with at most a
// tenth of it negative), so the plain and the SIMD versions agree to the byte.
constexpr int SMOOTH_ONE = 1 << 14;
constexpr int SMOOTH_ROW_SHIFT = 8;
constexpr int SMOOTH_COLUMN_SHIFT = 20;
// Column taps are padded to whole groups of this many (zero weights).
constexpr int SMOOTH_TAP_GROUP = 8;

int16_t to_int16(int32_t v)
{
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

int64_t floor_div(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Twice the Catmull-Rom kernel at |x| = u / 2^16, times 2^48: exact, since
// u < 2^17 keeps u^3 within 2^51.
int64_t catmull_rom_2x(int64_t u)
{
    const int64_t one = int64_t(1) << 16;
    const int64_t u2 = u * u, u3 = u2 * u;
    if (u < one) // 1.5 x^3 - 2.5 x^2 + 1
        return 3 * u3 - 5 * u2 * one + 2 * one * one * one;
    if (u < 2 * one) // -0.5 x^3 + 2.5 x^2 - 4 x + 2
        return -u3 + 5 * u2 * one - 8 * u * one * one + 4 * one * one * one;
    return 0;
}

// The plain version, from column x on; the SIMD versions finish with it.
void smooth_rows_plain(const uint8_t *const *rows, const int *weights, int taps, int16_t *out, int width, int x)
{
    for (; x < width; ++x) {
        int32_t sum = 0;
        for (int k = 0; k < taps; ++k)
            sum += rows[k][x] * weights[k];
        out[x] = to_int16((sum + (1 << (SMOOTH_ROW_SHIFT - 1))) >> SMOOTH_ROW_SHIFT);
    }
}

#if defined(__SSE2__)
void smooth_rows_sse2(const uint8_t *const *rows, const int *weights, int taps, int16_t *out, int width)
{
    int x = 0;
    // Two rows' bytes interleaved as 16-bit pairs meet their two weights in
    // one multiply-add, sixteen columns at a time; a last odd row is paired
    // with zeros.
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (SMOOTH_ROW_SHIFT - 1));
    for (; x + 16 <= width; x += 16) {
        __m128i acc[4] = {zero, zero, zero, zero};
        for (int k = 0; k < taps; k += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + x));
            const bool pair = k + 1 < taps;
            const __m128i b = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k + 1] + x)) : zero;
            const int w1 = pair ? weights[k + 1] : 0;
            const __m128i w = _mm_set1_epi32(int32_t(uint32_t(uint16_t(weights[k])) | (uint32_t(uint16_t(w1)) << 16)));
            const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
            acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
            acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
            acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
        }
        for (int q = 0; q < 4; ++q)
            acc[q] = _mm_srai_epi32(_mm_add_epi32(acc[q], round), SMOOTH_ROW_SHIFT);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packs_epi32(acc[0], acc[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 8), _mm_packs_epi32(acc[2], acc[3]));
    }
    smooth_rows_plain(rows, weights, taps, out, width, x);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// As smooth_rows_sse2, 32 columns at a time: the bytes widened to 16 bits,
// two rows' values interleaved in each 128-bit lane, so that the packs at the
// end put the columns back in order.
__attribute__((target("avx2"))) void smooth_rows_pass_avx2(const uint8_t *const *rows, const int *weights,
                                                           int taps, int16_t *out, int width)
{
    int x = 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << (SMOOTH_ROW_SHIFT - 1));
    for (; x + 32 <= width; x += 32) {
        __m256i acc[4] = {zero, zero, zero, zero};
        for (int k = 0; k < taps; k += 2) {
            const bool pair = k + 1 < taps;
            const int w1 = pair ? weights[k + 1] : 0;
            const __m256i w =
                _mm256_set1_epi32(int32_t(uint32_t(uint16_t(weights[k])) | (uint32_t(uint16_t(w1)) << 16)));
            const uint8_t *ra = rows[k] + x;
            const __m256i a0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ra)));
            const __m256i a1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ra + 16)));
            __m256i b0 = zero, b1 = zero;
            if (pair) {
                const uint8_t *rb = rows[k + 1] + x;
                b0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rb)));
                b1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rb + 16)));
            }
            acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), w));
            acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), w));
            acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), w));
            acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), w));
        }
        for (int q = 0; q < 4; ++q)
            acc[q] = _mm256_srai_epi32(_mm256_add_epi32(acc[q], round), SMOOTH_ROW_SHIFT);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_packs_epi32(acc[0], acc[1]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + 16), _mm256_packs_epi32(acc[2], acc[3]));
    }
    smooth_rows_plain(rows, weights, taps, out, width, x);
}
#endif

uint8_t smooth_column_byte(int32_t sum)
{
    return clamp_byte((sum + (1 << (SMOOTH_COLUMN_SHIFT - 1))) >> SMOOTH_COLUMN_SHIFT);
}

void smooth_columns_plain(const int16_t *filtered, const int32_t *first, const int16_t *weights, int taps,
                          uint8_t *out, int count)
{
    for (int j = 0; j < count; ++j) {
        const int16_t *p = filtered + first[j];
        const int16_t *w = weights + size_t(j) * size_t(taps);
        int32_t sum = 0;
        for (int t = 0; t < taps; ++t)
            sum += p[t] * w[t];
        out[j] = smooth_column_byte(sum);
    }
}

#if defined(__SSE2__)
void smooth_columns_sse2(const int16_t *filtered, const int32_t *first, const int16_t *weights, int taps,
                         uint8_t *out, int count)
{
    for (int j = 0; j < count; ++j) {
        const int16_t *p = filtered + first[j];
        const int16_t *w = weights + size_t(j) * size_t(taps);
        __m128i acc = _mm_setzero_si128();
        for (int t = 0; t < taps; t += SMOOTH_TAP_GROUP)
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + t)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + t))));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
        out[j] = smooth_column_byte(_mm_cvtsi128_si32(acc));
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// As smooth_columns_sse2, four columns at a time: each column's padded taps
// in multiply-adds of eight, the four columns' sums gathered by horizontal
// adds, rounded, shifted and packed with the saturation that clamps to
// 0..255 as smooth_column_byte does.
__attribute__((target("ssse3"))) void smooth_columns_pass_ssse3(const int16_t *filtered, const int32_t *first,
                                                               const int16_t *weights, int taps, uint8_t *out,
                                                               int count)
{
    const __m128i round = _mm_set1_epi32(1 << (SMOOTH_COLUMN_SHIFT - 1));
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        __m128i acc[4];
        for (int q = 0; q < 4; ++q) {
            const int16_t *p = filtered + first[j + q];
            const int16_t *w = weights + size_t(j + q) * size_t(taps);
            __m128i a = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
            for (int t = SMOOTH_TAP_GROUP; t < taps; t += SMOOTH_TAP_GROUP)
                a = _mm_add_epi32(a, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + t)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + t))));
            acc[q] = a;
        }
        const __m128i sums = _mm_hadd_epi32(_mm_hadd_epi32(acc[0], acc[1]), _mm_hadd_epi32(acc[2], acc[3]));
        const __m128i shifted = _mm_srai_epi32(_mm_add_epi32(sums, round), SMOOTH_COLUMN_SHIFT);
        const __m128i words = _mm_packs_epi32(shifted, shifted);
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        memcpy(out + j, &bytes, 4);
    }
    if (j < count)
        smooth_columns_plain(filtered, first + j, weights + size_t(j) * size_t(taps), taps, out + j, count - j);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// As smooth_columns_pass_ssse3, eight columns at a time: two columns' taps
// in the two lanes of each multiply-add, the sums gathered lane by lane by
// horizontal adds (even columns in the low lane, odd in the high one) and
// put back in order before the packs.
__attribute__((target("avx2"))) void smooth_columns_pass_avx2(const int16_t *filtered, const int32_t *first,
                                                             const int16_t *weights, int taps, uint8_t *out,
                                                             int count)
{
    const __m128i round = _mm_set1_epi32(1 << (SMOOTH_COLUMN_SHIFT - 1));
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        __m256i acc[4];
        for (int q = 0; q < 4; ++q) {
            const int16_t *p0 = filtered + first[j + 2 * q], *p1 = filtered + first[j + 2 * q + 1];
            const int16_t *w0 = weights + size_t(j + 2 * q) * size_t(taps);
            const int16_t *w1 = w0 + taps;
            __m256i a = _mm256_setzero_si256();
            for (int t = 0; t < taps; t += SMOOTH_TAP_GROUP) {
                const __m256i v = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p0 + t))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(p1 + t)), 1);
                const __m256i w = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w0 + t))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(w1 + t)), 1);
                a = _mm256_add_epi32(a, _mm256_madd_epi16(v, w));
            }
            acc[q] = a;
        }
        const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(acc[0], acc[1]), _mm256_hadd_epi32(acc[2], acc[3]));
        const __m128i even = _mm256_castsi256_si128(sums), odd = _mm256_extracti128_si256(sums, 1);
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi32(even, odd), round), SMOOTH_COLUMN_SHIFT);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi32(even, odd), round), SMOOTH_COLUMN_SHIFT);
        const __m128i words = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + j), _mm_packus_epi16(words, words));
    }
    if (j < count)
        smooth_columns_pass_ssse3(filtered, first + j, weights + size_t(j) * size_t(taps), taps, out + j, count - j);
}
#endif

// The versions of the smooth resize's passes: SIMD up to this level and as
// far as the processor goes (0 plain, 1 SSE2, 2 SSSE3 columns, 3 AVX2 rows
// and columns).
std::atomic<int> smooth_simd_limit{3};

void smooth_rows_pass(const uint8_t *const *rows, const int *weights, int taps, int16_t *out, int width)
{
    const int level = smooth_simd_limit.load(std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (level >= 3 && avx2)
        return smooth_rows_pass_avx2(rows, weights, taps, out, width);
#endif
#if defined(__SSE2__)
    if (level >= 1)
        return smooth_rows_sse2(rows, weights, taps, out, width);
#endif
    smooth_rows_plain(rows, weights, taps, out, width, 0);
}

void smooth_columns_pass(const int16_t *filtered, const int32_t *first, const int16_t *weights, int taps,
                         uint8_t *out, int count)
{
    const int level = smooth_simd_limit.load(std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (level >= 3 && avx2)
        return smooth_columns_pass_avx2(filtered, first, weights, taps, out, count);
    if (level >= 2 && ssse3)
        return smooth_columns_pass_ssse3(filtered, first, weights, taps, out, count);
#endif
#if defined(__SSE2__)
    if (level >= 1)
        return smooth_columns_sse2(filtered, first, weights, taps, out, count);
#endif
    smooth_columns_plain(filtered, first, weights, taps, out, count);
}

using BicubicColumnsPass = void (*)(const int32_t *, const BicubicColumns &, uint8_t *);

BicubicColumnsPass bicubic_columns_pass()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("sse4.1"))
        return bicubic_columns_sse41;
#endif
    return bicubic_columns_plain;
}

} // namespace

void bicubic_weights(int t, int weights[4])
{
    const int t2 = (t * t) / 256;
    const int t3 = (t2 * t) / 256;
    weights[0] = 2 * t2 - t - t3;
    weights[1] = 3 * t3 - 5 * t2 + 512;
    weights[2] = t + 4 * t2 - 3 * t3;
    weights[3] = t3 - t2;
}

int smooth_taps_max(int src_size, int dst_size)
{
    if (src_size <= 0 || dst_size <= 0)
        return 1;
    // The kernel reaches 2 max(s, 1) source samples each side of the centre,
    // an open interval 4 max(src_size, dst_size) / dst_size samples wide.
    const int64_t d = 2 * int64_t(std::max(src_size, dst_size));
    const int64_t span = (2 * d + dst_size - 1) / dst_size + 1;
    return int(std::min<int64_t>(span, src_size));
}

void smooth_taps(int src_size, int dst_size, int index, int &first, int &count, int *weights)
{
    const int64_t n = src_size, m = dst_size;
    // Source sample k lies (2 k m - (2 index + 1) n + m) / (2 max(n, m))
    // kernel units from the centre: an exact fraction, the kernel's reach
    // being 2 on either side.
    const int64_t d = 2 * std::max(n, m);
    const int64_t at = (2 * int64_t(index) + 1) * n - m;
    int64_t lo = floor_div(at - 2 * d, 2 * m) + 1;
    int64_t hi = -floor_div(-(at + 2 * d), 2 * m) - 1;
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, n - 1);
    const int64_t span = hi - lo + 1;
    // Twice the kernel at sample k, in units of 2^-28; worked out twice
    // (for the total, then for the weights), which costs less than a table.
    auto raw = [&](int64_t k) {
        const int64_t distance = 2 * k * m - at;
        const int64_t a = distance < 0 ? -distance : distance;
        return catmull_rom_2x((a << 16) / d) >> 20;
    };
    int64_t total = 0;
    for (int64_t k = lo; k <= hi; ++k)
        total += raw(k);
    // Rounded to nearest, halves up: floor((2 v 2^14 + total) / (2 total)).
    int largest = 0;
    int sum = 0;
    for (int64_t k = lo; k <= hi; ++k) {
        const int w = int(floor_div(2 * raw(k) * SMOOTH_ONE + total, 2 * total));
        weights[k - lo] = w;
        sum += w;
        if (w > weights[largest])
            largest = int(k - lo);
    }
    weights[largest] += SMOOTH_ONE - sum;
    // Zero weights at the ends are left out.
    int begin = 0, end = int(span);
    while (end - begin > 1 && weights[begin] == 0)
        ++begin;
    while (end - begin > 1 && weights[end - 1] == 0)
        --end;
    if (begin > 0)
        memmove(weights, weights + begin, size_t(end - begin) * sizeof(int));
    first = int(lo) + begin;
    count = end - begin;
}

int resample_method(int type, bool smooth)
{
    if (smooth)
        return RESAMPLE_SMOOTH;
    return type == IMG_PAL ? RESAMPLE_NEAREST : RESAMPLE_BICUBIC;
}

namespace {

// The rows any window of the plane functions' methods can have.
constexpr int PLANE_WINDOW = 4;

// One plane through the row resampler, from its first row, the window's rows
// read straight from the plane; `rows` holds max_window() pointers.
void resample_plane(RowScaler &scaler, const uint8_t **rows, const uint8_t *src, int sw, uint8_t *dst, int dw,
                    int dh)
{
    scaler.rewind();
    for (int i = 0; i < dh; ++i) {
        for (int k = 0; k < scaler.window(); ++k)
            rows[k] = src + size_t(scaler.rows()[k]) * size_t(sw);
        scaler.make_row(rows, dst + size_t(i) * size_t(dw));
        scaler.next_row();
    }
}

void scale_plane_by(int method, const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh)
{
    RowScaler scaler;
    if (!scaler.setup(sw, sh, dw, dh, method))
        return;
    const uint8_t *rows[PLANE_WINDOW];
    resample_plane(scaler, rows, src, sw, dst, dw, dh);
}

// A whole picture, every plane through one row resampler set up once. The
// smooth resize resamples a palette picture through its colours into a
// true-colour one; its tables and those colours are had before the first
// status, and a failure there shows none.
int resample_image(PlanarImage &dst, const PlanarImage &src, int new_width, int new_height, int method,
                   bool shown)
{
    auto progress = [shown](int percent) {
        if (shown)
            show_progress(percent);
    };
    const int sw = src.width, sh = src.height;
    const bool smooth = method == RESAMPLE_SMOOTH;
    const bool through_colours = smooth && src.type == IMG_PAL;
    const int type = through_colours ? IMG_RGB : src.type;
    RowScaler scaler;
    ByteBuffer rows;
    const bool ready = scaler.setup(sw, sh, new_width, new_height, method) &&
                       (rows = alloc_bytes(size_t(scaler.max_window()) * sizeof(const uint8_t *)));
    if (smooth && !ready)
        return 0;
    ScopedImage colours;
    const uint8_t *planes[3] = {src.plane0, src.plane1, src.plane2};
    if (through_colours) {
        if (!alloc_image(*colours, sw, sh, IMG_RGB))
            return 0;
        const size_t n = size_t(sw) * size_t(sh);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t *c = src.palette + 3 * size_t(src.plane0[i]);
            colours->plane0[i] = c[0];
            colours->plane1[i] = c[1];
            colours->plane2[i] = c[2];
        }
        planes[0] = colours->plane0;
        planes[1] = colours->plane1;
        planes[2] = colours->plane2;
    }
    progress(1);
    if (!ready || !alloc_image(dst, new_width, new_height, type)) {
        progress(0);
        return 0;
    }
    // A transparent picture's alpha plane is resampled as its colours are.
    if (src.alpha && !alloc_alpha(dst)) {
        free_image(dst);
        progress(0);
        return 0;
    }
    dst.valid = YES;
    const uint8_t **window = reinterpret_cast<const uint8_t **>(rows.get());
    resample_plane(scaler, window, planes[0], sw, dst.plane0, new_width, new_height);
    if (type == IMG_PAL) {
        memcpy(dst.palette, src.palette, 768);
        progress(99);
        progress(0);
        return YES;
    }
    if (type != IMG_RGB) {
        progress(95);
        return YES;
    }
    progress(33);
    resample_plane(scaler, window, planes[1], sw, dst.plane1, new_width, new_height);
    progress(66);
    resample_plane(scaler, window, planes[2], sw, dst.plane2, new_width, new_height);
    if (src.alpha) {
        resample_plane(scaler, window, src.alpha, sw, dst.alpha, new_width, new_height);
        keep_premultiplied(dst);
    }
    progress(99);
    return YES;
}

} // namespace

void scale_plane_nearest(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh)
{
    scale_plane_by(RESAMPLE_NEAREST, src, sw, sh, dst, dw, dh);
}

void scale_plane_bilinear(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh)
{
    scale_plane_by(RESAMPLE_BILINEAR, src, sw, sh, dst, dw, dh);
}

void scale_plane_bicubic(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh)
{
    scale_plane_by(RESAMPLE_BICUBIC, src, sw, sh, dst, dw, dh);
}

int scale_image(PlanarImage &dst, const PlanarImage &src, int new_width, int new_height, int method)
{
    if (!src.valid)
        return 0;
    const bool smooth = method == RESAMPLE_SMOOTH;
    if (smooth || src.type == IMG_PAL)
        method = resample_method(src.type, smooth);
    return resample_image(dst, src, new_width, new_height, method, true);
}

int scale_image_smooth_unshown(PlanarImage &dst, const PlanarImage &src, int new_width, int new_height)
{
    if (!src.valid)
        return 0;
    return resample_image(dst, src, new_width, new_height, RESAMPLE_SMOOTH, false);
}

int limit_smooth_simd(int level)
{
    smooth_simd_limit.store(level < 0 ? 0 : level > 3 ? 3 : level);
    return smooth_simd_limit.load();
}

void show_resample_statuses(int type)
{
    show_progress(1);
    if (type == IMG_PAL) {
        show_progress(99);
        show_progress(0);
    } else if (type != IMG_RGB) {
        show_progress(95);
    } else {
        show_progress(33);
        show_progress(66);
        show_progress(99);
    }
}

RowScaler::~RowScaler()
{
    release();
}

void RowScaler::release()
{
    free(columns_);
    columns_ = nullptr;
    blocks_ = 0;
    free(smooth_rows_);
    free(smooth_weights_);
    free(column_weights_);
    free(column_first_);
    free(filtered_);
    free(blended_);
    blended_ = nullptr;
    smooth_rows_ = nullptr;
    smooth_weights_ = nullptr;
    column_weights_ = nullptr;
    column_first_ = nullptr;
    filtered_ = nullptr;
    column_taps_ = 0;
    max_taps_ = 4;
}

int RowScaler::setup_smooth()
{
    // Every table is sized from the taps any row or column can have; the
    // filtered row has room past its end for the last column's padded taps.
    const int row_taps = smooth_taps_max(sh_, dh_);
    const int column_taps = smooth_taps_max(sw_, dw_);
    column_taps_ = (column_taps + SMOOTH_TAP_GROUP - 1) / SMOOTH_TAP_GROUP * SMOOTH_TAP_GROUP;
    max_taps_ = row_taps;
    const size_t table = size_t(dw_) * size_t(column_taps_);
    if (table / size_t(column_taps_) != size_t(dw_))
        return 0;
    smooth_rows_ = static_cast<int *>(malloc(size_t(row_taps) * sizeof(int)));
    smooth_weights_ = static_cast<int *>(malloc(size_t(row_taps) * sizeof(int)));
    column_weights_ = static_cast<int16_t *>(calloc(table, sizeof(int16_t)));
    column_first_ = static_cast<int32_t *>(malloc(size_t(dw_) * sizeof(int32_t)));
    filtered_ = static_cast<int16_t *>(calloc(size_t(sw_) + size_t(column_taps_), sizeof(int16_t)));
    int *weights = static_cast<int *>(malloc(size_t(column_taps) * sizeof(int)));
    if (!smooth_rows_ || !smooth_weights_ || !column_weights_ || !column_first_ || !filtered_ || !weights) {
        free(weights);
        return 0;
    }
    for (int j = 0; j < dw_; ++j) {
        int first, count;
        smooth_taps(sw_, dw_, j, first, count, weights);
        column_first_[j] = first;
        int16_t *w = column_weights_ + size_t(j) * size_t(column_taps_);
        for (int t = 0; t < count; ++t)
            w[t] = int16_t(weights[t]);
    }
    free(weights);
    return YES;
}

void RowScaler::rewind()
{
    walk_.value = 0;
    walk_.rest = 0;
    row_ = 0;
    place_row();
}

int RowScaler::setup(int sw, int sh, int dw, int dh, int method)
{
    release();
    if (!sizes_usable(sw, sh, dw, dh))
        return 0;
    if (method == RESAMPLE_BICUBIC && (sw < 4 || sh < 4))
        method = RESAMPLE_BILINEAR;
    if (method != RESAMPLE_NEAREST && method != RESAMPLE_BICUBIC && method != RESAMPLE_SMOOTH)
        method = RESAMPLE_BILINEAR;
    method_ = method;
    sw_ = sw;
    sh_ = sh;
    dw_ = dw;
    dh_ = dh;
    walk_ = PositionWalk(sh, dh);
    if (method == RESAMPLE_SMOOTH) {
        if (!setup_smooth()) {
            release();
            return 0;
        }
        rewind();
        return YES;
    }

    PositionWalk cols(sw, dw);
    if (method == RESAMPLE_BICUBIC) {
        // Blocks are built one after another from one walk, each of at most
        // COLUMN_BLOCK columns and COMBINED_CAPACITY combined values, so that
        // a row's combined values fit on the stack. Each block takes at
        // least one column: dw blocks at most.
        size_t capacity = 1;
        BicubicColumns *blocks = static_cast<BicubicColumns *>(malloc(sizeof(BicubicColumns)));
        if (!blocks)
            return 0;
        for (int j0 = 0; j0 < dw;) {
            if (size_t(blocks_) == capacity) {
                capacity *= 2;
                void *grown = realloc(blocks, capacity * sizeof(BicubicColumns));
                if (!grown) {
                    free(blocks);
                    return 0;
                }
                blocks = static_cast<BicubicColumns *>(grown);
            }
            build_bicubic_columns(blocks[blocks_], cols, sw, dw - j0);
            j0 += blocks[blocks_].count;
            ++blocks_;
        }
        columns_ = blocks;
    } else {
        const size_t tables = method == RESAMPLE_NEAREST ? 1 : 3;
        int32_t *t = static_cast<int32_t *>(malloc(tables * size_t(dw) * sizeof(int32_t)));
        if (!t)
            return 0;
        if (method == RESAMPLE_BILINEAR) {
            blended_ = static_cast<uint16_t *>(malloc(size_t(sw) * sizeof(uint16_t)));
            if (!blended_) {
                free(t);
                return 0;
            }
        }
        for (int j = 0; j < dw; ++j, cols.next()) {
            if (method == RESAMPLE_NEAREST) {
                t[j] = int32_t(std::min<uint64_t>((cols.value + 128) >> 8, uint64_t(sw - 1)));
            } else {
                t[j] = cols.base();
                t[size_t(dw) + j] = std::min(cols.base() + 1, sw - 1);
                t[2 * size_t(dw) + j] = cols.fraction();
            }
        }
        columns_ = t;
    }

    rewind();
    return YES;
}

void RowScaler::place_row()
{
    const int ry = walk_.base();
    const int fraction = walk_.fraction();
    if (method_ == RESAMPLE_SMOOTH) {
        int first, count;
        smooth_taps(sh_, dh_, row_ < dh_ ? row_ : dh_ - 1, first, count, smooth_weights_);
        taps_ = count;
        for (int k = 0; k < count; ++k)
            smooth_rows_[k] = first + k;
        first_ = first;
        last_ = first + count - 1;
    } else if (method_ == RESAMPLE_NEAREST) {
        taps_ = 1;
        source_rows_[0] = int(std::min<uint64_t>((walk_.value + 128) >> 8, uint64_t(sh_ - 1)));
        first_ = last_ = source_rows_[0];
    } else if (method_ == RESAMPLE_BILINEAR) {
        taps_ = 2;
        source_rows_[0] = ry;
        source_rows_[1] = std::min(ry + 1, sh_ - 1);
        weights_[0] = fraction;
        first_ = ry;
        last_ = source_rows_[1];
    } else {
        taps_ = 4;
        source_rows_[0] = ry == 0 ? 0 : ry - 1;
        source_rows_[1] = ry;
        source_rows_[2] = std::min(ry + 1, sh_ - 1);
        source_rows_[3] = std::min(ry + 2, sh_ - 1);
        bicubic_weights(fraction, weights_);
        first_ = source_rows_[0];
        last_ = source_rows_[3];
    }
}

void RowScaler::next_row()
{
    ++row_;
    walk_.next();
    if (row_ < dh_)
        place_row();
}

void RowScaler::make_row(const uint8_t *const *src, uint8_t *out) const
{
    const int dw = dw_;
    if (method_ == RESAMPLE_SMOOTH) {
        smooth_rows_pass(src, smooth_weights_, taps_, filtered_, sw_);
        smooth_columns_pass(filtered_, column_first_, column_weights_, column_taps_, out, dw);
        return;
    }
    if (method_ == RESAMPLE_NEAREST) {
        nearest_row(src[0], static_cast<const int32_t *>(columns_), out, dw);
        return;
    }
    if (method_ == RESAMPLE_BILINEAR) {
        const int32_t *left = static_cast<const int32_t *>(columns_);
        const int32_t *right = left + dw;
        // The columns' positions only grow: the span is left[0] .. right[dw - 1].
        const int first = left[0];
        blend_rows(src[0] + first, src[1] + first, weights_[0], blended_ + first, right[dw - 1] - first + 1);
        bilinear_columns(blended_, left, right, right + dw, out, dw);
        return;
    }
    static const BicubicColumnsPass columns_pass = bicubic_columns_pass();
    int32_t combined[COMBINED_CAPACITY];
    const BicubicColumns *blocks = static_cast<const BicubicColumns *>(columns_);
    for (int b = 0; b < blocks_; ++b) {
        const BicubicColumns &c = blocks[b];
        for (int s = 0; s < c.spans; ++s) {
            const int first = c.span_first[s];
            combine_rows(src[0] + first, src[1] + first, src[2] + first, src[3] + first, weights_,
                         combined + c.span_at[s], c.span_length[s]);
        }
        columns_pass(combined, c, out);
        out += c.count;
    }
}
