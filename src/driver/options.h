// Reading the command line into the run's settings.
#pragma once

#include <string>

#include "driver/fit.h"

struct RunSettings {
    std::string input_name;
    int source_width = 0;   // /X, RAW files only
    int source_height = 0;  // /Y, RAW files only
    FitOptions fit;         // output_name lives here
};

enum ArgsResult {
    ARGS_OK,       // all arguments read
    ARGS_HELP,     // /? seen: show the help and stop
    ARGS_UNKNOWN,  // an unknown option: report it and stop
};

// Reads a decimal number the way "%d" does (leading white space, optional
// sign, digits up to the first non-digit), saturating at the 32-bit range.
// Returns YES and sets value when a number was read; otherwise leaves value.
int read_number(const char *text, int &value);

// Reads the arguments after the program name, in order. On ARGS_UNKNOWN,
// bad_option holds the whole offending argument.
ArgsResult read_arguments(int argc, char **argv, RunSettings &settings, std::string &bad_option);
