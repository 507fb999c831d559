// Fitting the source picture into the frame.
#pragma once

#include <string>

#include "core/image.h"
#include "formats/write_options.h"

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
// is resampled to that width, at least 1).
void fit_size(const FitOptions &options, int width, int height, int &pw, int &ph, double &factor);

// Whether the fit resamples a picture of that size (pw x ph is not its size).
bool fit_resamples(const FitOptions &options, int width, int height);

// The divisor (1, 2, 4 or 8) a picture of that size is best decoded at, where
// its reader can decode it reduced: with --smooth, the largest that leaves
// the decoded picture at least twice the resampled size each way, so that
// the filter still has two samples or more per destination pixel; 1 when the
// fit does not shrink it so far, and always without --smooth.
int decode_reduction(const FitOptions &options, int width, int height);

// Builds the frame, draws background, background picture, shadow and the
// picture, and saves the frame. Prints "Done" or one "Error: " line and
// returns the run's exit code (1 after a save, else 0). Releases the source.
int fit_image(const FitOptions &options, PlanarImage &source);

// As fit_image, for a source that was resampled as it loaded: `source` has
// the picture's size and type, `scaled` the resampled picture that the fit
// would have made of it.
int fit_image(const FitOptions &options, PlanarImage &source, const PlanarImage *scaled);
