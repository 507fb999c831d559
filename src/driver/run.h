// One run of the program: banner, arguments, checks, load, and either
// "Not changed", the unchanged save or the fit.
#pragma once

// Returns the process exit code: 1 when a picture file was written, else 0.
int run(int argc, char **argv);
