#include "driver/run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/batch.h"
#include "driver/colour.h"
#include "driver/fit.h"
#include "driver/messages.h"
#include "core/image.h"
#include "driver/options.h"
#include "core/console.h"
#include "driver/stream.h"
#include "formats/formats.h"
#include "resample/orient.h"

namespace {

const char *const BANNER[] = {
    "Quorvel Version 1.1a\n",
    "Release date: 30 December 2026\n",
    "   Contact: the Quorvel team\n",
    "   Bug reports and questions: see README.md\n",
};

const char *const HELP[] = {
    "Usage :  Quorvel infilename [outfilename] [options]\n",
    "Options :  \n",
    "             /? : commandline help\n",
    "            /Xm : source horizontal size (RAW file only)\n",
    "            /Ym : source vertical size (RAW file only)\n",
    "            /Hr : destination horizontal size (default is 704)\n",
    "            /Vr : destination vertical size   (default is 576)\n",
    "            /Z  : Zoom image to fit just inside (dafualt is no)\n",
    "            /F  : zoom image to full with clip  (default is no)\n",
    "            /Rn : Back ground Red   (0-255, dafault is 0)\n",
    "            /Gn : Back ground Green (0-255, dafault is 0)\n",
    "            /Bn : Back ground Blue  (0-255, dafault is 0)\n",
    "            /Pname : Use back ground picture 'name' \n                  (picture 'name' will be clipped)\n",
    "            /Sn : Draw shadow on background (height n)\n",
};

// --help: on standard output, for people who look there first (and for
// `quorvel --help | less`), listing the slash options and the long ones.
const char *const LONG_HELP =
    "Usage: quorvel infilename [outfilename] [options]\n"
    "Fits a picture into a frame of fixed size and writes the framed picture as a\n"
    "new file; without outfilename it replaces infilename.\n"
    "\n"
    "Options begin with / or -, in either case, the value directly after the letter\n"
    "(/H800, not /H 800):\n"
    "  /?       the short help, on standard error\n"
    "  /Xm      source width m (RAW files only)\n"
    "  /Ym      source height m (RAW files only)\n"
    "  /Hr      frame width r (default 704)\n"
    "  /Vr      frame height r (default 576)\n"
    "  /Z       zoom the picture to fit just inside the frame\n"
    "  /F       zoom the picture to fill the frame, clipping the overhang\n"
    "  /Rn      background red, 0 to 255 (default 0)\n"
    "  /Gn      background green, 0 to 255 (default 0)\n"
    "  /Bn      background blue, 0 to 255 (default 0)\n"
    "  /Pname   background picture, centred and clipped to the frame\n"
    "  /Sn      drop shadow offset by n pixels\n"
    "\n"
    "  --help         this text\n"
    "  --version      the program's name and version\n"
    "  --quiet        no banner and no progress; results and errors stay\n"
    "  --verbose      every error says why; warnings for what is left out\n"
    "  --quality=N    quality of the lossy writers (JPEG, WebP), 1 to 100 (default 75)\n"
    "  --lossless     WebP output without loss\n"
    "  --smooth       a filtering resize: no jagged edges or false patterns\n"
    "  --pixel-aspect=N:M  the frame's pixels are N:M as wide as tall (12:11 for\n"
    "                 704 x 576 shown 4:3); default 1:1\n"
    "  --keep-numbers leave the colour numbers as the file holds them, without\n"
    "                 turning them into sRGB through its colour profile\n"
    "  --out-dir=DIR  a batch: every name is an input, framed into DIR\n"
    "  --format=EXT   the batch's output format (jpg, png, ...), else each input's\n"
    "  --jobs=N       pictures framed at once in a batch (default: the processors)\n"
    "  --keep-folders mirror each input's folder under DIR\n"
    "  --skip-existing  leave out pictures whose output is newer than the input\n"
    "  --files-from=FILE  the batch's inputs, one a line (- for standard input)\n"
    "  --null         names in --files-from end in a NUL byte (find -print0)\n"
    "  --shard=K/N    frame only the K-th of N shares of the inputs\n"
    "  --unix-exit    exit 0 on success (written or Not changed), 1 on failure,\n"
    "                 2 for a usage error\n"
    "  --             every later argument is a name, even one that begins with / or -\n"
    "\n"
    "An argument that begins with / is an option, unless it holds a further slash\n"
    "(/home/me/out.jpg); /x.jpg in the root folder needs --. Quote /? in a shell.\n"
    "Without --unix-exit the exit code is 1 when a picture file was written and 0\n"
    "otherwise.\n";

const char *const VERSION = "Quorvel 1.1a\n";

// How a run ended, for its exit code.
enum RunOutcome {
    RUN_WRITTEN,     // "Done": a picture file was written
    RUN_NOT_CHANGED, // "Not changed"
    RUN_HELP,        // the help text, or the version
    RUN_FAILED,      // a load, a fit or a save failed
    RUN_USAGE,       // the command line cannot be used as it is
};

// The exit code: 1 after a written file, else 0; with --unix-exit 0 for
// success, 1 for a failure and 2 for a usage error.
int exit_code(RunOutcome outcome, const LongOptions &extra)
{
    if (!extra.unix_exit)
        return outcome == RUN_WRITTEN ? 1 : 0;
    switch (outcome) {
    case RUN_WRITTEN:
    case RUN_NOT_CHANGED:
    case RUN_HELP:
        return 0;
    case RUN_FAILED:
        return 1;
    case RUN_USAGE:
        break;
    }
    return 2;
}

// A standard stream that the caller closed would be the descriptor the next
// fopen gets, and the progress shown while a writer works would then go into
// the picture file. Closed ones are opened on /dev/null instead.
void hold_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}

