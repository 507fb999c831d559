#include "driver/fit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "draw/frame.h"
#include "driver/colour.h"
#include "driver/messages.h"
#include "formats/formats.h"
#include "resample/scale.h"

namespace {

// A zoomed side, truncated toward zero. A side too large for an int cannot be
// allocated anyway; saturating keeps the conversion defined and the outcome
// (the resample fails) the same.
int zoomed_side(double side, double factor)
{
    double product = side * factor;
    if (product >= double(INT_MAX))
        return INT_MAX;
    return static_cast<int>(product);
}

// The zoom of a picture into a frame of fw x fh: to fit just inside it (the
// smaller of the two sides' factors) or to fill it (the larger). The side the
// factor comes from takes the frame's size; the other is zoomed. On a tie the
// width decides when fitting inside and the height when filling. `width` is
// the picture's width in frame pixels (its own width when they are square).
void zoom_size(double width, int height, int fw, int fh, bool fill, double &factor, int &pw, int &ph)
{
    const double kx = double(fw) / width;
    const double ky = double(fh) / height;
    if ((kx > ky) == fill) {
        factor = kx;
        pw = fw;
        ph = zoomed_side(height, kx);
    } else {
        factor = ky;
        ph = fh;
        pw = zoomed_side(width, ky);
    }
}

} // namespace

// A quotient cut toward zero, at most INT_MAX, as zoomed_side saturates.
int side_of(__int128 numerator, __int128 denominator)
{
    const __int128 q = numerator / denominator;
    return q > INT_MAX ? INT_MAX : int(q);
}

void fit_size(const FitOptions &options, int width, int height, int &pw, int &ph, double &factor)
{
    pw = width;
    ph = height;
    factor = 1.0;
    const int n = options.pixel_aspect_n, m = options.pixel_aspect_m;
    if (n == m || n <= 0 || m <= 0) {
        if (options.zoom_fill)
            zoom_size(width, height, options.frame_width, options.frame_height, true, factor, pw, ph);
        else if (options.zoom_inside)
            zoom_size(width, height, options.frame_width, options.frame_height, false, factor, pw, ph);
        return;
    }
    // On a frame of pixels N:M as wide as tall, a picture of square pixels
    // spans width * M / N frame pixels across. The sides are worked out as
    // exact fractions, so that a box the display shows square is square to
    // the pixel (1000 x 1000 at 12:11 into 576 rows: 528, not 527.99...).
    const __int128 across = __int128(width) * m; // frame pixels across, times n
    const __int128 fw = options.frame_width, fh = options.frame_height;
    if (!options.zoom_fill && !options.zoom_inside) {
        pw = std::max(1, side_of(across, n));
        factor = double(m) / n;
        return;
    }
    // kx = fw n / across against ky = fh / height, as zoom_size takes them.
    const __int128 x_side = fw * n * height, y_side = fh * across;
    const bool fill = options.zoom_fill != 0;
    if ((x_side > y_side) == fill) {
        pw = options.frame_width;
        ph = side_of(__int128(height) * fw * n, across);
        factor = double(options.frame_width) * n / (double(width) * m);
    } else {
        ph = options.frame_height;
        pw = side_of(across * fh, __int128(n) * height);
        factor = double(options.frame_height) / height;
    }
}

FitPlan plan_fit(const FitOptions &options, int width, int height, int type, bool alpha)
{
    FitPlan plan;
    fit_size(options, width, height, plan.pw, plan.ph, plan.factor);
    plan.resamples = plan.pw != width || plan.ph != height;
    // Palette indices cannot be blended: the plain resize takes the nearest,
    // and the smooth one blends the palette's colours, so that its frame is
    // true colour.
    plan.method = resample_method(type, options.smooth != 0);
    plan.frame_type = options.smooth && plan.resamples && type == IMG_PAL ? IMG_RGB : type;
    // A transparent picture shows the background through it.
    plan.covered = options.zoom_fill && !alpha;
    centre(plan.pw, options.frame_width, plan.sx, plan.dx);
    centre(plan.ph, options.frame_height, plan.sy, plan.dy);
    return plan;
}

bool fit_resamples(const FitOptions &options, int width, int height)
{
    return plan_fit(options, width, height, IMG_RGB, false).resamples;
}

int decode_reduction(const FitOptions &options, int width, int height)
{
    if (!options.smooth || width <= 0 || height <= 0)
        return 1;
    // Asked before the reader names the picture's type, which the size the
    // picture takes does not depend on.
    const FitPlan plan = plan_fit(options, width, height, IMG_RGB, false);
    const int pw = plan.pw, ph = plan.ph;
    if (pw <= 0 || ph <= 0 || !plan.resamples)
        return 1;
    for (int divisor : {8, 4, 2}) {
        const int64_t w = (int64_t(width) + divisor - 1) / divisor;
        const int64_t h = (int64_t(height) + divisor - 1) / divisor;
        if (w >= 2 * int64_t(pw) && h >= 2 * int64_t(ph))
            return divisor;
    }
    return 1;
}

