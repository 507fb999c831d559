// The planar image record that every part of the program passes around.
#pragma once

#include <cstdint>

// Every operation returns YES for success and 0 for failure; every flag holds
// YES for true. Callers test for non-zero, never compare with YES.
constexpr int YES = 4095;

constexpr int IMG_RGB = 4095;   // plane0 red, plane1 green, plane2 blue
constexpr int IMG_PAL = 4096;   // plane0 palette index, 768-byte palette
constexpr int IMG_GRAY = 4097;  // plane0 grey level

// The largest picture alloc_image accepts, in pixels. It keeps a crafted
// header or an absurd frame size from exhausting memory: 2^28 pixels is
// 768 MiB for a true-colour picture. Fuzzing builds set a smaller limit.
#ifdef QUORVEL_MAX_PIXELS
constexpr int64_t IMAGE_MAX_PIXELS = QUORVEL_MAX_PIXELS;
#else
constexpr int64_t IMAGE_MAX_PIXELS = int64_t(1) << 28;
#endif

struct PlanarImage {
    int allocated;   // YES while the buffers exist
    int valid;       // YES when the planes hold a picture
    int type;        // IMG_RGB, IMG_PAL or IMG_GRAY
    int width;
    int height;
    uint8_t *plane0; // width * height bytes, row-major, top row first
    uint8_t *plane1; // IMG_RGB only
    uint8_t *plane2; // IMG_RGB only
    uint8_t *palette; // IMG_PAL only: 256 entries of red, green, blue
    // Opacity, width * height bytes from 0 (transparent) to 255 (opaque), for
    // IMG_RGB pictures that have it; null for an opaque picture. The colour
    // planes of such a picture hold colours premultiplied by it: value *
    // alpha / 255, rounded, so that they are the picture flattened over black.
    uint8_t *alpha;
};

// Whether a picture of that size may be held: both sides above 0 and at most
// IMAGE_MAX_PIXELS pixels.
bool image_size_allowed(int64_t width, int64_t height);

// Makes the record hold zeroed buffers for a picture of that size and type.
// A request for the size and type the record already has keeps its buffers
// and what they hold, except an alpha plane, which goes. Sides of 0 or below
// and pictures above IMAGE_MAX_PIXELS are refused.
int alloc_image(PlanarImage &img, int width, int height, int type);

// As alloc_image, but what the record holds afterwards is always a blank
// picture: every plane and the palette zero. Fresh buffers are zero already
// and are not touched, so a reader that fills only part of a huge picture
// commits only the memory it writes; only a reused record is cleared. Planes
// above 32 MiB come in small pages, so that this holds for a reader that
// writes here and there (run-length moves, missing tiles, interlaced passes)
// too; a reader that writes every byte of a fresh record is quicker with
// alloc_image, whose planes are as zero and come in huge pages.
int alloc_blank_image(PlanarImage &img, int width, int height, int type);

// Gives an allocated IMG_RGB record a zeroed alpha plane (fully transparent),
// keeping one it already has as it is; above 32 MiB in small pages, as the
// planes of alloc_blank_image. 0 for any other record, or when the
// plane cannot be had.
int alloc_alpha(PlanarImage &img);

// Drops the record's alpha plane, if it has one: the picture becomes opaque,
// its colour planes as they are (the picture flattened over black).
void drop_alpha(PlanarImage &img);

// A colour value premultiplied by its alpha, rounded to nearest.
inline uint8_t premultiply(unsigned value, unsigned alpha)
{
    return uint8_t((value * alpha + 127) / 255);
}

// Whether every pixel of the `rows` rows from `first_row` has alpha `value`
// (true for no rows).
bool alpha_everywhere(const PlanarImage &img, int first_row, int rows, uint8_t value);

// How settle_alpha counts the rows a short file did not reach, whose planes
// are all zero.
enum class UnreadRows {
    LEFT_OUT,    // only the rows read decide whether the picture is opaque
    TRANSPARENT, // they are part of the picture: one with such rows is never opaque
};

// Settles the straight (not premultiplied) alpha a reader stored in the
// `rows` rows from `first_row`, the ones the file reached. Alpha that is zero
// everywhere there says nothing (its writer left it unset) and alpha of 255
// everywhere is an opaque picture: either way the plane goes and the colours
// stay as stored. Otherwise the colours of those rows are premultiplied.
// The other rows are not touched, so that a short file claiming a huge
// picture does not commit it.
void settle_alpha(PlanarImage &img, int first_row, int rows, UnreadRows unread);

// Releases the record's buffers; width, height, pointers and flags become 0,
// the type is kept. Does nothing to an empty record.
void free_image(PlanarImage &img);

// Owns a record for the length of a scope: whatever it holds is released
// when the scope ends, on every way out.
struct ScopedImage {
    PlanarImage img{};
    ScopedImage() = default;
    ~ScopedImage() { free_image(img); }
    ScopedImage(const ScopedImage &) = delete;
    ScopedImage &operator=(const ScopedImage &) = delete;
    PlanarImage *operator->() { return &img; }
    PlanarImage &operator*() { return img; }
};
