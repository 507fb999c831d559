// The real executable: messages byte for byte, their streams, exit codes and
// the files a run writes or leaves alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "formats/formats.h"
#include "test_support.h"

namespace {

const std::string BANNER_FIRST = "Quorvel Version 1.1a\n";
const std::string USAGE = "Use: 'Quorvel /?' for help\n";

const std::string HELP =
    "Usage :  Quorvel infilename [outfilename] [options]\n"
    "Options :  \n"
    "             /? : commandline help\n"
    "            /Xm : source horizontal size (RAW file only)\n"
    "            /Ym : source vertical size (RAW file only)\n"
    "            /Hr : destination horizontal size (default is 704)\n"
    "            /Vr : destination vertical size   (default is 576)\n"
    "            /Z  : Zoom image to fit just inside (dafualt is no)\n"
    "            /F  : zoom image to full with clip  (default is no)\n"
    "            /Rn : Back ground Red   (0-255, dafault is 0)\n"
    "            /Gn : Back ground Green (0-255, dafault is 0)\n"
    "            /Bn : Back ground Blue  (0-255, dafault is 0)\n"
    "            /Pname : Use back ground picture 'name' \n"
    "                  (picture 'name' will be clipped)\n"
    "            /Sn : Draw shadow on background (height n)\n";

// The banner is four lines, the last two indented by three spaces; what
// follows it is the run's own message.
std::string after_banner(const std::string &err)
{
    EXPECT_EQ(err.compare(0, BANNER_FIRST.size(), BANNER_FIRST), 0) << err;
    size_t pos = 0;
    for (int line = 0; line < 4; ++line) {
        size_t end = err.find('\n', pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "banner too short: " << err;
            return "";
        }
        if (line >= 2) {
            EXPECT_EQ(err.compare(pos, 3, "   "), 0) << "banner line " << line + 1;
        }
        pos = end + 1;
    }
    return err.substr(pos);
}

Bytes raw_rgb(int w, int h, unsigned seed = 1)
{
    ScopedImage img;
    make_pattern(*img, w, h, IMG_RGB, seed);
    return raw_file(w, h, {plane_bytes(*img, 0), plane_bytes(*img, 1), plane_bytes(*img, 2)});
}

TEST(Cli, NoArgumentsShowsUsageHint)
{
    RunResult r = run_quorvel({});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_banner(r.err), USAGE);
    EXPECT_EQ(r.out, "");
}

