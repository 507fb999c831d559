// Orientation of a decoded picture. Mirrors and the half turn work in place;
// the four orientations that swap the sides go through a transpose in tiles of
// 16 x 16 bytes (AVX2 or SSE2 where the machine has them) grouped in blocks,
// one plane at a time into a spare plane of the same byte count, so the extra
// memory is one plane.
#include "resample/orient.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int TILE = 16;

// dst (dh = sw rows of dw = sh bytes) from src (sh rows of sw bytes):
// dst(x, y) = src(flip_cols ? sw-1-y : y, flip_rows ? sh-1-x : x).
// Source row r goes to destination column flip_rows ? sh-1-r : r, source
// column c to destination row flip_cols ? sw-1-c : c.
void transpose_tile_scalar(const uint8_t *src, int sw, int sh, uint8_t *dst, int r0, int r1, int c0, int c1,
                           bool flip_rows, bool flip_cols)
{
    const size_t dw = size_t(sh);
    for (int c = c0; c < c1; ++c) {
        const size_t y = size_t(flip_cols ? sw - 1 - c : c);
        uint8_t *out = dst + y * dw;
        for (int r = r0; r < r1; ++r)
            out[flip_rows ? sh - 1 - r : r] = src[size_t(r) * size_t(sw) + size_t(c)];
    }
}

#if defined(__SSE2__)
// The 16 x 16 tile at source rows r0.., columns c0.. (both in range).
inline void transpose_tile_sse2(const uint8_t *src, int sw, int sh, uint8_t *dst, int r0, int c0, bool flip_rows,
                                bool flip_cols)
{
    __m128i v[16];
    // Loading the rows in reverse order mirrors the destination rows.
    for (int i = 0; i < 16; ++i) {
        const int r = flip_rows ? r0 + 15 - i : r0 + i;
        v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + size_t(r) * size_t(sw) + size_t(c0)));
    }
    __m128i a[16], b[16];
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi8(v[2 * i], v[2 * i + 1]);
        a[i + 8] = _mm_unpackhi_epi8(v[2 * i], v[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[i + 4] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
        b[i + 8] = _mm_unpacklo_epi16(a[8 + 2 * i], a[8 + 2 * i + 1]);
        b[i + 12] = _mm_unpackhi_epi16(a[8 + 2 * i], a[8 + 2 * i + 1]);
    }
    for (int g = 0; g < 4; ++g)
        for (int i = 0; i < 2; ++i) {
            a[4 * g + i] = _mm_unpacklo_epi32(b[4 * g + 2 * i], b[4 * g + 2 * i + 1]);
            a[4 * g + i + 2] = _mm_unpackhi_epi32(b[4 * g + 2 * i], b[4 * g + 2 * i + 1]);
        }
    // a[4g + 2h + i] holds columns 4g + 2h and 4g + 2h + 1 of rows 8i to
    // 8i + 7; pairing the two row halves gives b[j] = column j, row 0 first.
    for (int k = 0; k < 8; ++k) {
        b[2 * k] = _mm_unpacklo_epi64(a[2 * k], a[2 * k + 1]);
        b[2 * k + 1] = _mm_unpackhi_epi64(a[2 * k], a[2 * k + 1]);
    }
    const size_t dw = size_t(sh);
    const int x0 = flip_rows ? sh - 16 - r0 : r0;
    for (int j = 0; j < 16; ++j) {
        const int c = c0 + j;
        const size_t y = size_t(flip_cols ? sw - 1 - c : c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + y * dw + size_t(x0)), b[j]);
    }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_AVX2_TILES 1
#include <immintrin.h>

