#include "driver/colour.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "driver/messages.h"
#include "formats/formats.h"

namespace {

void warn(bool verbose, const std::string &name, const std::string &problem)
{
    if (verbose)
        say(stderr, "Warning: the colour profile of '" + name + "' is left out: " + problem + "\n");
}

// The kind of samples a picture of that type has.
ColourSamples samples_of(int type) { return type == IMG_GRAY ? ColourSamples::GRAY : ColourSamples::RGB; }

// A plain load that keeps the file's profile.
class ProfileCatcher : public WholePicture {
public:
    explicit ProfileCatcher(PlanarImage &img) : WholePicture(img) {}
    void embedded_profile(const uint8_t *icc, size_t size) override
    {
        seen = true;
        bytes.assign(icc, icc + size);
    }
    // A CMYK picture: turned through its profile as it loads, if it has a
    // CMYK one, else by the reader's plain formula.
    const CmykRows *cmyk_rows() override
    {
        cmyk = true;
        if (!seen)
            return nullptr;
        verdict = srgb_verdict(bytes.data(), bytes.size(), ColourSamples::CMYK);
        through.transform = verdict.transform.get();
        return through.transform ? &through : nullptr;
    }
    bool seen = false;
    std::vector<uint8_t> bytes;
    bool cmyk = false;
    ProfileVerdict verdict;
    CmykThroughProfile through;
};

} // namespace

PictureColour::PictureColour(RowSink &inner, std::string name, bool keep_numbers, bool verbose)
    : inner_(inner), name_(std::move(name)), keep_numbers_(keep_numbers), verbose_(verbose)
{
}

PictureColour::~PictureColour() { wait_for_early(); }

void PictureColour::embedded_profile(const uint8_t *icc, size_t size)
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

int PictureColour::begin(int width, int height, int type, int rows_in_order, const uint8_t *palette)
{
    const SrgbTransform *t = type == IMG_PAL && palette ? transform_for(ColourSamples::RGB) : nullptr;
    if (!t)
        return inner_.begin(width, height, type, rows_in_order, palette);
    std::copy(palette, palette + sizeof palette_, palette_);
    t->palette(palette_);
    const int taken = inner_.begin(width, height, type, rows_in_order, palette_);
    // A palette picture the sink declines loads whole with the file's own
    // palette, which load() turns.
    done_ = taken != 0;
    return taken;
}

const CmykRows *PictureColour::cmyk_rows()
{
    const SrgbTransform *t = transform_for(ColourSamples::CMYK);
    // Whatever the verdict, the picture's RGB is the reader's making, not
    // the profile's numbers: nothing more is turned.
    done_ = true;
    if (!t)
        return nullptr;
    cmyk_.transform = t;
    return &cmyk_;
}

int PictureColour::load(int width, int height)
{
    if (!load_image_rows(name_, *this, width, height))
        return 0;
    PlanarImage &img = inner_.whole();
    if (img.valid && img.type == IMG_PAL) {
        if (const SrgbTransform *t = transform_for(ColourSamples::RGB)) {
            transform_picture(*t, img, 0, 0, img.width, img.height);
            done_ = true;
        }
    }
    return YES;
}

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
    if (!colour || colour->keeps_numbers())
        return load_image(name, img, 0, 0);
    ProfileCatcher catcher(img);
    if (!load_image_rows(name, catcher, 0, 0))
        return 0;
    if (!catcher.seen)
        return YES;
    if (catcher.cmyk) {
        if (!catcher.verdict.transform)
            warn(colour->verbose(), name, catcher.verdict.problem);
        return YES;
    }
    const ColourSamples samples = samples_of(img.type);
    ProfileVerdict verdict = srgb_verdict(catcher.bytes.data(), catcher.bytes.size(), samples);
    if (!verdict.transform) {
        if (!verdict.is_srgb)
            warn(colour->verbose(), name, verdict.problem);
        return YES;
    }
    // The frame shows the centre of a larger background, as the fit places it.
    const int x = img.width > fw ? (img.width - fw) / 2 : 0;
    const int y = img.height > fh ? (img.height - fh) / 2 : 0;
    transform_picture(*verdict.transform, img, x, y, std::min(img.width, fw), std::min(img.height, fh));
    return YES;
}
