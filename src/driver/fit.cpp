#include "driver/fit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "draw/compose.h"
#include "draw/draw.h"
#include "draw/shadow.h"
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

int clamp_to_int(int64_t v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Where a picture of size `picture` goes in a frame of size `frame`: a larger
// picture is cut around its centre, a smaller one stands in the middle.
void centre(int picture, int frame, int &source_offset, int &dest_offset)
{
    if (picture >= frame) {
        source_offset = (picture - frame) / 2;
        dest_offset = 0;
    } else {
        source_offset = 0;
        dest_offset = (frame - picture) / 2;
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

bool fit_resamples(const FitOptions &options, int width, int height)
{
    int pw, ph;
    double factor;
    fit_size(options, width, height, pw, ph, factor);
    return pw != width || ph != height;
}

int decode_reduction(const FitOptions &options, int width, int height)
{
    if (!options.smooth || width <= 0 || height <= 0)
        return 1;
    int pw, ph;
    double factor;
    fit_size(options, width, height, pw, ph, factor);
    if (pw <= 0 || ph <= 0 || (pw == width && ph == height))
        return 1;
    for (int divisor : {8, 4, 2}) {
        const int64_t w = (int64_t(width) + divisor - 1) / divisor;
        const int64_t h = (int64_t(height) + divisor - 1) / divisor;
        if (w >= 2 * int64_t(pw) && h >= 2 * int64_t(ph))
            return divisor;
    }
    return 1;
}

int fit_image(const FitOptions &options, PlanarImage &source)
{
    return fit_image(options, source, nullptr);
}

int fit_image(const FitOptions &options, PlanarImage &source, const PlanarImage *scaled)
{
    ScopedImage frame_record, work_record;
    PlanarImage &frame = *frame_record;
    PlanarImage &work = *work_record;
    int result = 0;
    const int fw = options.frame_width;
    const int fh = options.frame_height;

    int pw, ph;
    double factor;
    fit_size(options, source.width, source.height, pw, ph, factor);
    const bool resampled = pw != source.width || ph != source.height;
    // The smooth resize blends a palette picture's colours: its frame is
    // true colour.
    const bool through_colours = options.smooth && resampled && source.type == IMG_PAL;
    if (!alloc_image(frame, fw, fh, through_colours ? IMG_RGB : source.type)) {
        clear_reason();
        set_reason(image_size_allowed(fw, fh) ? "not enough memory" : "the frame has more than 268435456 pixels");
        say_error("failed to alloc destination buffer");
        free_image(source);
        return 0;
    }

    frame.valid = YES;
    if (frame.type == IMG_PAL)
        memcpy(frame.palette, source.palette, 768);

    // With /F the picture covers the frame, so no background is drawn; the
    // rare edge a truncated product leaves uncovered keeps the frame's zero
    // samples: black in a colour or grey frame, index 0 in a palette frame.
    // A transparent picture shows the background through it, so it is drawn.
    // The frame was just allocated, so it is black already: a black
    // background (index or grey level 0) needs no drawing.
    if (!options.zoom_fill || source.alpha) {
        bool black;
        if (frame.type == IMG_RGB) {
            set_pen_color(options.background_red, options.background_green, options.background_blue);
            black = options.background_red == 0 && options.background_green == 0 && options.background_blue == 0;
        } else {
            int v = nearest_color_index(source, options.background_red, options.background_green,
                                        options.background_blue);
            set_pen_color(v, 0, 0);
            black = v == 0;
        }
        set_draw_mode(DRAW_COPY);
        if (!black)
            draw_rect(frame, 0, 0, fw, fh, YES);
    }

    // A background picture that cannot be loaded, or is of another type, is
    // left out (a warning under --verbose).
    if (!options.background_name.empty() && load_background(options.colour, options.background_name, work, fw, fh)) {
        int bsx, bsy, bdx, bdy;
        centre(work.width, fw, bsx, bdx);
        centre(work.height, fh, bsy, bdy);
        if (!composite_image_rect(frame, work, bsx, bsy, fw, fh, bdx, bdy))
            warn_about_file(options.background_name, "background picture left out: not of the picture's kind");
    } else if (!options.background_name.empty()) {
        warn_about_file(options.background_name, "background picture left out: " + failure_reason());
    }

    int sx, sy, dx, dy;
    centre(pw, fw, sx, dx);
    centre(ph, fh, sy, dy);

    // The picture at the size it takes in the frame: resampled as it loaded,
    // resampled now, or the source itself.
    int ready = YES;
    const PlanarImage *at_size = &source;
    if (scaled) {
        show_resample_statuses(scaled->type);
        at_size = scaled;
    } else if (resampled) {
        ready = scale_image(work, source, pw, ph, options.smooth ? RESAMPLE_SMOOTH : RESAMPLE_BICUBIC);
        at_size = &work;
    }
    const PlanarImage &picture = *at_size;
    // Into sRGB at its size in the frame, only the part the frame shows.
    picture_to_srgb(options.colour, picture, sx, sy, std::min(pw, fw), std::min(ph, fh));

    // A shadow that cannot be drawn (too large to allocate) is simply missing.
    // A transparent picture casts the shadow of its shape.
    // The shadow is drawn in the background colour, so only a background
    // picture shows it.
    if (options.shadow != 0 && (options.background_name.empty() || frame.type == IMG_PAL))
        warn_about_file(options.output_name, frame.type == IMG_PAL ? "a palette picture gets no shadow"
                                                                    : "the shadow shows only over a background picture (/P)");
    if (options.shadow != 0) {
        int64_t s = options.shadow;
        int64_t magnitude = s < 0 ? -s : s;
        if (ready && picture.alpha)
            draw_alpha_shadow(frame, picture, sx, sy, pw, ph, clamp_to_int(dx + s), clamp_to_int(dy + s),
                              clamp_to_int(2 * magnitude + 1));
        else
            draw_shadow(frame, clamp_to_int(dx + s), clamp_to_int(dy + s), pw, ph,
                        clamp_to_int(2 * magnitude + 1));
    }

    int placed = ready && composite_image_rect(frame, picture, sx, sy, pw, ph, dx, dy);
    free_image(work);

    if (!placed) {
        say(stderr, "Error: failed to do fit\n");
    } else if (save_image(options.output_name, frame, options.write)) {
        say_result("Done ", options.output_name);
        result = 1;
    } else {
        say_save_error(options.output_name);
    }
    free_image(source);
    return result;
}
