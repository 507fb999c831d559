#include "driver/colour.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "driver/messages.h"
#include "core/clipped_rows.h"
#include "core/picture_record.h"
#include "core/rows.h"
#include "formats/formats.h"
#include "resample/orient.h"

namespace {

void warn(bool verbose, const std::string &name, const std::string &problem)
{
    if (verbose)
        say(stderr, "Warning: the colour profile of '" + name + "' is left out: " + problem + "\n");
}

// The kind of samples a picture of that type has.
ColourSamples samples_of(int type) { return type == IMG_GRAY ? ColourSamples::GRAY : ColourSamples::RGB; }

// Keeps the part of a background picture that a frame of fw x fh shows (its
// centre, as the fit places it): a larger background is not held whole.
// Alpha judged over the whole picture needs the whole of it.
class CentreOfFrame : public PictureSink {
public:
    CentreOfFrame(PictureSink &inner, PlanarImage &gathered, int fw, int fh)
        : inner_(inner), clip_(inner, &gathered), fw_(fw), fh_(fh)
    {
    }
    int begin(const PictureFormat &format) override
    {
        clipping_ = (format.width > fw_ || format.height > fh_) &&
                    (!format.has_alpha || format.alpha == AlphaRule::KEPT ||
                     format.alpha == AlphaRule::OPAQUE_DROPPED);
        if (!clipping_)
            return inner_.begin(format);
        const int w = std::min(format.width, fw_), h = std::min(format.height, fh_);
        clip_.keep((format.width - w) / 2, (format.height - h) / 2, w, h);
        return clip_.begin(format);
    }
    uint8_t *row_space(int y, int layout) override { return clipping_ ? nullptr : inner_.row_space(y, layout); }
    void row(int y, const uint8_t *pixels, int layout) override
    {
        if (clipping_)
            clip_.row(y, pixels, layout);
        else
            inner_.row(y, pixels, layout);
    }
    int wanted_from(int y) override { return clipping_ ? clip_.wanted_from(y) : inner_.wanted_from(y); }
    int end() override { return clipping_ ? clip_.end() : inner_.end(); }

private:
    PictureSink &inner_;
    ClippedRows clip_;
    int fw_, fh_;
    bool clipping_ = false;
};

} // namespace

PictureColour::PictureColour(PictureSink &inner, std::string name, bool keep_numbers, bool verbose)
    : inner_(inner), name_(std::move(name)), keep_numbers_(keep_numbers), verbose_(verbose)
{
}

PictureColour::~PictureColour() { wait_for_early(); }

void PictureColour::keep_profile(const uint8_t *icc, size_t size)
{
    if (keep_numbers_)
        return;
    wait_for_early();
    has_profile_ = true;
    icc_.assign(icc, icc + size);
    // The colour space of the header (bytes 16 to 19) says which samples the
    // profile is for; a profile of any other kind is judged when asked for.
    if (icc_.size() < 20)
        return;
    const uint8_t *space = icc_.data() + 16;
    if (memcmp(space, "RGB ", 4) == 0)
        early_for_ = ColourSamples::RGB;
    else if (memcmp(space, "GRAY", 4) == 0)
        early_for_ = ColourSamples::GRAY;
    else if (memcmp(space, "CMYK", 4) == 0)
        early_for_ = ColourSamples::CMYK;
    else
        return;
    early_started_ = pthread_create(&early_, nullptr, judge_early, this) == 0;
}

void *PictureColour::judge_early(void *self)
{
    PictureColour &c = *static_cast<PictureColour *>(self);
    c.early_verdict_ = srgb_verdict(c.icc_.data(), c.icc_.size(), c.early_for_);
    return nullptr;
}

void PictureColour::wait_for_early()
{
    if (!early_started_)
        return;
    pthread_join(early_, nullptr);
    early_started_ = false;
    judged_ = true;
    judged_for_ = early_for_;
    verdict_ = std::move(early_verdict_);
    reported_ = false;
}