namespace {

FrameLayout layout_of(const FitOptions &options, const FitPlan &plan, const uint8_t *palette)
{
    FrameLayout layout;
    layout.width = options.frame_width;
    layout.height = options.frame_height;
    layout.type = plan.frame_type;
    layout.palette = plan.frame_type == IMG_PAL ? palette : nullptr;
    layout.pw = plan.pw;
    layout.ph = plan.ph;
    layout.sx = plan.sx;
    layout.sy = plan.sy;
    layout.dx = plan.dx;
    layout.dy = plan.dy;
    layout.covered = plan.covered;
    layout.background_asked = !options.background_name.empty();
    layout.shadow = options.shadow;
    return layout;
}

// The frame of a picture planned as `plan`, saved: `source` is the loaded
// picture, resampled here when the plan says so, or null for one that
// `resampled` holds already. The messages come in the order of the work:
// the frame that cannot be had before anything is loaded, the background's
// after it loads, the shadow's once the picture is ready, then the result.
int frame_and_save(const FitOptions &options, const FitPlan &plan, const uint8_t *palette, PlanarImage *source,
                   const PlanarImage *resampled)
{
    const int fw = options.frame_width;
    const int fh = options.frame_height;
    const FrameLayout layout = layout_of(options, plan, palette);
    ScopedImage frame, background, work;

    // The frame first, before the background picture loads or the picture
    // is resampled, which would be work for nothing.
    const FrameFault fault = alloc_frame(*frame, layout);
    if (fault != FrameFault::NONE) {
        clear_reason();
        set_reason(fault == FrameFault::NO_MEMORY ? "not enough memory" : "the frame has more than 268435456 pixels");
        say_error("failed to alloc destination buffer");
        return 0;
    }

    // A background picture that cannot be loaded, or is of another type, is
    // left out (a warning under --verbose), and released at once.
    const PlanarImage *back = nullptr;
    if (!options.background_name.empty()) {
        if (load_background(options.colour, options.background_name, *background, fw, fh))
            back = &*background;
        else
            warn_about_file(options.background_name, "background picture left out: " + failure_reason());
    }
    const int left_out = frame_left_out(layout, back);
    if (left_out & LEFT_OUT_BACKGROUND) {
        warn_about_file(options.background_name, "background picture left out: not of the picture's kind");
        free_image(*background);
        back = nullptr;
    }

    // The picture at the size it takes in the frame: resampled as it loaded,
    // resampled now, or the source itself.
    int ready = YES;
    const PlanarImage *at_size = source;
    if (resampled) {
        show_resample_statuses(resampled->type);
        at_size = resampled;
    } else if (!source) {
        // The resample that cannot be made: what scale_image shows as it
        // fails to have the picture (the smooth resize shows nothing).
        if (plan.method != RESAMPLE_SMOOTH) {
            show_progress(1);
            show_progress(0);
        }
        ready = 0;
        at_size = &*work;
    } else if (plan.resamples) {
        ready = scale_image(*work, *source, plan.pw, plan.ph, plan.method);
        at_size = &*work;
    }
    // Into sRGB at its size in the frame, only the part the frame shows.
    picture_to_srgb(options.colour, *at_size, plan.sx, plan.sy, std::min(plan.pw, fw), std::min(plan.ph, fh));

    if (left_out & (LEFT_OUT_SHADOW_PALETTE | LEFT_OUT_SHADOW_UNSEEN))
        warn_about_file(options.output_name, left_out & LEFT_OUT_SHADOW_PALETTE
                                                 ? "a palette picture gets no shadow"
                                                 : "the shadow shows only over a background picture (/P)");

    const FrameColour colour{options.background_red, options.background_green, options.background_blue};
    const FrameResult composed = compose_frame(*frame, layout, colour, back, ready ? at_size : nullptr);
    free_image(*work);
    free_image(*background);

    if (composed.fault != FrameFault::NONE) {
        say(stderr, "Error: failed to do fit\n");
        return 0;
    }
    if (!save_image(options.output_name, *frame, options.write)) {
        say_save_error(options.output_name);
        return 0;
    }
    say_result("Done ", options.output_name);
    return 1;
}

} // namespace

int fit_image(const FitOptions &options, PlanarImage &source)
{
    const FitPlan plan = plan_fit(options, source.width, source.height, source.type, source.alpha != nullptr);
    const int result = frame_and_save(options, plan, source.palette, &source, nullptr);
    free_image(source);
    return result;
}

int fit_resampled_image(const FitOptions &options, const FitPlan &plan, const PlanarImage &scaled)
{
    return frame_and_save(options, plan, scaled.palette, nullptr, &scaled);
}

int fit_unmade_image(const FitOptions &options, const FitPlan &plan, const uint8_t *palette)
{
    return frame_and_save(options, plan, palette, nullptr, nullptr);
}

int fit_clipped_image(const FitOptions &options, const FitPlan &plan, PlanarImage &clipped)
{
    // The part shown starts at the clipped record's corner; the picture's
    // rectangle (the shadow's, the part copied) keeps its full size, which
    // the copy clips to what the record holds.
    FitPlan part = plan;
    part.sx = 0;
    part.sy = 0;
    const int result = frame_and_save(options, part, clipped.palette, &clipped, nullptr);
    free_image(clipped);
    return result;
}
