// Reading the command line into the run's settings.
#pragma once

#include <string>
#include <vector>

#include "driver/fit.h"

// What the options of the form --name or --name=value ask for. With none of
// them given a run is the plain one the slash options describe.
struct LongOptions {
    int help = 0;            // --help
    int version = 0;         // --version
    int quiet = 0;           // --quiet: no banner, no progress
    int verbose = 0;         // --verbose: every error says why
    int unix_exit = 0;       // --unix-exit: 0 success, 1 failure, 2 usage
    int keep_numbers = 0;    // --keep-numbers: no colour profile applied
    // A batch: --out-dir turns every bare argument into an input.
    std::string out_dir;     // --out-dir=DIR
    std::string format;      // --format=EXT, the batch's output format
    int jobs = 0;            // --jobs=N, 0: the processors the process may use
    int keep_folders = 0;    // --keep-folders
    int skip_existing = 0;   // --skip-existing
    std::string files_from;  // --files-from=FILE ("-": standard input)
    int null_names = 0;      // --null: names in --files-from end in a NUL
    int shard = 0;           // --shard=K/N: K (1 to N) ...
    int shards = 0;          // ... and N; 0: no sharding
};

struct RunSettings {
    std::string input_name;
    int source_width = 0;   // /X, RAW files only
    int source_height = 0;  // /Y, RAW files only
    FitOptions fit;         // output_name lives here
    LongOptions extra;
    std::vector<std::string> names; // every bare argument, in order
};

enum ArgsResult {
    ARGS_OK,       // all arguments read
    ARGS_HELP,     // /? seen: show the help and stop
    ARGS_UNKNOWN,  // an unknown option: report it and stop
    ARGS_BAD_VALUE, // a --name=value whose value cannot be used
};

// Reads a decimal number the way "%d" does (leading white space, optional
// sign, digits up to the first non-digit), saturating at the 32-bit range.
// Returns YES and sets value when a number was read; otherwise leaves value.
int read_number(const char *text, int &value);

// Whether an argument that begins with "/" is a name rather than an option:
// an absolute name (/home/me/out.jpg) holds a further slash after its
// letter. With the letter P it is a name only when what follows the letter
// is no existing file and the whole argument is an existing file or a file
// in an existing folder, so that /Pbacks/blue.jpg stays a background picture.
bool is_absolute_name(const char *arg);

// Reads the arguments after the program name, in order: "--" ends the
// options (every later argument is a name); --help and --version end the
// reading as /? does. On ARGS_UNKNOWN and
// ARGS_BAD_VALUE, bad_option holds the whole offending argument.
ArgsResult read_arguments(int argc, char **argv, RunSettings &settings, std::string &bad_option);
