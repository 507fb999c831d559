// The command line against the real executable: the names a user types
// (absolute, after --, globbed, linked, with control characters), the
// extensions a picture is written under, and the --name options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "build_tiff.h"
#include "formats/formats.h"
#include "test_support.h"

namespace {

const std::string BANNER_FIRST = "Quorvel Version 1.1a\n";

// Standard error after the four lines of the banner.
std::string after_banner(const std::string &err)
{
    EXPECT_EQ(err.compare(0, BANNER_FIRST.size(), BANNER_FIRST), 0) << err;
    size_t pos = 0;
    for (int line = 0; line < 4 && pos != std::string::npos; ++line) {
        pos = err.find('\n', pos);
        if (pos != std::string::npos)
            ++pos;
    }
    return pos == std::string::npos ? "" : err.substr(pos);
}

// Standard output after the progress statuses: the result line.
std::string result_line(const std::string &out)
{
    const size_t statuses_end = out.rfind("\b\b\b\b\b");
    return statuses_end == std::string::npos ? out : out.substr(statuses_end + 5);
}

// A JPEG picture of the given size, written by the program's own writer.
void write_jpeg_picture(const std::string &path, int width, int height, unsigned seed = 1)
{
    ScopedImage img;
    make_pattern(*img, width, height, IMG_RGB, seed);
    ASSERT_TRUE(save_image(path, *img)) << path;
}

ino_t inode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool starts_as_jpeg(const Bytes &b)
{
    return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

// A folder under /var/tmp, whose name begins with the option letter V.
class VarTmpDir {
public:
    VarTmpDir()
    {
        std::string pattern = "/var/tmp/quorvel-test-XXXXXX";
        if (mkdtemp(&pattern[0]))
            path_ = pattern;
    }
    ~VarTmpDir()
    {
        if (!path_.empty())
            run_shell("rm -rf " + shell_quote(path_));
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// An absolute name is a name, for the input and the output alike, however
// its first letter reads as an option; /P keeps its background picture when
// what follows the letter is one.
TEST(CommandLine, AbsoluteNamesAreNames)
{
    TempDir dir;
    write_jpeg_picture(dir.file("a.jpg"), 100, 80);
    ASSERT_EQ(mkdir(dir.file("backs").c_str(), 0755), 0);
    write_jpeg_picture(dir.file("backs/blue.jpg"), 704, 576, 7);
    const Bytes input = read_file(dir.file("a.jpg"));
    VarTmpDir var;

    // /proc/self/cwd is the program's own working folder (dir): its letter
    // is P, what follows the letter is no file, and the folder exists.
    struct Case { std::vector<std::string> args; std::string written; };
    std::vector<Case> cases = {
        {{"a.jpg", dir.file("out/t.jpg"), "/Z"}, dir.file("out/t.jpg")},
        {{"/proc/self/cwd/a.jpg", "/proc/self/cwd/p.jpg", "/Z"}, dir.file("p.jpg")},
        {{"a.jpg", "back.jpg", "/Pbacks/blue.jpg"}, dir.file("back.jpg")},
        {{"a.jpg", "back2.jpg", "/P" + dir.file("backs/blue.jpg")}, dir.file("back2.jpg")},
    };
    // /var/tmp/...: the letter V, read as /V once, which left no output name
    // and overwrote the input.
    if (!var.path().empty())
        cases.push_back({{"a.jpg", var.path() + "/v.jpg", "/Z"}, var.path() + "/v.jpg"});
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    for (const Case &c : cases) {
        RunResult r = run_quorvel(c.args, dir.path());
        const std::string shown = c.args[1];
        EXPECT_EQ(r.exit_code, 1) << shown << r.err;
        EXPECT_EQ(after_banner(r.err), "") << shown;
        EXPECT_EQ(result_line(r.out), "Done " + shown + "\n") << shown;
        EXPECT_TRUE(starts_as_jpeg(read_file(c.written))) << shown;
        EXPECT_EQ(read_file(dir.file("a.jpg")), input) << shown;
    }
    // The background picture was drawn: the corner of the frame is not black.
    ScopedImage back;
    ASSERT_TRUE(load_image(dir.file("back2.jpg"), *back, 0, 0));
    EXPECT_NE(colour_at(*back, 0, 0), (Colour{0, 0, 0}));

    // One slash in the root folder is still an option (-- makes it a name).
    RunResult r = run_quorvel({"a.jpg", "/q.jpg"}, dir.path());
    EXPECT_EQ(after_banner(r.err), "Unknown option :/q.jpg\n");
    EXPECT_EQ(read_file(dir.file("a.jpg")), input);
}

// After --, every argument is a name, whatever it begins with.
TEST(CommandLine, DoubleDashEndsTheOptions)
{
    TempDir dir;
    write_jpeg_picture(dir.file("-in.jpg"), 100, 80);
    RunResult r = run_quorvel({"/Z", "--", "-in.jpg", "-Z.jpg"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(result_line(r.out), "Done -Z.jpg\n");
    ScopedImage out;
    ASSERT_TRUE(load_image(dir.file("-Z.jpg"), *out, 0, 0));
    EXPECT_EQ(out->width, 704);
    // /Z before -- zoomed the picture: it fills the frame's height.
    EXPECT_NE(colour_at(*out, 352, 2), (Colour{0, 0, 0}));

    // "--help" after -- is a name too, here a file that is not there.
    r = run_quorvel({"--", "--help"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after_banner(r.err), "Error: unable to load image '--help'\n");
}

// A shell glob or a value after a space ("/H 800") gives more names than one
// input and one output: nothing is read or written, and the extra names are
// named.
TEST(CommandLine, MoreThanOneOutputNameIsRefused)
{
    TempDir dir;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        write_jpeg_picture(dir.file(name), 100, 80, unsigned(name[0]));
    const Bytes c = read_file(dir.file("c.jpg"));
    struct Case { std::vector<std::string> args; std::string message; } cases[] = {
        {{"a.jpg", "b.jpg", "c.jpg", "/Z"}, "Error: too many names: 'c.jpg' after the output name 'b.jpg'\n"},
        {{"a.jpg", "out.jpg", "/Z", "/H", "800"}, "Error: too many names: '800' after the output name 'out.jpg'\n"},
        {{"", "a.jpg", "x.jpg", "y\n.jpg", "z.jpg"},
         "Error: too many names: 'y\\n.jpg' 'z.jpg' after the output name 'x.jpg'\n"},
    };
    for (const Case &k : cases) {
        RunResult r = run_quorvel(k.args, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(after_banner(r.err), k.message);
        EXPECT_EQ(r.out, ""); // not even the reader's progress: nothing was read
    }
    EXPECT_EQ(read_file(dir.file("c.jpg")), c);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    // Two names are one input and its output, as always.
    RunResult r = run_quorvel({"a.jpg", "out.jpg", "/Z"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
}

// An output name whose extension names a picture format is never written as
// RAW planes: the JPEG and BMP ones are written as JPEG and BMP, the others
// are refused with nothing written, until the program has a writer for them
// (then the file is of that format). Any other extension stays RAW.
TEST(CommandLine, OutputExtensionsChooseTheFormatOrAreRefused)
{
    TempDir dir;
    write_jpeg_picture(dir.file("a.jpg"), 100, 80);
    write_jpeg_picture(dir.file("fr.jpg"), 704, 576);
    // Through the fit (a.jpg) and the unchanged save of a frame-sized picture.
    for (const char *input : {"a.jpg", "fr.jpg"}) {
        for (const std::string ext : {"gif", "webp", "jxl", "ppm", "pgm", "pam", "heic", "avif", "cr2", "dng"}) {
            const std::string name = "o." + ext;
            RunResult r = run_quorvel({input, name}, dir.path());
            const bool saved = r.exit_code == 1 && looks_like_format(read_file(dir.file(name)), ext);
            if (saved) {
                EXPECT_EQ(result_line(r.out), "Done " + name + "\n");
                unlink(dir.file(name).c_str());
                continue;
            }
            EXPECT_EQ(r.exit_code, 0) << name;
            EXPECT_EQ(after_banner(r.err), "Error: unable to save image '" + name + "'\n");
            EXPECT_EQ(r.out.find("Done"), std::string::npos) << name;
            EXPECT_FALSE(file_exists(dir.file(name))) << name;
        }
        struct Case { const char *name; Bytes magic; } written[] = {
            {"o.jfif", {0xFF, 0xD8, 0xFF}}, {"o.JPE", {0xFF, 0xD8, 0xFF}}, {"o.dib", {'B', 'M'}},
        };
        for (const Case &c : written) {
            RunResult r = run_quorvel({input, c.name}, dir.path());
            EXPECT_EQ(r.exit_code, 1) << c.name;
            Bytes file = read_file(dir.file(c.name));
            ASSERT_GE(file.size(), c.magic.size()) << c.name;
            EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), file.begin())) << c.name;
        }
    }
    // And they are read as what they are.
    for (const char *name : {"o.jfif", "o.JPE", "o.dib"}) {
        RunResult r = run_quorvel({name, "back.png"}, dir.path());
        EXPECT_EQ(r.exit_code, 1) << name << r.err;
    }
    // A frame-sized picture under a name of no format is RAW, as always.
    for (const char *name : {"o.jpgx", "o.bmp.gz", "o.dat", "plain"}) {
        RunResult r = run_quorvel({"fr.jpg", name}, dir.path());
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_EQ(read_file(dir.file(name)).size(), 704u * 576 * 3 + 4) << name;
    }
}

// The input under another name (a path through ".", a hard link, a symbolic
// link, its absolute name) is the same file: a frame-sized picture is "Not
// changed", not re-encoded over itself.
TEST(CommandLine, TheSameFileUnderAnotherNameIsNotChanged)
{
    TempDir dir;
    write_jpeg_picture(dir.file("fr.jpg"), 704, 576);
    ASSERT_EQ(link(dir.file("fr.jpg").c_str(), dir.file("hard.jpg").c_str()), 0);
    ASSERT_EQ(symlink("fr.jpg", dir.file("soft.jpg").c_str()), 0);
    const Bytes before = read_file(dir.file("fr.jpg"));
    const ino_t inode = inode_of(dir.file("fr.jpg"));
    for (const std::string &other : {std::string("./fr.jpg"), std::string("hard.jpg"), std::string("soft.jpg"),
                                     dir.file("fr.jpg")}) {
        RunResult r = run_quorvel({"fr.jpg", other}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << other;
        EXPECT_EQ(result_line(r.out), "Not changed : fr.jpg\n") << other;
        EXPECT_EQ(read_file(dir.file("fr.jpg")), before) << other;
        EXPECT_EQ(inode_of(dir.file("fr.jpg")), inode) << other;
        EXPECT_TRUE(is_link(dir.file("soft.jpg"))) << other;
    }
    // A copy is another file, written as before.
    RunResult r = run_quorvel({"fr.jpg", "copy.jpg"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(result_line(r.out), "Done copy.jpg\n");
}

// A name with a line end cannot forge a line of the output, on either stream.
TEST(CommandLine, ControlCharactersInNamesAreEscaped)
{
    TempDir dir;
    const std::string forged = "x.jpg\nDone fake.jpg";
    write_jpeg_picture(dir.file(forged), 100, 80);
    RunResult r = run_quorvel({forged}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(result_line(r.out), "Done x.jpg\\nDone fake.jpg\n");
    EXPECT_EQ(r.out.find("\nDone fake.jpg"), std::string::npos);

    struct Case { std::vector<std::string> args; std::string message; } cases[] = {
        {{"no\tsuch\033[2J.jpg"}, "Error: unable to load image 'no\\tsuch\\033[2J.jpg'\n"},
        {{"x.jpg\nDone fake.jpg", "o\r.heic"}, "Error: unable to save image 'o\\r.heic'\n"},
        {{"a.jpg", "/Q\nDone a.jpg"}, "Unknown option :/Q\\nDone a.jpg\n"},
    };
    for (const Case &c : cases) {
        r = run_quorvel(c.args, dir.path());
        EXPECT_EQ(after_banner(r.err), c.message);
        EXPECT_EQ(r.out.find("Done"), std::string::npos);
    }
}

TEST(CommandLine, HelpAndVersionOnStandardOutput)
{
    RunResult r = run_quorvel({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    for (const char *option : {"/?", "/Xm", "/Ym", "/Hr", "/Vr", "/Z", "/F", "/Rn", "/Gn", "/Bn", "/Pname",
                               "/Sn", "--help", "--version", "--quiet", "--verbose", "--quality=N",
                               "--unix-exit", "  -- "})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // The reading stops there, as at /?.
    EXPECT_EQ(run_quorvel({"--help", "/Q"}).out, r.out);

    r = run_quorvel({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Quorvel 1.1a\n");
}

// --quiet: no banner, no progress; the result line and the errors stay.
TEST(CommandLine, QuietLeavesResultsAndErrors)
{
    TempDir dir;
    write_jpeg_picture(dir.file("a.jpg"), 100, 80);
    write_jpeg_picture(dir.file("fr.jpg"), 704, 576);
    struct Case { std::vector<std::string> args; int exit_code; std::string out, err; } cases[] = {
        {{"--quiet", "a.jpg", "o.jpg", "/Z"}, 1, "Done o.jpg\n", ""},
        {{"fr.jpg", "--quiet"}, 0, "Not changed : fr.jpg\n", ""},
        {{"--quiet", "nosuch.jpg"}, 0, "", "Error: unable to load image 'nosuch.jpg'\n"},
        {{"--quiet", "a.jpg", "o.heic"}, 0, "", "Error: unable to save image 'o.heic'\n"},
        {{"--quiet", "a.jpg", "/Q"}, 0, "", "Unknown option :/Q\n"},
        {{"--quiet"}, 0, "", "Use: 'Quorvel /?' for help\n"},
    };
    for (const Case &c : cases) {
        RunResult r = run_quorvel(c.args, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

// A TIFF of one 24-bit floating-point grey sample, uncompressed: a depth
// no floating-point reader takes.
Bytes float_tiff()
{
    TiffMaker m(true);
    m.directory({m.long_tag(256, 1), m.long_tag(257, 1), m.short_tag(258, 24), m.short_tag(259, 1),
                 m.short_tag(262, 1), m.long_tag(273, 8 + 2 + 10 * 12 + 4), m.short_tag(277, 1),
                 m.long_tag(278, 1), m.long_tag(279, 4), m.short_tag(339, 3)});
    m.append(m.longs({0x3f000000})); // 0.5
    return m.bytes();
}

// --verbose: each error says why on its own line, and what is left out
// without a word in a plain run is a warning.
TEST(CommandLine, VerboseSaysWhy)
{
    TempDir dir;
    write_jpeg_picture(dir.file("a.jpg"), 100, 80);
    write_file(dir.file("junk.jpg"), Bytes(100, 'j'));
    write_file(dir.file("float.tif"), float_tiff());
    ASSERT_EQ(mkdir(dir.file("folder.jpg").c_str(), 0755), 0);
    const Bytes jpeg = read_file(dir.file("a.jpg"));
    write_file(dir.file("cut.jpg"), Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)));

    struct Case { std::vector<std::string> args; std::string err; } cases[] = {
        {{"nosuch.jpg"}, "Error: unable to load image 'nosuch.jpg': No such file or directory\n"},
        {{"folder.jpg"}, "Error: unable to load image 'folder.jpg': Is a directory\n"},
        {{"junk.jpg"}, "Error: unable to load image 'junk.jpg': Not a JPEG file: starts with 0x6a 0x6a\n"},
        {{"float.tif"}, "Error: unable to load image 'float.tif': floating-point TIFF samples of 24 bits, "
                        "or of this photometric, are not read\n"},
        {{"a.jpg", "o.heic"}, "Error: unable to save image 'o.heic': HEIC files are not written\n"},
        {{"a.jpg", "o.cr2"}, "Error: unable to save image 'o.cr2': CR2 files are not written\n"},
        {{"a.jpg", "o.jpg", "/Pnone.jpg"},
         "Warning: 'none.jpg': background picture left out: No such file or directory\n"},
        {{"a.jpg", "o.jpg", "/S5"}, "Warning: 'o.jpg': the shadow shows only over a background picture (/P)\n"},
        {{"cut.jpg", "o.jpg"}, "Warning: 'cut.jpg': Premature end of JPEG file\n"},
        // Errors that say why already have nothing to add.
        {{"a.jpg", "/H0"}, "Error: destination size is invalid.\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--verbose");
        RunResult r = run_quorvel(args, dir.path());
        EXPECT_EQ(after_banner(r.err), c.err) << c.args[0];
        // A plain run prints the usual text alone, and no warnings.
        RunResult plain = run_quorvel(c.args, dir.path());
        EXPECT_EQ(after_banner(plain.err).find("Warning"), std::string::npos) << c.args[0];
        EXPECT_EQ(plain.exit_code, r.exit_code) << c.args[0];
    }
}

// The system's reason for a file that cannot be opened. Root reads any file,
// so root runs the program as nobody.
TEST(CommandLine, VerboseSaysPermissionDenied)
{
    if (geteuid() == 0) {
        REQUIRE_TOOL("setpriv");
    }
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    write_jpeg_picture(dir.file("locked.jpg"), 100, 80);
    ASSERT_EQ(chmod(dir.file("locked.jpg").c_str(), 0), 0);
    const std::string run = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + run + shell_quote(QUORVEL_EXE) +
                            " --verbose --quiet locked.jpg");
    EXPECT_EQ(r.err, "Error: unable to load image 'locked.jpg': Permission denied\n");
}

TEST(CommandLine, VerboseNamesTheDecodersReasonFor12BitJpeg)
{
    REQUIRE_TESTSUITES();
    const std::string twelve = testsuites_dir() + "/jpeg/monkey12.jpg";
    RunResult r = run_quorvel({"--verbose", twelve, "/tmp/never-written.jpg"});
    EXPECT_EQ(after_banner(r.err),
              "Error: unable to load image '" + twelve + "': Unsupported JPEG data precision 12\n");
}

// --quality=N reaches the JPEG writer, through the fit and the unchanged
// save; a value out of 1 to 100 is refused like an unknown option.
TEST(CommandLine, QualityIsWrittenIntoTheJpeg)
{
    REQUIRE_TOOL("identify");
    TempDir dir;
    write_jpeg_picture(dir.file("a.jpg"), 100, 80);
    write_jpeg_picture(dir.file("fr.jpg"), 704, 576);
    struct Case { std::vector<std::string> args; std::string file, quality; } cases[] = {
        {{"a.jpg", "d.jpg"}, "d.jpg", "75"},
        {{"a.jpg", "q30.jpg", "--quality=30"}, "q30.jpg", "30"},
        {{"--quality=95", "fr.jpg", "q95.jfif"}, "q95.jfif", "95"},
        {{"a.jpg", "q1.jpg", "--quality=1"}, "q1.jpg", "1"},
        {{"a.jpg", "q100.jpg", "--quality=100"}, "q100.jpg", "100"},
    };
    for (const Case &c : cases) {
        RunResult r = run_quorvel(c.args, dir.path());
        ASSERT_EQ(r.exit_code, 1) << c.file << r.err;
        RunResult id = run_shell("identify -format %Q " + shell_quote(dir.file(c.file)));
        EXPECT_EQ(id.out, c.quality) << c.file;
    }
    for (const char *bad : {"--quality=0", "--quality=101", "--quality=abc", "--quality=", "--quality",
                            "--quality=50x", "--quality=-5"}) {
        RunResult r = run_quorvel({"a.jpg", "bad.jpg", bad}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << bad;
        EXPECT_EQ(after_banner(r.err), std::string("Unknown option :") + bad + "\n");
        EXPECT_FALSE(file_exists(dir.file("bad.jpg"))) << bad;
    }
}

// --unix-exit: 0 for success (written or not changed), 1 for a failure, 2
// for a command line that cannot be used; without it, 1 means written.
TEST(CommandLine, UnixExitCodes)
{
    TempDir dir;
    write_jpeg_picture(dir.file("a.jpg"), 100, 80);
    write_jpeg_picture(dir.file("fr.jpg"), 704, 576);
    struct Case { std::vector<std::string> args; int plain, unix_code; } cases[] = {
        {{"a.jpg", "o.jpg"}, 1, 0},
        {{"fr.jpg"}, 0, 0},
        {{"/?"}, 0, 0},
        {{"nosuch.jpg"}, 0, 1},
        {{"a.jpg", "o.heic"}, 0, 1},
        {{"a.jpg", "/Q"}, 0, 2},
        {{"a.jpg", "--kitten"}, 0, 2},
        {{"a.jpg", "--quality=0"}, 0, 2},
        {{"a.jpg", "b.jpg", "c.jpg"}, 0, 2},
        {{}, 0, 2},
        {{"a.jpg", "/H0"}, 0, 2},
        {{"a.jpg", "/R256"}, 0, 2},
    };
    for (const Case &c : cases) {
        const std::string shown = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(run_quorvel(c.args, dir.path()).exit_code, c.plain) << shown;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--unix-exit");
        EXPECT_EQ(run_quorvel(args, dir.path()).exit_code, c.unix_code) << shown;
    }
}

// What --unix-exit is for: xargs reports success only when every run
// succeeded (123 when one returned 1 to 125).
TEST(CommandLine, UnixExitThroughXargs)
{
    REQUIRE_TOOL("xargs");
    TempDir dir;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        write_jpeg_picture(dir.file(name), 100, 80, unsigned(name[0]));
    const std::string cd = "cd " + shell_quote(dir.path()) + " && printf '%s\\0' a.jpg b.jpg c.jpg | xargs -0 -I{} " +
                           shell_quote(QUORVEL_EXE);
    RunResult plain = run_shell(cd + " {} plain-{} /Z >/dev/null 2>&1");
    EXPECT_EQ(plain.exit_code, 123);
    RunResult unix_exit = run_shell(cd + " --unix-exit --quiet {} framed-{} /Z");
    EXPECT_EQ(unix_exit.exit_code, 0) << unix_exit.err;
    EXPECT_EQ(unix_exit.out, "Done framed-a.jpg\nDone framed-b.jpg\nDone framed-c.jpg\n");
    // The framed pictures have the frame's size: "Not changed" is a success.
    RunResult again = run_shell(cd + " --unix-exit --quiet framed-{}");
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Not changed : framed-a.jpg\nNot changed : framed-b.jpg\nNot changed : framed-c.jpg\n");
    // A failure still shows.
    RunResult failed = run_shell("cd " + shell_quote(dir.path()) + " && printf '%s\\0' a.jpg gone.jpg | xargs -0 -n1 " +
                                 shell_quote(QUORVEL_EXE) + " --unix-exit --quiet /Z 2>/dev/null");
    EXPECT_EQ(failed.exit_code, 123);
}

} // namespace