// The same tile with AVX2: each register holds two source rows, r and
// r + 8, one per 128-bit lane, so the three interleaving steps run on eight
// registers at once and the last step is a permutation of 64-bit pieces.
__attribute__((target("avx2"))) void transpose_tile_avx2(const uint8_t *src, int sw, int sh, uint8_t *dst, int r0,
                                                         int c0, bool flip_rows, bool flip_cols)
{
    __m256i y[8], a[8], b[8];
    auto row = [&](int i) {
        const int r = flip_rows ? r0 + 15 - i : r0 + i;
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + size_t(r) * size_t(sw) + size_t(c0)));
    };
    for (int i = 0; i < 8; ++i)
        y[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(row(i)), row(i + 8), 1);
    for (int j = 0; j < 4; ++j) {
        a[j] = _mm256_unpacklo_epi8(y[2 * j], y[2 * j + 1]);     // columns 0-7, rows 2j, 2j+1
        a[j + 4] = _mm256_unpackhi_epi8(y[2 * j], y[2 * j + 1]); // columns 8-15
    }
    for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 2; ++k) {
            b[4 * g + k] = _mm256_unpacklo_epi16(a[4 * g + 2 * k], a[4 * g + 2 * k + 1]);
            b[4 * g + 2 + k] = _mm256_unpackhi_epi16(a[4 * g + 2 * k], a[4 * g + 2 * k + 1]);
        }
    // b[2m + k]: columns 4m to 4m + 3 of rows 4k to 4k + 3 (in each lane).
    const size_t dw = size_t(sh);
    const int x0 = flip_rows ? sh - 16 - r0 : r0;
    for (int m = 0; m < 4; ++m) {
        const __m256i lo = _mm256_unpacklo_epi32(b[2 * m], b[2 * m + 1]); // columns 4m, 4m + 1
        const __m256i hi = _mm256_unpackhi_epi32(b[2 * m], b[2 * m + 1]); // columns 4m + 2, 4m + 3
        const __m256i pair[2] = {_mm256_permute4x64_epi64(lo, _MM_SHUFFLE(3, 1, 2, 0)),
                                 _mm256_permute4x64_epi64(hi, _MM_SHUFFLE(3, 1, 2, 0))};
        for (int q = 0; q < 4; ++q) {
            const int c = c0 + 4 * m + q;
            const size_t yrow = size_t(flip_cols ? sw - 1 - c : c);
            const __m128i column = (q & 1) ? _mm256_extracti128_si256(pair[q >> 1], 1)
                                           : _mm256_castsi256_si128(pair[q >> 1]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + yrow * dw + size_t(x0)), column);
        }
    }
}

// QUORVEL_NO_AVX2 in the environment keeps the SSE2 tiles, so that the tests
// check both on a machine that has AVX2.
bool have_avx2()
{
    static const bool cpu = __builtin_cpu_supports("avx2");
    return cpu && !getenv("QUORVEL_NO_AVX2");
}
#endif

// Walks the full tiles in blocks of 16 x 16 tiles (256 x 256 bytes), a band
// of 256 destination rows at a time, top to bottom of the source: each
// destination row is written front to back while its cache lines are at
// hand, and a source row's 256 bytes are whole cache lines. (Of 64, 128 and
// 256, the largest block was the quickest on a 4000 x 3000 plane.) The
// partial tiles at the right and bottom edges go through the scalar loop.
template <typename Tile>
void transpose_blocks(const uint8_t *src, int sw, int sh, uint8_t *dst, bool flip_rows, bool flip_cols, Tile tile)
{
    const int full_rows = sh - sh % TILE, full_cols = sw - sw % TILE;
    constexpr int BLOCK = 16 * TILE;
    for (int bc = 0; bc < full_cols; bc += BLOCK) {
        const int bc_end = std::min(bc + BLOCK, full_cols);
        for (int br = 0; br < full_rows; br += BLOCK) {
            const int br_end = std::min(br + BLOCK, full_rows);
            for (int r0 = br; r0 < br_end; r0 += TILE)
                for (int c0 = bc; c0 < bc_end; c0 += TILE)
                    tile(r0, c0);
        }
    }
    transpose_tile_scalar(src, sw, sh, dst, 0, full_rows, full_cols, sw, flip_rows, flip_cols);
    for (int c0 = 0; c0 < sw; c0 += TILE)
        transpose_tile_scalar(src, sw, sh, dst, full_rows, sh, c0, std::min(c0 + TILE, sw), flip_rows, flip_cols);
}

