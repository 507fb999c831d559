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
#include "driver/stream.h"
#include "formats/formats.h"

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

bool colour_ok(int c) { return c >= 0 && c <= 255; }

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

} // namespace

int run(int argc, char **argv)
{
    hold_standard_descriptors();
    // A reader of standard output that goes away (| head) must not end the
    // run halfway: the failed write of a status is simply lost, and the
    // picture is still written.
    signal(SIGPIPE, SIG_IGN);
    for (const char *line : BANNER)
        say(stderr, line);

    RunSettings settings;
    std::string bad_option;
    switch (read_arguments(argc, argv, settings, bad_option)) {
    case ARGS_HELP:
        for (const char *line : HELP)
            say(stderr, line);
        return 0;
    case ARGS_UNKNOWN:
    case ARGS_BAD_VALUE:
        say(stderr, "Unknown option :" + bad_option + "\n");
        return 0;
    case ARGS_OK:
        break;
    }
    if (!settings.extra.out_dir.empty())
        return run_batch(settings);

    FitOptions &fit = settings.fit;
    if (settings.input_name.empty()) {
        say(stderr, "Use: 'Quorvel /?' for help\n");
        return 0;
    }
    if (fit.frame_width <= 0 || fit.frame_height <= 0) {
        say(stderr, "Error: destination size is invalid.\n");
        return 0;
    }
    if (!colour_ok(fit.background_red) || !colour_ok(fit.background_green) ||
        !colour_ok(fit.background_blue)) {
        say(stderr, "Error: invalid back ground color.\n");
        return 0;
    }

    keep_standard_output_off(fit.output_name.empty() ? settings.input_name : fit.output_name);
    return frame_picture(settings);
}

int frame_picture(RunSettings &settings)
{
    FitOptions &fit = settings.fit;

    // A picture the fit resamples is resampled as it loads, where its reader
    // can hand over rows; every other picture loads whole into `source`.
    PlanarImage source{};
    StreamedFit stream(fit, source, pipeline());
    PictureColour colour(stream, settings.input_name, settings.extra.keep_numbers, settings.extra.verbose);
    fit.colour = &colour;
    if (!colour.load(settings.source_width, settings.source_height) ||
        (stream.streamed() && !stream.finish())) {
        say(stderr, "Error: unable to load image '" + settings.input_name + "'\n");
        return 0;
    }
    if (stream.streamed()) {
        if (fit.output_name.empty())
            fit.output_name = settings.input_name;
        return fit_image(fit, stream.shape(), &stream.scaled());
    }

    if (fit.frame_width == source.width && fit.frame_height == source.height) {
        if (fit.output_name.empty() || fit.output_name == settings.input_name) {
            free_image(source);
            say(stdout, "Not changed : " + settings.input_name + "\n");
            return 0;
        }
        colour.to_srgb(source, 0, 0, source.width, source.height);
        int saved = save_image(fit.output_name, source, fit.write);
        free_image(source);
        if (!saved) {
            say(stderr, "Error: unable to save image '" + fit.output_name + "'\n");
            return 0;
        }
        say(stdout, "Done " + fit.output_name + "\n");
        return 1;
    }

    if (fit.output_name.empty())
        fit.output_name = settings.input_name;
    return fit_image(fit, source);
}
