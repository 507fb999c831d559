// One run of the program: banner, arguments, checks, load, and either
// "Not changed", the unchanged save or the fit.
#pragma once

struct RunSettings;

// Returns the process exit code: 1 when a picture file was written, else 0.
int run(int argc, char **argv);

// The part of a run that frames one picture whose settings were read and
// checked: load, then "Not changed", the unchanged save or the fit, with
// their messages. Returns 1 when a picture file was written, else 0.
int frame_picture(RunSettings &settings);