TEST(Cli, HelpAloneOrAfterInput)
{
    for (auto args : std::vector<std::vector<std::string>>{{"/?"}, {"in.bmp", "-?"}, {"/?", "/Q"}}) {
        RunResult r = run_quorvel(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.err), HELP);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, UnknownOptionIsReportedWhole)
{
    struct Case { std::vector<std::string> args; std::string message; } cases[] = {
        {{"/Q", "/?"}, "Unknown option :/Q\n"},
        {{"in.bmp", "/"}, "Unknown option :/\n"},
        {{"-"}, "Unknown option :-\n"},
        {{"in", "-kitten=5"}, "Unknown option :-kitten=5\n"},
        {{"/Wide"}, "Unknown option :/Wide\n"},
        // A name that begins with a slash and holds no further one is an
        // option too; so is a -- option nobody knows, or a bad value.
        {{"/in.raw"}, "Unknown option :/in.raw\n"},
        {{"in", "--kitten"}, "Unknown option :--kitten\n"},
        {{"in", "--quiet=yes"}, "Unknown option :--quiet=yes\n"},
        {{"in", "--quality"}, "Unknown option :--quality\n"},
        {{"in", "---"}, "Unknown option :---\n"},
    };
    for (const Case &c : cases) {
        RunResult r = run_quorvel(c.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.err), c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, ChecksInTheirOrder)
{
    struct Case { std::vector<std::string> args; std::string message; } cases[] = {
        {{"/H-5"}, USAGE},
        {{"/home"}, USAGE}, // option /H without a number, so no input at all
        {{"in.raw", "/H0"}, "Error: destination size is invalid.\n"},
        {{"in.raw", "/V-1", "/R300"}, "Error: destination size is invalid.\n"},
        {{"in.raw", "/H-5"}, "Error: destination size is invalid.\n"},
        {{"in.raw", "/R256"}, "Error: invalid back ground color.\n"},
        {{"in.raw", "/G-1", "/F"}, "Error: invalid back ground color.\n"},
        {{"in.raw", "/B99999999999"}, "Error: invalid back ground color.\n"},
        {{"in.raw", "/H", "/Habc", "/R255"}, "Error: unable to load image 'in.raw'\n"},
        {{"nosuch.bmp"}, "Error: unable to load image 'nosuch.bmp'\n"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        RunResult r = run_quorvel(c.args, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.err), c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, FrameSizedInputWithoutOutputIsNotChanged)
{
    TempDir dir;
    Bytes data = raw_rgb(40, 30);
    write_file(dir.file("in.raw"), data);
    for (auto args : std::vector<std::vector<std::string>>{
             {"in.raw", "/H40", "/V30"}, {"in.raw", "in.raw", "/H40", "/V30", "/S5"}}) {
        RunResult r = run_quorvel(args, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.err), "");
        // The RAW reader shows "Busy" while it reads and "Idle" when done.
        EXPECT_EQ(r.out, "Busy \b\b\b\b\bIdle \b\b\b\b\bNot changed : in.raw\n");
        EXPECT_EQ(read_file(dir.file("in.raw")), data);
    }
}

TEST(Cli, FrameSizedInputIsWrittenUnchanged)
{
    TempDir dir;
    Bytes data = raw_rgb(40, 30);
    write_file(dir.file("in.raw"), data);
    // Options that would draw have no effect: the picture is written as loaded.
    RunResult r = run_quorvel({"in.raw", "/H40", "/V30", "out.dat", "/S5", "/R9", "/Pin.raw", "/Z"},
                              dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(after_banner(r.err), "");
    EXPECT_EQ(r.out, "Busy \b\b\b\b\bIdle \b\b\b\b\bDone out.dat\n");
    EXPECT_EQ(read_file(dir.file("out.dat")), data);
    // The names are compared byte for byte: another case is another output.
    r = run_quorvel({"in.raw", "IN.raw", "/H40", "/V30"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Busy \b\b\b\b\bIdle \b\b\b\b\bDone IN.raw\n");
    EXPECT_EQ(read_file(dir.file("IN.raw")), data);
}

// A third bare argument would have made the second one forgotten and the
// third the output: the run stops instead, reading and writing nothing.
TEST(Cli, ThirdBareArgumentIsRefused)
{
    TempDir dir;
    Bytes data = raw_rgb(40, 30);
    write_file(dir.file("in.raw"), data);
    RunResult r = run_quorvel({"in.raw", "second.raw", "third.raw", "/H40", "/V30"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_banner(r.err), "Error: too many names: 'third.raw' after the output name 'second.raw'\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("third.raw")));
    EXPECT_FALSE(file_exists(dir.file("second.raw")));
}

TEST(Cli, RawNeedsGivenSizeWithoutSizeRecord)
{
    TempDir dir;
    Bytes grey(40 * 30);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t(i * 7);
    write_file(dir.file("plain.gry"), grey);
    RunResult r = run_quorvel({"plain.gry", "out.raw", "/X40", "/Y30", "/H40", "/V30"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    Bytes expected = grey;
    expected.insert(expected.end(), {40, 0, 30, 0});
    EXPECT_EQ(read_file(dir.file("out.raw")), expected);
}

TEST(Cli, HugeFrameCannotBeAllocated)
{
    TempDir dir;
    write_file(dir.file("in.raw"), raw_rgb(10, 10));
    RunResult r = run_quorvel({"in.raw", "out.raw", "/H99999999999", "/V99999"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_banner(r.err), "Error: failed to alloc destination buffer\n");
    EXPECT_FALSE(file_exists(dir.file("out.raw")));
}

TEST(Cli, LongNamesAreUsedWhole)
{
    TempDir dir;
    // Paths far longer than 259 characters, through a deep folder.
    std::string sub = std::string(200, 'd');
    ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0755), 0);
    std::string in = sub + "/" + std::string(200, 'i') + ".raw";
    std::string out = sub + "/" + std::string(200, 'o') + ".raw";
    write_file(dir.file(in), raw_rgb(40, 30));
    RunResult r = run_quorvel({in, out, "/H40", "/V30"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(file_exists(dir.file(out)));
    EXPECT_NE(r.out.find("Done " + out + "\n"), std::string::npos);
}

// A save that fails must leave what was there before: the input when it is
// overwritten in place, or an existing output.
TEST(Cli, FailedSaveLeavesExistingFilesIntact)
{
    TempDir dir;
    Bytes small = raw_rgb(60, 50, 3);
    write_file(dir.file("in.raw"), small);
    // The output frame (704 x 576 x 3 bytes) is far above the file-size
    // limit, the input (9 KiB) below it; SIGXFSZ is ignored, so the write
    // fails with EFBIG instead of killing the process.
    std::string cmd = "cd " + shell_quote(dir.path()) + " && ulimit -f 200 && trap '' XFSZ && " +
                      shell_quote(QUORVEL_EXE) + " in.raw";
    RunResult r = run_shell(cmd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Error: unable to save image 'in.raw'\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Done"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("in.raw")), small);

    write_file(dir.file("out.raw"), Bytes(100, 5));
    r = run_shell(cmd + " out.raw");
    EXPECT_NE(r.err.find("Error: unable to save image 'out.raw'\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("out.raw")), Bytes(100, 5));
    RunResult ls = run_shell("ls -A " + shell_quote(dir.path()));
    EXPECT_EQ(ls.out, "in.raw\nout.raw\n"); // no temporary file left behind
}

// The unchanged save of a frame-sized picture, into another folder than the
// input's: done, or failed with the output left as it was. The file-size
// limit is not trapped here, so the program itself must keep SIGXFSZ from
// ending it before it reports the failure.
TEST(Cli, UnchangedSaveIntoAnotherFolder)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    Bytes data = raw_rgb(40, 30, 5);
    write_file(dir.file("a/in.raw"), data);
    write_file(dir.file("b/out.raw"), Bytes(100, 5));
    const std::string progress = "Busy \b\b\b\b\bIdle \b\b\b\b\b";

    std::string cmd = "cd " + shell_quote(dir.path()) + " && ulimit -f 1 && exec " +
                      shell_quote(QUORVEL_EXE) + " a/in.raw b/out.raw /H40 /V30";
    RunResult r = run_shell(cmd);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(after_banner(r.err), "Error: unable to save image 'b/out.raw'\n");
    EXPECT_EQ(r.out, progress);
    EXPECT_EQ(read_file(dir.file("b/out.raw")), Bytes(100, 5));
    EXPECT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && ls -A . a b").out,
              ".:\na\nb\n\na:\nin.raw\n\nb:\nout.raw\n");

    r = run_quorvel({"a/in.raw", "b/out.raw", "/H40", "/V30"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(after_banner(r.err), "");
    EXPECT_EQ(r.out, progress + "Done b/out.raw\n");
    EXPECT_EQ(read_file(dir.file("b/out.raw")), data);
    EXPECT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && ls -A . a b").out,
              ".:\na\nb\n\na:\nin.raw\n\nb:\nout.raw\n");
}

// With its standard output closed, the program's progress must not end up
// in the file it writes: the RAW writer shows progress for a palette picture.
TEST(Cli, ClosedStandardStreamsDoNotReachTheOutput)
{
    TempDir dir;
    ScopedImage pic;
    ASSERT_TRUE(alloc_image(*pic, 40, 30, IMG_PAL));
    Bytes planes[3] = {Bytes(1200), Bytes(1200), Bytes(1200)};
    for (int i = 0; i < 1200; ++i) {
        pic->plane0[i] = uint8_t(i % 7);
        for (int p = 0; p < 3; ++p)
            planes[p][size_t(i)] = uint8_t(30 * (i % 7) + p);
    }
    for (int e = 0; e < 7; ++e)
        for (int p = 0; p < 3; ++p)
            pic->palette[3 * e + p] = uint8_t(30 * e + p);
    pic->valid = YES;
    ASSERT_TRUE(save_image(dir.file("in.pcx"), *pic));
    const Bytes expected = raw_file(40, 30, {planes[0], planes[1], planes[2]});

    for (const char *closing : {">&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
        RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + shell_quote(QUORVEL_EXE) +
                                " in.pcx out.raw /H40 /V30 " + closing);
        EXPECT_EQ(r.exit_code, 1) << closing;
        EXPECT_EQ(read_file(dir.file("out.raw")), expected) << closing;
    }
}

TEST(Cli, ReadOnlyFolderLeavesInputIntact)
{
    // Root writes into read-only folders, so root runs the program as nobody.
    if (geteuid() == 0) {
        REQUIRE_TOOL("setpriv");
    }
    TempDir dir;
    Bytes small = raw_rgb(60, 50, 4);
    write_file(dir.file("in.raw"), small);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.file("in.raw").c_str(), 65534, 65534), 0);
    }
    // Neither the folder nor the file may be written (a writable file there
    // is written in place).
    ASSERT_EQ(chmod(dir.file("in.raw").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    RunResult r = geteuid() == 0
                      ? run_shell("cd " + shell_quote(dir.path()) +
                                  " && exec setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                  shell_quote(QUORVEL_EXE) + " in.raw")
                      : run_quorvel({"in.raw"}, dir.path());
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Error: unable to save image 'in.raw'\n"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("in.raw")), small);
}

} // namespace
