// The streaming path against the planar one for GIF and netpbm files, end
// to end, as tests/cli/stream_test.cpp does for the other formats: the same
// command with QUORVEL_PIPELINE choosing the planar path, the streaming path
// on one thread and on two, must give the same exit code, output and file.
// The inputs: raw and plain PPM and PGM, 16-bit and odd maxvals, PBM, PAM
// with alpha (loaded whole), GIF opaque, interlaced (loaded whole),
// transparent (loaded whole), a frame inside a larger screen, and short
// files of each.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace {

const char *const IM = "/usr/bin/convert";

class StreamTestGifPnm : public testing::Test {
protected:
    TempDir dir;

    struct Outcome {
        RunResult run;
        Bytes file;
        bool saved = false;
    };

    Outcome run_on(const char *pipeline, const std::vector<std::string> &args, const std::string &output)
    {
        const std::string path = dir.file(output);
        remove(path.c_str());
        setenv("QUORVEL_PIPELINE", pipeline, 1);
        Outcome o;
        o.run = run_quorvel(args, dir.path());
        unsetenv("QUORVEL_PIPELINE");
        o.saved = file_exists(path);
        if (o.saved)
            o.file = read_file(path);
        remove(path.c_str());
        return o;
    }

    int same_everywhere(const std::string &input, const std::string &output, std::vector<std::string> options)
    {
        std::vector<std::string> args{input, output};
        args.insert(args.end(), options.begin(), options.end());
        const Outcome planar = run_on("planar", args, output);
        for (const char *pipeline : {"one-thread", "two-threads"}) {
            const Outcome o = run_on(pipeline, args, output);
            EXPECT_EQ(o.run.exit_code, planar.run.exit_code) << pipeline << " " << input;
            EXPECT_EQ(o.run.err, planar.run.err) << pipeline << " " << input;
            EXPECT_TRUE(o.run.out == planar.run.out) << pipeline << " " << input << ": standard output differs";
            EXPECT_TRUE(o.file == planar.file) << pipeline << " " << input << ": output file differs";
        }
        return planar.run.exit_code;
    }

    void make(const std::string &command)
    {
        RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + command);
        ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.err;
    }

    void cut(const std::string &from, const std::string &to, double part)
    {
        const Bytes whole = read_file(dir.file(from));
        write_file(dir.file(to), Bytes(whole.begin(), whole.begin() + long(double(whole.size()) * part)));
    }
};

TEST_F(StreamTestGifPnm, EveryKindGivesTheSameRunOnEveryPath)
{
    REQUIRE_TOOL(IM);
    REQUIRE_TOOL("pamdepth");
    const std::string im = IM;
    make(im + " -seed 7 -size 901x655 plasma:fractal -depth 8 photo.ppm");
    make(im + " photo.ppm -colorspace Gray -depth 8 grey.pgm");
    make("pnmtoplainpnm photo.ppm > plain.ppm && pamdepth 65535 photo.ppm > deep.ppm && "
         "pamdepth 1000 grey.pgm > odd.pgm && pgmtopbm -threshold grey.pgm > bits.pbm && "
         "pnmtoplainpnm grey.pgm > plain.pgm");
    make(im + " photo.ppm -alpha set -channel A -fx 'i/w' +channel alpha.pam");
    make(im + " photo.ppm -colors 200 opaque.gif");
    make(im + " photo.ppm -colors 200 -interlace GIF interlaced.gif");
    make(im + " photo.ppm -colors 100 -transparent-color black -fuzz 20% -transparent black transparent.gif");
    make(im + " -size 300x200 gradient:red-blue -colors 64 -repage 1000x700+301+207 framed.gif");
    make(im + " -size 3x1000 gradient: -colors 16 tall.gif");
    for (const char *name : {"photo.ppm", "plain.ppm", "grey.pgm", "odd.pgm", "opaque.gif", "interlaced.gif"})
        cut(name, std::string("short-") + name, 0.6);
    const char *files[] = {"photo.ppm",      "plain.ppm",      "deep.ppm",        "grey.pgm",
                           "odd.pgm",        "bits.pbm",       "plain.pgm",       "alpha.pam",
                           "opaque.gif",     "interlaced.gif", "transparent.gif", "framed.gif",
                           "tall.gif",       "short-photo.ppm", "short-plain.ppm", "short-grey.pgm",
                           "short-odd.pgm",  "short-opaque.gif", "short-interlaced.gif"};
    for (const char *name : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(same_everywhere(name, "out.jpg", {"/Z"}), 1);
        EXPECT_EQ(same_everywhere(name, "out.ppm", {"/F", "/S5", "/R30"}), 1);
    }
    EXPECT_EQ(same_everywhere("photo.ppm", "out.gif", {"/Z", "/Pframed.gif"}), 1);
}

} // namespace
