// Fitting the source picture into the frame.
#pragma once

#include <string>

#include "core/image.h"
#include "formats/write_options.h"
#include "resample/scale.h"

class PictureColour;

// The settings that the command line hands to the fit.
struct FitOptions {
    int frame_width = 704;
    int frame_height = 576;
    int zoom_inside = 0;        // /Z: zoom to fit just inside the frame
    int zoom_fill = 0;          // /F: zoom to fill the frame, overhang clipped
    int background_red = 0;
    int background_green = 0;
    int background_blue = 0;
    std::string background_name; // /P, empty for none
    int shadow = 0;             // /S, signed; 0 for none
    std::string output_name;    // never empty when the fit runs
    WriteOptions write;         // --quality, --lossless: for the save
    int smooth = 0;             // --smooth: a filtering resize
    int pixel_aspect_n = 1;     // --pixel-aspect=N:M, the frame's pixels are
    int pixel_aspect_m = 1;     // N:M as wide as tall (1:1 square)
    PictureColour *colour = nullptr; // the picture's colour profile (driver/colour.h); null: numbers as they are
};

// The size (pw x ph) a picture of width x height takes in the frame, and the
// factor it is zoomed by: 1 without /Z or /F. With --pixel-aspect=N:M the
// picture's width counts as width * M / N frame pixels (without /Z or /F it
// is resampled to that width, at least 1). In the program, plan_fit is its
// one caller.
void fit_size(const FitOptions &options, int width, int height, int &pw, int &ph, double &factor);

// The fit of one picture, worked out once from the options and the picture's
// size, type and alpha, for every part of the run that needs it: the
// streamed resize, the reduced decode, the resample and the frame.
struct FitPlan {
    int pw = 0;            // the picture's size in the frame
    int ph = 0;
    double factor = 1.0;   // its zoom (fit_size)
    bool resamples = false; // pw x ph is not the picture's size
    int method = RESAMPLE_BICUBIC; // RESAMPLE_SMOOTH, _BICUBIC or _NEAREST (palette indices)
    int frame_type = IMG_RGB; // the picture's type, but IMG_RGB where the smooth resize blends a palette
    bool covered = false;  // opaque and zoomed to fill (/F): no background under it
    // The part of the pw x ph picture from (sx, sy) that goes at (dx, dy).
    int sx = 0;
    int sy = 0;
    int dx = 0;
    int dy = 0;
};
FitPlan plan_fit(const FitOptions &options, int width, int height, int type, bool alpha);

// Whether the fit resamples a picture of that size (pw x ph is not its size).
bool fit_resamples(const FitOptions &options, int width, int height);

// The divisor (1, 2, 4 or 8) a picture of that size is best decoded at, where
// its reader can decode it reduced: with --smooth, the largest that leaves
// the decoded picture at least twice the resampled size each way, so that
// the filter still has two samples or more per destination pixel; 1 when the
// fit does not shrink it so far, and always without --smooth.
int decode_reduction(const FitOptions &options, int width, int height);

// Frames the loaded picture as plan_fit plans it: resamples it, composes the
// frame over the background colour, background picture and shadow, and
// saves the frame. Prints "Done" or one "Error: " line, with the warnings
// for what is left out, and returns the run's exit code (1 after a save,
// else 0). Releases the source.
int fit_image(const FitOptions &options, PlanarImage &source);

// As fit_image, for a picture resampled as it loaded: `plan` is the fit of
// the source (its size and type), `scaled` the resampled picture it made,
// pw x ph, with the source's palette.
int fit_resampled_image(const FitOptions &options, const FitPlan &plan, const PlanarImage &scaled);

// As fit_image, for a picture kept at its size of which only the part the
// frame shows was kept as it loaded: `clipped` is that part, min(pw, fw) x
// min(ph, fh) from the plan's (sx, sy).
int fit_clipped_image(const FitOptions &options, const FitPlan &plan, PlanarImage &clipped);

// As fit_image, for a picture whose resampled size cannot be had (the plan's
// pw x ph): the frame and the background as ever, then the resample's
// failure and the fit's error. `palette`: a palette picture's, else null.
int fit_unmade_image(const FitOptions &options, const FitPlan &plan, const uint8_t *palette);
