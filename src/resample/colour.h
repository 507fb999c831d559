// Turning a picture's numbers into sRGB through the ICC colour profile its
// file embeds, with Little CMS (resample/lcms.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/image.h"

// What kind of samples a transform reads.
enum class ColourSamples {
    RGB,  // red, green, blue: IMG_RGB pictures and palettes
    GRAY, // one grey level: IMG_GRAY pictures
    CMYK, // cyan, magenta, yellow, black as a JPEG stores them, 255 for no ink
};

// The transform of one profile into sRGB (into sRGB's grey for grey
// samples): relative colorimetric with black-point compensation. Made once
// per profile and kind of samples and shared (see srgb_transform); every
// call may be made from any thread.
struct MatrixShaper;

class SrgbTransform {
public:
    // Over a transform of the library (a cmsHTRANSFORM, which it then owns),
    // or for RGB over the tables of a matrix profile.
    SrgbTransform(void *transform, ColourSamples samples);
    explicit SrgbTransform(std::unique_ptr<MatrixShaper> shaper);
    ~SrgbTransform();
    SrgbTransform(const SrgbTransform &) = delete;
    SrgbTransform &operator=(const SrgbTransform &) = delete;

    ColourSamples samples() const { return samples_; }
    // Turns n pixels of red, green, blue bytes (RGB samples only).
    void rgb(const uint8_t *in, uint8_t *out, size_t n) const;
    // Turns n pixels of three planes in place where that needs no row of
    // red, green, blue bytes (over a matrix profile's tables); false when not.
    bool turn_in_place(uint8_t *red, uint8_t *green, uint8_t *blue, size_t n) const;
    // The library's transform (a cmsHTRANSFORM); null over a matrix profile's tables.
    void *handle() const { return transform_; }

    // Turns `width` pixels of three planes (RGB) or one (GRAY) in place. With
    // an alpha row the colours are premultiplied by it: they are turned as
    // the straight colours they stand for, and premultiplied again.
    void planes(uint8_t *red, uint8_t *green, uint8_t *blue, const uint8_t *alpha, int width) const;
    void grey(uint8_t *levels, int width) const;
    // Turns a 768-byte palette of red, green, blue entries in place.
    void palette(uint8_t *entries) const;
    // Turns `width` CMYK pixels (four bytes each) into red, green and blue planes.
    void cmyk_to_planes(const uint8_t *cmyk, int width, uint8_t *red, uint8_t *green, uint8_t *blue) const;

private:
    void *transform_;
    ColourSamples samples_;
    std::unique_ptr<MatrixShaper> shaper_;
};

// What a profile means for samples of that kind.
struct ProfileVerdict {
    // The profile is sRGB's (or, for grey, sRGB's grey) in all but the
    // name: its numbers are sRGB already and stay as they are.
    bool is_srgb = false;
    // Otherwise the transform into sRGB; null when the profile cannot be
    // used (damaged, of another colour space than the samples, or Little
    // CMS missing), with `problem` saying why.
    std::shared_ptr<const SrgbTransform> transform;
    std::string problem;
};

// The verdict on the ICC profile of `size` bytes for samples of that kind.
// A profile is recognised as sRGB by what it does, not by its name: its
// transform into the library's own sRGB moves none of a grid of colours (or
// none of the 256 grey levels) by more than one step. Verdicts are kept per
// profile and kind for the rest of the process, so the pictures of a batch
// and a background picture sharing a profile make its transform once.
ProfileVerdict srgb_verdict(const uint8_t *icc, size_t size, ColourSamples samples);

// Turns the rectangle of w x h pixels at (x, y) of an IMG_RGB or IMG_GRAY
// picture, clipped to the picture, or the palette of an IMG_PAL one, through
// a transform of the matching kind of samples. 0 (nothing changed) when the
// picture holds no samples or the kinds do not match.
int transform_picture(const SrgbTransform &transform, const PlanarImage &img, int x, int y, int w, int h);