// When the output is the very file (or pipe) that standard output leads to,
// the progress and the result line would land in the picture: the standard
// output stream then writes to /dev/null for the rest of the run. The
// descriptor stays, since the output's name (/dev/stdout) may lead through it.
void keep_standard_output_off(const std::string &output)
{
    struct stat out, file;
    if (fstat(STDOUT_FILENO, &out) != 0 || stat(output.c_str(), &file) != 0 ||
        out.st_dev != file.st_dev || out.st_ino != file.st_ino)
        return;
    if (FILE *null = fopen("/dev/null", "we")) {
        fflush(stdout);
        stdout = null;
    }
}

// The pipeline for this run. QUORVEL_PIPELINE is a hook for the tests, which
// compare the paths: "planar" loads every picture whole, "one-thread" keeps
// the streaming path on one thread, "two-threads" asks for the worker.
int pipeline()
{
    const char *asked = getenv("QUORVEL_PIPELINE");
    if (asked && strcmp(asked, "planar") == 0)
        return PIPELINE_PLANAR;
    if (asked && strcmp(asked, "one-thread") == 0)
        return PIPELINE_ONE_THREAD;
    if (asked && strcmp(asked, "two-threads") == 0)
        return PIPELINE_TWO_THREADS;
    if (batch_pipeline() >= 0)
        return batch_pipeline();
    return default_pipeline();
}

// More than one output name (a shell glob, "/H 800") would leave all but the
// last unread and write over the last one: the run stops before it reads or
// writes anything, naming the names after the first output.
bool one_output_at_most(const RunSettings &settings)
{
    size_t first = 0;
    while (first < settings.names.size() && settings.names[first].empty())
        ++first;
    if (settings.names.size() <= first + 2)
        return true;
    std::string extra;
    for (size_t i = first + 2; i < settings.names.size(); ++i)
        extra += (extra.empty() ? "'" : " '") + printable_name(settings.names[i]) + "'";
    say_error("too many names: " + extra + " after the output name '" +
              printable_name(settings.names[first + 1]) + "'");
    return false;
}

// The run after its arguments were read: the usual messages and checks,
// then the picture.
RunOutcome run_settings(ArgsResult read, RunSettings &settings, const std::string &bad_option)
{
    switch (read) {
    case ARGS_HELP:
        for (const char *line : HELP)
            say(stderr, line);
        return RUN_HELP;
    case ARGS_UNKNOWN:
    case ARGS_BAD_VALUE:
        say(stderr, "Unknown option :" + printable_name(bad_option) + "\n");
        return RUN_USAGE;
    case ARGS_OK:
        break;
    }

    FitOptions &fit = settings.fit;
    if (settings.input_name.empty()) {
        say(stderr, "Use: 'Quorvel /?' for help\n");
        return RUN_USAGE;
    }
    if (!one_output_at_most(settings) || !frame_settings_usable(fit))
        return RUN_USAGE;

    keep_standard_output_off(fit.output_name.empty() ? settings.input_name : fit.output_name);
    FrameOutcome framed = FRAME_FAILED;
    frame_picture(settings, &framed);
    return framed == FRAME_WRITTEN ? RUN_WRITTEN : framed == FRAME_NOT_CHANGED ? RUN_NOT_CHANGED : RUN_FAILED;
}

