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
#include "core/buffer.h"
#include "core/picture_sink.h"
#include "resample/colour.h"

// Stands in front of the sink a picture loads into (the streamed fit): keeps
// the file's profile and hands everything else on. Palettes and CMYK samples
// are turned as they load (CMYK rows reach the sink as RGB); colour and grey
// pictures later, through to_srgb, once they have their size in the frame.
class PictureColour : public PictureSink {
public:
    // name: the file's, for the warnings. keep_numbers: --keep-numbers, every
    // profile is left out. verbose: --verbose, a profile left out for a fault
    // says so on standard error.
    PictureColour(PictureSink &inner, std::string name, bool keep_numbers, bool verbose);
    // Waits for the judging of the profile, if it still runs.
    ~PictureColour() override;
    PictureColour(const PictureColour &) = delete;
    PictureColour &operator=(const PictureColour &) = delete;

    // Loads the file through this sink (load_picture).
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

    int reduction(int width, int height, int orientation) override
    {
        return inner_.reduction(width, height, orientation);
    }
    int begin(const PictureFormat &format) override;
    uint8_t *row_space(int y, int layout) override
    {
        return layout == ROW_CMYK ? nullptr : inner_.row_space(y, layout);
    }
    void row(int y, const uint8_t *pixels, int layout) override;
    int wanted_from(int y) override { return inner_.wanted_from(y); }
    int end() override { return inner_.end(); }

private:
    void keep_profile(const uint8_t *icc, size_t size);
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

    PictureSink &inner_;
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
    // CMYK rows: the transform judged with the first (null: the plain
    // formula), and the planes and row they are turned into.
    bool cmyk_judged_ = false;
    const SrgbTransform *cmyk_ = nullptr;
    ByteBuffer cmyk_planes_;
    ByteBuffer cmyk_row_;
    int width_ = 0;
};

// to_srgb through the run's PictureColour; nothing without one.
void picture_to_srgb(PictureColour *colour, const PlanarImage &picture, int x, int y, int w, int h);

// Loads a background picture for a frame of fw x fh, as load_image does, and
// turns the part of it that the frame shows (its centre) into sRGB as its
// own profile says. Without a PictureColour, or with --keep-numbers, it is
// the plain load_image.
int load_background(PictureColour *colour, const std::string &name, PlanarImage &img, int fw, int fh);