void transpose_plane(const uint8_t *src, int sw, int sh, uint8_t *dst, bool flip_rows, bool flip_cols)
{
#if defined(QUORVEL_AVX2_TILES)
    if (have_avx2()) {
        transpose_blocks(src, sw, sh, dst, flip_rows, flip_cols, [&](int r0, int c0) {
            transpose_tile_avx2(src, sw, sh, dst, r0, c0, flip_rows, flip_cols);
        });
        return;
    }
#endif
    transpose_blocks(src, sw, sh, dst, flip_rows, flip_cols, [&](int r0, int c0) {
#if defined(__SSE2__)
        transpose_tile_sse2(src, sw, sh, dst, r0, c0, flip_rows, flip_cols);
#else
        transpose_tile_scalar(src, sw, sh, dst, r0, r0 + TILE, c0, c0 + TILE, flip_rows, flip_cols);
#endif
    });
}

#if defined(__SSE2__)
inline __m128i reversed(__m128i v)
{
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
}
#endif

// Reverses n bytes in place.
void reverse_bytes(uint8_t *p, size_t n)
{
    size_t lo = 0, hi = n;
#if defined(__SSE2__)
    for (; hi - lo >= 32; lo += 16, hi -= 16) {
        __m128i *a = reinterpret_cast<__m128i *>(p + lo), *b = reinterpret_cast<__m128i *>(p + hi - 16);
        const __m128i va = _mm_loadu_si128(a), vb = _mm_loadu_si128(b);
        _mm_storeu_si128(a, reversed(vb));
        _mm_storeu_si128(b, reversed(va));
    }
#endif
    std::reverse(p + lo, p + hi);
}

void mirror_rows(uint8_t *plane, int w, int h)
{
    for (int y = 0; y < h; ++y)
        reverse_bytes(plane + size_t(y) * size_t(w), size_t(w));
}

void mirror_columns(uint8_t *plane, int w, int h)
{
    for (int y = 0; y < h / 2; ++y)
        std::swap_ranges(plane + size_t(y) * size_t(w), plane + size_t(y + 1) * size_t(w),
                         plane + size_t(h - 1 - y) * size_t(w));
}

} // namespace

int orient_image(PlanarImage &img, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return YES;
    if (!img.allocated || !img.plane0 || img.width <= 0 || img.height <= 0)
        return 0;
    const int w = img.width, h = img.height;
    uint8_t **planes[4] = {&img.plane0, &img.plane1, &img.plane2, &img.alpha};

    if (orientation <= 4) {
        for (uint8_t **p : planes) {
            if (!*p)
                continue;
            if (orientation == 2)
                mirror_rows(*p, w, h);
            else if (orientation == 3)
                reverse_bytes(*p, size_t(w) * size_t(h)); // the half turn reverses the plane
            else
                mirror_columns(*p, w, h);
        }
        return YES;
    }

    // A spare plane of the same byte count, from the record allocator: each
    // turned plane is written into it and the two swap, so every plane the
    // record ends with belongs to the allocator and free_image releases it.
    PlanarImage spare{};
    if (!alloc_image(spare, h, w, IMG_GRAY))
        return 0;
    // 5 transpose, 6 clockwise, 7 transverse, 8 counter-clockwise.
    const bool flip_rows = orientation == 6 || orientation == 7;
    const bool flip_cols = orientation == 7 || orientation == 8;
    for (uint8_t **p : planes) {
        if (!*p)
            continue;
        transpose_plane(*p, w, h, spare.plane0, flip_rows, flip_cols);
        std::swap(*p, spare.plane0);
    }
    free_image(spare);
    img.width = h;
    img.height = w;
    return YES;
}

int OrientedRows::begin(const PictureFormat &format)
{
    orientation_ = format.orientation >= 2 && format.orientation <= 8 ? format.orientation : 1;
    passing_ = orientation_ == 1;
    if (passing_) {
        PictureFormat as_shown = format;
        as_shown.orientation = 1;
        return inner_.begin(as_shown);
    }
    format_ = format;
    format_.orientation = 1;
    // The profile's bytes live only during this call; the sink behind gets
    // them with the turned picture.
    profile_.assign(format.profile, format.profile + (format.profile ? format.profile_size : 0));
    format_.profile = profile_.data();
    format_.profile_size = profile_.size();
    return gather_.begin(format);
}

int OrientedRows::end()
{
    if (passing_)
        return inner_.end();
    if (!gather_.end())
        return 0;
    if (!orient_image(held_, orientation_)) {
        free_image(held_);
        return 0;
    }
    const int handed = hand_over_record(held_, inner_, 1, &format_);
    free_image(held_);
    return handed;
}
