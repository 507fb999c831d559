// The colours of a run's pictures: the ICC profile a file embeds, caught as
// the file loads, and the picture turned into sRGB through it at the size it
// takes in the frame, where that is the smaller (resample/colour.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/row_sink.h"
#include "resample/colour.h"

// CMYK rows turned into RGB through a CMYK profile's transform.
struct CmykThroughProfile : CmykRows {
    const SrgbTransform *transform = nullptr;
    void to_planes(const uint8_t *cmyk, int width, uint8_t *red, uint8_t *green, uint8_t *blue) const override
    {
        transform->cmyk_to_planes(cmyk, width, red, green, blue);
    }
};

// Stands in front of the sink a picture loads into (the streamed fit): keeps
// the file's profile and hands everything else on. Palettes and CMYK samples
// are turned as they load; colour and grey pictures later, through to_srgb,
// once they have their size in the frame.
class PictureColour : public RowSink {
public:
    // name: the file's, for the warnings. keep_numbers: --keep-numbers, every
    // profile is left out. verbose: --verbose, a profile left out for a fault
    // says so on standard error.
    PictureColour(RowSink &inner, std::string name, bool keep_numbers, bool verbose);
    // Waits for the judging of the profile, if it still runs.
    ~PictureColour() override;
    PictureColour(const PictureColour &) = delete;
    PictureColour &operator=(const PictureColour &) = delete;

    // Loads the file through this sink, as load_image_rows does; a palette
    // picture loaded whole then has its palette in sRGB.
    int load(int width, int height);

    // Turns the w x h pixels at (x, y) of the picture into sRGB, as the file's
    // profile says; a picture without one (or with sRGB's) stays as it is, to
    // the byte. `picture` is the loaded picture, or what the fit made of it:
    // its samples change, the record does not.
    void to_srgb(const PlanarImage &picture, int x, int y, int w, int h);

    // Whether a profile is to be applied and, for a background picture loaded
    // beside it, whether warnings are wanted.
    bool keeps_numbers() const { return keep_numbers_; }
    // Whether the file handed over a profile (kept unless --keep-numbers).
    bool has_profile() const { return has_profile_; }
    bool verbose() const { return verbose_; }

    void embedded_profile(const uint8_t *icc, size_t size) override;
    int reduction(int width, int height) override { return inner_.reduction(width, height); }
    int begin(int width, int height, int type, int rows_in_order, const uint8_t *palette) override;
    const CmykRows *cmyk_rows() override;
    void row_planes(int y, uint8_t *planes[3]) override { inner_.row_planes(y, planes); }
    uint8_t *rgb_row(int y) override { return inner_.rgb_row(y); }
    bool takes_pixel_rows() override { return inner_.takes_pixel_rows(); }
    void pixel_row(int y, const uint8_t *pixels, int blue_first) override
    {
        inner_.pixel_row(y, pixels, blue_first);
    }
    void row_done(int y) override { inner_.row_done(y); }
    PlanarImage &whole() override { return inner_.whole(); }

private:
    // The transform for samples of that kind, or null (a warning said why,
    // or the profile is sRGB's, or there is none).
    const SrgbTransform *transform_for(ColourSamples samples);

    // The profile is judged (its transform made, some milliseconds) on a
    // thread of its own from the moment the reader hands it over, for the
    // kind of samples its header names, while the picture decodes.
    static void *judge_early(void *self);
    void wait_for_early();
    bool early_started_ = false;
    pthread_t early_{};
    ColourSamples early_for_ = ColourSamples::RGB;
    ProfileVerdict early_verdict_;

    RowSink &inner_;
    std::string name_;
    bool keep_numbers_;
    bool verbose_;
    bool has_profile_ = false;
    std::vector<uint8_t> icc_;
    bool judged_ = false;
    ColourSamples judged_for_ = ColourSamples::RGB;
    ProfileVerdict verdict_;
    bool reported_ = false; // the verdict's problem, if any, is told
    // Set once the colours are in sRGB (a palette or CMYK turned as the
    // picture loaded): nothing is turned again.
    bool done_ = false;
    uint8_t palette_[768] = {};
    CmykThroughProfile cmyk_;
};

// to_srgb through the run's PictureColour; nothing without one.
void picture_to_srgb(PictureColour *colour, const PlanarImage &picture, int x, int y, int w, int h);

// Loads a background picture for a frame of fw x fh, as load_image does, and
// turns the part of it that the frame shows (its centre) into sRGB as its
// own profile says. Without a PictureColour, or with --keep-numbers, it is
// the plain load_image.
int load_background(PictureColour *colour, const std::string &name, PlanarImage &img, int fw, int fh);