// The file both names lead to is one file (one name, another path to it, a
// hard or a symbolic link).
bool same_file(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

int run(int argc, char **argv)
{
    hold_standard_descriptors();
    // A reader of standard output that goes away (| head) must not end the
    // run halfway: the failed write of a status is simply lost, and the
    // picture is still written.
    signal(SIGPIPE, SIG_IGN);

    RunSettings settings;
    std::string bad_option;
    const ArgsResult read = read_arguments(argc, argv, settings, bad_option);
    const LongOptions &extra = settings.extra;
    if (extra.help) {
        say(stdout, LONG_HELP);
        return 0;
    }
    if (extra.version) {
        say(stdout, VERSION);
        return 0;
    }
    if (extra.quiet)
        set_progress_shown(false);
    else
        for (const char *line : BANNER)
            say(stderr, line);
    if (extra.verbose)
        set_warnings_shown(true);
    if (!extra.out_dir.empty()) {
        // A batch answers scripts in any case: 0 when every picture was
        // written or left unchanged, 1 when one failed, 2 for a usage error.
        if (read != ARGS_OK) {
            LongOptions batch = extra;
            batch.unix_exit = YES;
            return exit_code(run_settings(read, settings, bad_option), batch);
        }
        return run_batch(settings);
    }
    return exit_code(run_settings(read, settings, bad_option), extra);
}

bool frame_settings_usable(const FitOptions &fit)
{
    if (fit.frame_width <= 0 || fit.frame_height <= 0) {
        say(stderr, "Error: destination size is invalid.\n");
        return false;
    }
    const auto colour_ok = [](int c) { return c >= 0 && c <= 255; };
    if (!colour_ok(fit.background_red) || !colour_ok(fit.background_green) ||
        !colour_ok(fit.background_blue)) {
        say(stderr, "Error: invalid back ground color.\n");
        return false;
    }
    return true;
}

int frame_picture(RunSettings &settings, FrameOutcome *outcome)
{
    FrameOutcome unused;
    FrameOutcome &result = outcome ? *outcome : unused;
    result = FRAME_FAILED;
    FitOptions &fit = settings.fit;
    // Without an output name the framed picture replaces the input.
    if (fit.output_name.empty())
        fit.output_name = settings.input_name;

    // A picture the fit resamples is resampled as it loads, where its reader
    // can hand over rows; every other picture loads whole into `source`.
    PlanarImage source{};
    StreamedFit stream(fit, source, pipeline());
    OrientedRows oriented(stream);
    PictureColour colour(oriented, settings.input_name, settings.extra.keep_numbers, settings.extra.verbose);
    fit.colour = &colour;
    if (!colour.load(settings.source_width, settings.source_height) ||
        ((stream.streamed() || stream.clipping() || stream.doomed()) && !stream.finish())) {
        say_load_error(settings.input_name);
        return 0;
    }
    if (stream.doomed()) {
        // The resampled picture cannot be had: the fit fails as it does.
        fit_unmade_image(fit, stream.plan(), stream.palette());
        return 0;
    }
    if (stream.streamed() || stream.clipping()) {
        // The fit the stream worked out from the picture's full size.
        const int written = stream.clipping() ? fit_clipped_image(fit, stream.plan(), stream.clipped())
                                              : fit_resampled_image(fit, stream.plan(), stream.scaled());
        result = written ? FRAME_WRITTEN : FRAME_FAILED;
        return written;
    }

    if (fit.frame_width == source.width && fit.frame_height == source.height) {
        // Saving the picture over its own file would re-encode it for
        // nothing (a JPEG loses a little each time), whatever name leads
        // there.
        if (same_file(fit.output_name, settings.input_name)) {
            free_image(source);
            say_result("Not changed : ", settings.input_name);
            result = FRAME_NOT_CHANGED;
            return 0;
        }
        colour.to_srgb(source, 0, 0, source.width, source.height);
        int saved = save_image(fit.output_name, source, fit.write);
        free_image(source);
        if (!saved) {
            say_save_error(fit.output_name);
            return 0;
        }
        say_result("Done ", fit.output_name);
        result = FRAME_WRITTEN;
        return 1;
    }

    const int written = fit_image(fit, source);
    result = written ? FRAME_WRITTEN : FRAME_FAILED;
    return written;
}