const SrgbTransform *PictureColour::transform_for(ColourSamples samples)
{
    if (!has_profile_ || done_)
        return nullptr;
    wait_for_early();
    if (!judged_ || judged_for_ != samples) {
        judged_ = true;
        judged_for_ = samples;
        verdict_ = srgb_verdict(icc_.data(), icc_.size(), samples);
        reported_ = false;
    }
    if (!reported_ && !verdict_.is_srgb && !verdict_.transform)
        warn(verbose_, name_, verdict_.problem);
    reported_ = true;
    return verdict_.transform.get();
}

int PictureColour::begin(const PictureFormat &format)
{
    if (format.has_profile)
        keep_profile(format.profile, format.profile_size);
    width_ = format.width;
    const SrgbTransform *t =
        format.type == IMG_PAL && format.palette ? transform_for(ColourSamples::RGB) : nullptr;
    if (!t)
        return inner_.begin(format);
    std::copy(format.palette, format.palette + sizeof palette_, palette_);
    t->palette(palette_);
    done_ = true;
    PictureFormat turned = format;
    turned.palette = palette_;
    return inner_.begin(turned);
}

void PictureColour::row(int y, const uint8_t *pixels, int layout)
{
    if (layout != ROW_CMYK || !pixels) {
        inner_.row(y, pixels, layout == ROW_CMYK ? ROW_RGB : layout);
        return;
    }
    if (!cmyk_judged_) {
        cmyk_judged_ = true;
        cmyk_ = transform_for(ColourSamples::CMYK);
        // Whatever the verdict, the picture's RGB is the reader's making, not
        // the profile's numbers: nothing more is turned.
        done_ = true;
        const size_t w = size_t(width_);
        cmyk_planes_ = alloc_bytes(3 * w);
        if (!cmyk_planes_)
            cmyk_ = nullptr;
    }
    const size_t w = size_t(width_);
    if (!cmyk_) {
        inner_.row(y, pixels, ROW_CMYK);
        return;
    }
    uint8_t *out = inner_.row_space(y, ROW_RGB);
    if (!out) {
        if (!cmyk_row_)
            cmyk_row_ = alloc_bytes(3 * w);
        out = cmyk_row_.get();
    }
    if (!out) {
        inner_.row(y, pixels, ROW_CMYK);
        return;
    }
    uint8_t *r = cmyk_planes_.get(), *g = r + w, *b = g + w;
    cmyk_->cmyk_to_planes(pixels, width_, r, g, b);
    join_row(out, width_, r, g, b);
    inner_.row(y, out, ROW_RGB);
}

int PictureColour::load(int width, int height) { return load_picture(name_, *this, width, height); }

void PictureColour::to_srgb(const PlanarImage &picture, int x, int y, int w, int h)
{
    if (!has_profile_ || done_ || picture.type == IMG_PAL)
        return;
    if (const SrgbTransform *t = transform_for(samples_of(picture.type)))
        transform_picture(*t, picture, x, y, w, h);
}

void picture_to_srgb(PictureColour *colour, const PlanarImage &picture, int x, int y, int w, int h)
{
    if (colour)
        colour->to_srgb(picture, x, y, w, h);
}

int load_background(PictureColour *colour, const std::string &name, PlanarImage &img, int fw, int fh)
{
    // As the picture: its palette or CMYK samples turned as it loads; its
    // colours or grey levels afterwards, only where the frame shows it (its
    // centre, as the fit places it), which is all that is kept of it.
    PictureRecord record(img);
    CentreOfFrame centre(record, img, fw, fh);
    OrientedRows oriented(centre);
    if (!colour || colour->keeps_numbers()) {
        const int loaded = load_picture(name, oriented, 0, 0);
        if (!loaded && record.began())
            free_image(img);
        return loaded;
    }
    PictureColour own(oriented, name, false, colour->verbose());
    if (!own.load(0, 0)) {
        if (record.began())
            free_image(img);
        return 0;
    }
    own.to_srgb(img, 0, 0, img.width, img.height);
    return YES;
}
