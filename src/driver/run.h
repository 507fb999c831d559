// One run of the program: banner, arguments, checks, load, and either
// "Not changed", the unchanged save or the fit.
#pragma once

struct RunSettings;
struct FitOptions;

// Returns the process exit code: 1 when a picture file was written, else 0
// (with --unix-exit: 0 on success, 1 on a failure, 2 for a usage error).
int run(int argc, char **argv);

// The part of a run that frames one picture whose settings were read and
// checked: load, then "Not changed", the unchanged save or the fit, with
// their messages. Returns 1 when a picture file was written, else 0.
// `outcome`, when given, tells "Not changed" from a failure.
enum FrameOutcome { FRAME_FAILED, FRAME_WRITTEN, FRAME_NOT_CHANGED };
int frame_picture(RunSettings &settings, FrameOutcome *outcome = nullptr);

// The checks of the frame's size and the background colour, which a single
// run and a batch make before any picture: says the error and gives false
// when one of them cannot be used.
bool frame_settings_usable(const FitOptions &fit);
