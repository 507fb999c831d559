// The batch mode (--out-dir) of the real executable: outputs equal to single
// runs, failures, clashes, resuming, shares, lists, interrupts and the
// progress a person sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace {

// The search resumes one character after each hit, so overlapping matches count too. The batch
// tests use it to prove that a message came exactly so many times, where a plain find would miss a
// repeat.
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Trailing newlines are dropped first, so "a\nb\n\n" gives "b" and text of newlines alone gives an
// empty string. Only '\n' ends a line here: what a carriage return redraws stays part of the same
// line. Callers test the start of the summary with rfind(prefix, 0), which can match at position 0
// or not at all.
std::string last_line(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    const size_t nl = t.find_last_of('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Each test gets a new object and so an empty folder of its own, which lets the tests reuse names
// such as "out" and "a.jpg". The exit codes expected of a batch are 0 when nothing failed, 1 when
// some pictures failed and the others were written, and 2 when the whole batch was refused before
// any work.
class Batch : public testing::Test {
protected:
    // Runs with the test's folder as the current folder, so inputs, outputs and lists can be given
    // as relative names.
    RunResult run(const std::vector<std::string> &args) { return run_quorvel(args, dir.path()); }

    // A picture made by the program itself from a RAW of `planes` planes:
    // a frame of the picture's own size is the picture saved as it is.
    void make_picture(const std::string &name, int width, int height, int planes, unsigned seed)
    {
        ScopedImage img;
        make_pattern(*img, width, height, planes == 3 ? IMG_RGB : IMG_GRAY, seed);
        std::vector<Bytes> data;
        for (int p = 0; p < planes; ++p)
            data.push_back(plane_bytes(*img, p));
        // The suffix is added to the full name, so even "r.raw" has a separate source,
        // "r.raw.src.raw", and the program never reads and writes one file. A name with a folder,
        // such as "x/a.jpg", needs that folder to exist already.
        const std::string raw = name + ".src.raw";
        write_file(dir.file(raw), raw_file(width, height, data));
        const RunResult r = run({raw, name, "/H" + std::to_string(width), "/V" + std::to_string(height)});
        // Success is judged by the file, not by the exit code: a single run that writes its
        // picture returns 1, unlike a batch, which returns 0. A failed ASSERT leaves only this
        // helper, and the calling test goes on without the picture.
        ASSERT_TRUE(file_exists(dir.file(name))) << name << ": " << r.err;
        unlink(dir.file(raw).c_str());
    }

    // One input in every format the program reads, of various sizes and
    // types; one has the frame's own size.
    std::vector<std::string> make_inputs()
    {
        // The part of each name before the dot must stay unique. With --format=png all ten inputs
        // get the same extension, so a "p.jpg" beside "p.bmp" would make both lead to p.png and
        // the batch would be refused as a clash.
        make_picture("wide.jpg", 900, 500, 3, 1);
        make_picture("tall.png", 300, 820, 3, 2);
        make_picture("grey.png", 640, 480, 1, 3);
        make_picture("frame.jpg", 704, 576, 3, 4);
        make_picture("p.bmp", 500, 400, 3, 5);
        make_picture("g.bmp", 820, 300, 1, 6);
        make_picture("t.tga", 400, 500, 3, 7);
        make_picture("x.pcx", 351, 277, 3, 8);
        make_picture("s.tif", 1200, 900, 3, 9);
        make_picture("r.raw", 710, 580, 3, 10);
        // Made here for the /Pback.bmp cases but left out of the returned list, since it is a
        // background and not an input.
        make_picture("back.bmp", 704, 576, 3, 11);
        return {"wide.jpg", "tall.png", "grey.png", "frame.jpg", "p.bmp", "g.bmp",
                "t.tga",    "x.pcx",    "s.tif",    "r.raw"};
    }

    // Every output of a batch into `folder`, framed again by single runs,
    // must be the same bytes.
    void expect_single_runs_equal(const std::vector<std::string> &inputs, const std::string &folder,
                                  const std::vector<std::string> &options, const std::string &format)
    {
        // The result is ignored because a test may call this helper several times, and from the
        // second call on the folder is already there.
        mkdir(dir.file("single").c_str(), 0777);
        for (const std::string &in : inputs) {
            std::string name = in;
            // Mirrors what the batch does with --format: "wide.jpg" with format "png" becomes
            // "wide.png". The single run has no --format option and takes the output format from
            // that extension. An empty format keeps the input's name.
            if (!format.empty())
                name = name.substr(0, name.rfind('.')) + "." + format;
            std::vector<std::string> args{in, "single/" + name};
            args.insert(args.end(), options.begin(), options.end());
            const RunResult single = run(args);
            ASSERT_TRUE(file_exists(dir.file("single/" + name))) << in << ": " << single.err;
            const Bytes batch = read_file(dir.file(folder + "/" + name));
            // Without this check two empty files would pass as equal.
            EXPECT_FALSE(batch.empty()) << name;
            EXPECT_TRUE(batch == read_file(dir.file("single/" + name)))
                << name << " differs from the single run, options:" << testing::PrintToString(options);
            // Removed so that the next call, with other options but the same names, cannot take
            // this picture for its own when it checks that the single run wrote one.
            unlink(dir.file("single/" + name).c_str());
        }
    }

    TempDir dir;
};

TEST_F(Batch, OutputsEqualSingleRunsByteForByte)
{
    const std::vector<std::string> inputs = make_inputs();
    // The options go unchanged to the batch and to the single runs, so a case may hold only
    // options that both accept. The format is kept apart because only the batch takes it as an
    // option.
    const struct {
        std::vector<std::string> options;
        std::string format; // --format, or empty
    } cases[] = {
        {{}, ""},
        {{"/Z"}, ""},
        {{"/F"}, ""},
        {{"/Z", "/S6", "/Pback.bmp", "/R40"}, ""},
        {{"/F", "/S-5", "/G200", "/B9"}, ""},
        {{"/Z", "/H320", "/V240", "/S3"}, ""},
        {{"/Z", "/Pback.bmp"}, "png"},
        {{"/F"}, "jpg"},
        {{"/Z", "--quality=93"}, "jpg"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A new folder for each case, out0 to out8, so no case can pass on pictures left by an
        // earlier one.
        const std::string folder = "out" + std::to_string(n++);
        std::vector<std::string> args{"--out-dir=" + folder, "--jobs=4"};
        if (!c.format.empty())
            args.push_back("--format=" + c.format);
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(count_of(r.out, "Done " + folder + "/"), int(inputs.size())) << r.out;
        // The summary must begin with "10 written, 0 unchanged, 0 failed". Only the start is
        // compared, because the elapsed time that follows differs from run to run.
        EXPECT_EQ(last_line(r.out).rfind(std::to_string(inputs.size()) + " written, 0 unchanged, 0 failed", 0),
                  0u)
            << r.out;
        expect_single_runs_equal(inputs, folder, c.options, c.format);
    }
}

TEST_F(Batch, DamagedFileInTheMiddleFailsAloneAndTheBatchGoesOn)
{
    make_picture("a.jpg", 900, 600, 3, 1);
    make_picture("c.png", 800, 600, 3, 2);
    Bytes damaged = read_file(dir.file("a.jpg"));
    damaged.resize(40); // cut short in its header
    write_file(dir.file("b.jpg"), damaged);
    write_file(dir.file("d.jpg"), Bytes(100, 0x42)); // not a JPEG at all

    // The three bad inputs stand between two good ones, so c.png is written only if the batch goes
    // on after a failure. They fail in different ways: a header cut short, bytes that are no JPEG,
    // and a file that does not exist.
    const RunResult r = run({"--out-dir=out", "/Z", "a.jpg", "b.jpg", "d.jpg", "missing.bmp", "c.png"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("Done out/a.jpg\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Done out/c.png\n"), std::string::npos) << r.out;
    for (const char *bad : {"b.jpg", "d.jpg", "missing.bmp"})
        EXPECT_NE(r.err.find("Error: unable to load image '" + std::string(bad) + "'"), std::string::npos)
            << r.err;
    EXPECT_EQ(last_line(r.out).rfind("2 written, 0 unchanged, 3 failed", 0), 0u) << r.out;
    // The exact listing also shows that the failed inputs left neither an empty output nor an
    // unfinished file behind.
    EXPECT_EQ(folder_entries(dir.file("out")), (std::vector<std::string>{"a.jpg", "c.png"}));
    // The banner once, not once per picture.
    EXPECT_EQ(count_of(r.err, "Quorvel Version"), 1) << r.err;
    expect_single_runs_equal({"a.jpg", "c.png"}, "out", {"/Z"}, "");
}

TEST_F(Batch, NameClashIsRefusedBeforeAnythingIsWritten)
{
    mkdir(dir.file("x").c_str(), 0777);
    mkdir(dir.file("y").c_str(), 0777);
    make_picture("x/a.jpg", 800, 600, 3, 1);
    make_picture("y/a.jpg", 600, 800, 3, 2);
    make_picture("a.png", 600, 800, 3, 3);

    // Three ways to reach one output: the same file name in two folders, two names that differ
    // only in the extension that --format replaces, and two spellings of one path, where the
    // leading "./" does not tell the mirrored outputs apart.
    struct {
        std::vector<std::string> args;
        std::vector<std::string> named; // what the one error line names
    } clashes[] = {
        {{"x/a.jpg", "y/a.jpg"}, {"'x/a.jpg'", "'y/a.jpg'", "'out/a.jpg'"}},
        {{"a.png", "x/a.jpg", "--format=png"}, {"'a.png'", "'x/a.jpg'", "'out/a.png'"}},
        {{"--keep-folders", "x/a.jpg", "./x/a.jpg"}, {"'x/a.jpg'", "'./x/a.jpg'"}},
    };
    for (const auto &c : clashes) {
        std::vector<std::string> args{"--out-dir=out", "/Z", "a.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(count_of(r.err, "Error: "), 1) << r.err;
        for (const std::string &name : c.named)
            EXPECT_NE(r.err.find(name), std::string::npos) << name << " in " << r.err;
        EXPECT_EQ(r.out.find("Done"), std::string::npos) << r.out;
        // This holds in each round only because no earlier run of this test creates "out"; the
        // accepted --keep-folders run therefore has to come after the loop.
        EXPECT_FALSE(file_exists(dir.file("out"))) << "the batch wrote before refusing";
    }

    // --keep-folders mirrors each input's folder below the output folder.
    const RunResult kept = run({"--out-dir=out", "/Z", "--keep-folders", "x/a.jpg", "./y//a.jpg", "a.png"});
    EXPECT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_NE(kept.out.find("Done out/x/a.jpg\n"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("Done out/y/a.jpg\n"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("Done out/a.png\n"), std::string::npos) << kept.out;
    // The two sources differ in size and pattern, so equal outputs would mean that one picture had
    // been written in both places.
    EXPECT_TRUE(read_file(dir.file("out/x/a.jpg")) != read_file(dir.file("out/y/a.jpg")));

    // An absolute input keeps its whole path below the folder; one above
    // the current folder cannot be mirrored and is refused.
    const std::string absolute = dir.file("x/a.jpg") + "\n";
    write_file(dir.file("absolute.txt"), Bytes(absolute.begin(), absolute.end()));
    // The absolute name comes from a list because options such as /Z also begin with a slash, so
    // on the command line it could be taken for one.
    const RunResult abs_run = run({"--out-dir=abs", "/Z", "--keep-folders", "--files-from=absolute.txt"});
    EXPECT_EQ(abs_run.exit_code, 0) << abs_run.err;
    // The whole path is appended to the output folder: if the test's folder were /tmp/t, the
    // picture would be expected at /tmp/t/abs/tmp/t/x/a.jpg.
    EXPECT_TRUE(file_exists(dir.file("abs" + dir.file("x/a.jpg")))) << abs_run.out << abs_run.err;
    // Run from inside x, where ../a.png is a picture that exists, so the refusal comes from where
    // the path leads and not from a missing file.
    const RunResult above = run_quorvel({"--out-dir=up", "/Z", "--keep-folders", "../a.png"}, dir.file("x"));
    EXPECT_EQ(above.exit_code, 2) << above.err;
    EXPECT_NE(above.err.find("'../a.png'"), std::string::npos) << above.err;
    EXPECT_FALSE(file_exists(dir.file("x/up")));
}

TEST_F(Batch, InputThatIsItsOwnOutputIsRefused)
{
    make_picture("a.jpg", 800, 600, 3, 1);
    make_picture("b.jpg", 800, 600, 3, 2);
    const Bytes before = read_file(dir.file("a.jpg"));
    mkdir(dir.file("out").c_str(), 0777);
    // The link's target is resolved from the folder that holds the link, so out/b.jpg leads to
    // b.jpg one level up. The names differ, and only following the link shows that input and
    // output are one file.
    ASSERT_EQ(symlink("../b.jpg", dir.file("out/b.jpg").c_str()), 0);
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--out-dir=.", "/Z", "b.png", "a.jpg"},
             {"--out-dir=out", "/Z", "a.jpg", "b.jpg"}, // out/b.jpg leads to b.jpg
         }) {
        // In the first round b.png does not exist, yet the error is about a.jpg being its own
        // output: that check covers the whole list before any picture is loaded. In the second
        // round a.jpg alone would be fine, but it must not be written either.
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find("own output"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Done"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(read_file(dir.file("a.jpg")) == before);
    EXPECT_FALSE(file_exists(dir.file("out/a.jpg")));
}

TEST_F(Batch, SkipExistingRewritesNothingOnASecondRun)
{
    std::vector<std::string> inputs;
    for (int i = 0; i < 5; ++i) {
        inputs.push_back("p" + std::to_string(i) + ".jpg");
        make_picture(inputs.back(), 700 + 40 * i, 500, 3, unsigned(i));
        // Inputs from an hour ago, so every output is newer than its input.
        struct timeval past[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimes(dir.file(inputs.back()).c_str(), past);
    }
    std::vector<std::string> args{"--out-dir=out", "/Z", "--skip-existing"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult first = run(args);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(last_line(first.out).rfind("5 written, 0 unchanged, 0 failed", 0), 0u) << first.out;

    // The inode number and the modification time of each output after the first run. A replaced
    // output gets another inode, while one left alone keeps both values. The time is held in
    // nanoseconds, about 1.7e18 today, which fits in 64 signed bits (up to 9.2e18).
    std::map<std::string, std::pair<ino_t, int64_t>> seen;
    for (const std::string &in : inputs) {
        struct stat st;
        ASSERT_EQ(stat(dir.file("out/" + in).c_str(), &st), 0);
        seen[in] = {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    // One input changed since: only its output is framed again.
    utimes(dir.file("p2.jpg").c_str(), nullptr);
    // A minute ahead of the clock, so the input is newer than its output even if the whole test
    // runs within one tick of the file system's clock.
    struct timeval later[2] = {{time(nullptr) + 60, 0}, {time(nullptr) + 60, 0}};
    utimes(dir.file("p2.jpg").c_str(), later);
    RunResult second = run(args);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out.find("Done out/p0.jpg"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Done out/p2.jpg\n"), std::string::npos) << second.out;
    EXPECT_EQ(last_line(second.out).rfind("1 written, 4 unchanged, 0 failed", 0), 0u) << second.out;
    for (const std::string &in : inputs) {
        struct stat st;
        ASSERT_EQ(stat(dir.file("out/" + in).c_str(), &st), 0);
        const int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (in == "p2.jpg")
            EXPECT_NE(st.st_ino, seen[in].first) << "not written again";
        else
            EXPECT_TRUE(st.st_ino == seen[in].first && mtime == seen[in].second) << in << " rewritten";
    }
}

TEST_F(Batch, ThreeSharesTogetherGiveEachOutputExactlyOnce)
{
    std::vector<std::string> inputs;
    for (int i = 0; i < 11; ++i) {
        // 7 and 11 have no common factor, so the numbers run 0, 7, 3, 10, 6, 2, 9, 5, 1, 8, 4:
        // each once, and out of order. The shares must therefore come from sorting the names and
        // not from the order given.
        inputs.push_back("in" + std::to_string((i * 7) % 11) + ".png");
        make_picture(inputs.back(), 300 + 10 * i, 200, 3, unsigned(i));
    }
    // A multiset, so that an output written by two shares counts twice and the comparison fails; a
    // set would hide it.
    std::multiset<std::string> done;
    std::vector<size_t> share_sizes;
    for (int k = 1; k <= 3; ++k) {
        std::vector<std::string> args{"--out-dir=out", "/Z", "--shard=" + std::to_string(k) + "/3"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        size_t share = 0;
        for (size_t at = r.out.find("Done "); at != std::string::npos; at = r.out.find("Done ", at + 1)) {
            // Takes the text after "Done ", which is five characters long, up to the end of the
            // line.
            done.insert(r.out.substr(at + 5, r.out.find('\n', at) - at - 5));
            ++share;
        }
        share_sizes.push_back(share);
    }
    std::multiset<std::string> every;
    for (const std::string &in : inputs)
        every.insert("out/" + in);
    EXPECT_EQ(done, every);
    // Eleven names dealt out in turn: positions 0, 3, 6, 9, then 1, 4, 7, 10, then 2, 5, 8.
    EXPECT_EQ(share_sizes, (std::vector<size_t>{4, 4, 3}));
    // The first share is positions 0, 3, 6, 9 of the names sorted.
    std::vector<std::string> sorted = inputs;
    // Sorted as text, so in10.png comes between in1.png and in2.png. The first share is then in0,
    // in2, in5 and in8.
    std::sort(sorted.begin(), sorted.end());
    // The same eleven inputs in yet another order must give the same first share, since machines
    // that list the files differently still have to agree on who does what.
    const RunResult first = run({"--out-dir=again", "/Z", "--shard=1/3", inputs[4], inputs[0], inputs[9],
                                 inputs[2], inputs[7], inputs[1], inputs[10], inputs[3], inputs[8],
                                 inputs[5], inputs[6]});
    for (size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(first.out.find("Done again/" + sorted[i] + "\n") != std::string::npos, i % 3 == 0) << sorted[i];
}

TEST_F(Batch, GnuParallelSplitsOneBatchAcrossWorkers)
{
    REQUIRE_TOOL("parallel");
    for (int i = 0; i < 7; ++i)
        make_picture("photo" + std::to_string(i) + ".jpg", 500 + 30 * i, 400, 3, unsigned(i));
    // The README's recipe for several machines, with the local machine ":"
    // standing in for the hosts.
    const RunResult r = run_shell(
        "cd " + shell_quote(dir.path()) +
        " && ls photo*.jpg > list.txt && HOSTS=3/: && "
        "parallel --will-cite --sshlogin \"$HOSTS\" --workdir . " + shell_quote(QUORVEL_EXE) +
        " --out-dir=framed /Z --files-from=list.txt --shard={}/3 ::: 1 2 3; echo \"exit $?\"");
    EXPECT_NE(r.out.find("exit 0\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(count_of(r.out, "Done framed/"), 7) << r.out;
    std::vector<std::string> want;
    for (int i = 0; i < 7; ++i)
        want.push_back("photo" + std::to_string(i) + ".jpg");
    EXPECT_EQ(folder_entries(dir.file("framed")), want);
}

TEST_F(Batch, FilesFromTakesNulEndedNamesFromStandardInput)
{
    // Names no line-ended list can hold, and names a command line would
    // take for options.
    const std::vector<std::string> names = {"line\nend.jpg", "sp ace.png", "-dash.bmp", "plain.tga"};
    for (size_t i = 0; i < names.size(); ++i) {
        // Made under a harmless name and then renamed, because make_picture passes the name on the
        // command line, where "-dash.bmp" would be read as an option.
        const std::string made = "made" + names[i].substr(names[i].rfind('.'));
        make_picture(made, 400 + 20 * int(i), 300, 3, unsigned(i));
        ASSERT_EQ(rename(dir.file(made).c_str(), dir.file(names[i]).c_str()), 0);
    }
    std::string list;
    for (const std::string &n : names)
        list += n + '\0';
    write_file(dir.file("list"), Bytes(list.begin(), list.end()));

    const RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + shell_quote(QUORVEL_EXE) +
                                  " --out-dir=out /Z --files-from=- --null < list");
    EXPECT_EQ(last_line(r.out).rfind("4 written, 0 unchanged, 0 failed", 0), 0u) << r.out << r.err;
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(folder_entries(dir.file("out")), want);
    // Single runs take their names from the command line, so only names that are plain arguments
    // there are compared.
    expect_single_runs_equal({"sp ace.png", "plain.tga"}, "out", {"/Z"}, "");

    // A list of lines, from a file, together with a name on the command line.
    write_file(dir.file("lines"), Bytes{'s', 'p', ' ', 'a', 'c', 'e', '.', 'p', 'n', 'g', '\n'});
    const RunResult lines = run({"--out-dir=out2", "/Z", "--files-from=lines", "plain.tga"});
    EXPECT_EQ(lines.exit_code, 0) << lines.err;
    EXPECT_EQ(folder_entries(dir.file("out2")), (std::vector<std::string>{"plain.tga", "sp ace.png"}));

    // A list that cannot be read and a batch with no inputs at all are both refused with exit code
    // 2, and neither creates the output folder.
    const RunResult missing = run({"--out-dir=out3", "/Z", "--files-from=nothing.txt"});
    EXPECT_EQ(missing.exit_code, 2) << missing.err;
    EXPECT_NE(missing.err.find("Error: unable to read the list 'nothing.txt'"), std::string::npos) << missing.err;
    const RunResult none = run({"--out-dir=out3", "/Z"});
    EXPECT_EQ(none.exit_code, 2) << none.err;
    EXPECT_FALSE(file_exists(dir.file("out3")));
}

TEST_F(Batch, InterruptFinishesThePicturesUnderWayAndLeavesNoUnfinishedFile)
{
    // Sixty inputs at two jobs leave plenty not yet started when the signal comes. Only p0 and p1
    // are real pictures; the others are hard links to them, even numbers to p0 and odd ones to p1,
    // which keeps the setup short and the expected outputs down to two.
    std::vector<std::string> args{QUORVEL_EXE, "--out-dir=out", "/Z", "--jobs=2"};
    for (int i = 0; i < 60; ++i) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        if (i < 2)
            make_picture(name, 1600, 1200, 3, unsigned(i));
        else
            link(dir.file(i % 2 ? "p1.jpg" : "p0.jpg").c_str(), dir.file(name).c_str());
        args.push_back(name);
    }
    const std::string log = dir.file("log");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves with _exit when something fails, so that it does not run the test
        // program's exit handlers or flush its copied output buffers a second time.
        if (chdir(dir.path().c_str()) != 0)
            _exit(127);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        // An ignored signal stays ignored across exec, as when the tests were started in the
        // background by a shell; the default action is restored so that the program meets SIGINT
        // in a known state.
        signal(SIGINT, SIG_DFL);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Interrupted once the first picture is done.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text;
    // The log is polled until the first "Done ", which proves that the batch is under way. The
    // limit of 60 seconds keeps a program that hangs or ends early from blocking the test here for
    // good.
    while (text.find("Done ") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const Bytes b = read_file(log);
        text.assign(b.begin(), b.end());
    }
    // The child has not been waited for yet, so its process number cannot have been reused even if
    // it has already ended.
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Read again after the child's end, since the pictures then under way and the closing
    // "Interrupted: " line were logged after the last poll.
    const Bytes b = read_file(log);
    text.assign(b.begin(), b.end());
    // After finishing its work the program must die of SIGINT itself instead of returning a code,
    // so that a calling shell or script can see that it was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status) << "\n" << text;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_NE(last_line(text).find("Interrupted: "), std::string::npos) << text;
    EXPECT_NE(last_line(text).find(" not started"), std::string::npos) << text;

    // Whatever is in the folder is complete: one of the two pictures framed.
    const std::vector<std::string> written = folder_entries(dir.file("out"));
    EXPECT_LT(written.size(), 60u) << "nothing was stopped";
    // Each file has its "Done " line and each line its file, so no picture was written without
    // being reported or reported without being written.
    EXPECT_EQ(int(written.size()), count_of(text, "Done ")) << text;
    run({"p0.jpg", "p0-single.jpg", "/Z"});
    run({"p1.jpg", "p1-single.jpg", "/Z"});
    const Bytes even = read_file(dir.file("p0-single.jpg")), odd = read_file(dir.file("p1-single.jpg"));
    for (const std::string &name : written) {
        EXPECT_EQ(name[0], 'p') << "an unfinished file: " << name;
        // "p17.jpg" gives 17, which is odd, so it must equal the single run of p1.
        const int i = atoi(name.c_str() + 1);
        EXPECT_TRUE(read_file(dir.file("out/" + name)) == (i % 2 ? odd : even)) << name;
    }
}

TEST_F(Batch, ProgressIsOneCountingLineOnATerminalAndOneLinePerPictureElsewhere)
{
    REQUIRE_TOOL("script");
    make_picture("a.jpg", 900, 600, 3, 1);
    make_picture("b.png", 800, 600, 3, 2);
    write_file(dir.file("c.jpg"), Bytes(50, 7));
    // The command ends in "--out-dir=", and each of the three runs adds a folder of its own, so
    // their outputs stay apart.
    const std::string command = shell_quote(QUORVEL_EXE) + " /Z a.jpg b.png c.jpg --out-dir=";

    // Through a pseudo-terminal: the counting line redrawn in place, the
    // failure above it, no per-picture Done lines, the summary.
    const RunResult tty = run_shell("cd " + shell_quote(dir.path()) + " && script -qec " +
                                    shell_quote(command + "out") + " /dev/null");
    const std::string &screen = tty.out;
    EXPECT_NE(screen.find("\r0 done, 0 failed, 3 left"), std::string::npos) << screen;
    EXPECT_NE(screen.find("pictures/s"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Error: unable to load image 'c.jpg'"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Done out/"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\b'), std::string::npos) << "readers' progress shown";
    EXPECT_NE(screen.find("2 written, 0 unchanged, 1 failed"), std::string::npos) << screen;

    // To a pipe: one line per picture, the banner once, no progress.
    const RunResult piped = run_shell("cd " + shell_quote(dir.path()) + " && " + command + "piped 2>&1 | cat");
    EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find('\b'), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find('%'), std::string::npos) << piped.out;
    EXPECT_EQ(count_of(piped.out, "Quorvel Version"), 1) << piped.out;
    // The two counts are added because either picture may finish first, and their order in the
    // output is not fixed.
    EXPECT_EQ(count_of(piped.out, "Done piped/a.jpg\n") + count_of(piped.out, "Done piped/b.png\n"), 2)
        << piped.out;
    EXPECT_EQ(count_of(piped.out, "Error: unable to load image 'c.jpg'\n"), 1) << piped.out;
    EXPECT_EQ(last_line(piped.out).rfind("2 written, 0 unchanged, 1 failed in ", 0), 0u) << piped.out;

    // --quiet: the failure and the summary, nothing per picture written.
    const RunResult quiet = run_shell("cd " + shell_quote(dir.path()) + " && " + command + "quiet --quiet 2>&1");
    EXPECT_EQ(quiet.out.find("Done"), std::string::npos) << quiet.out;
    EXPECT_EQ(count_of(quiet.out, "Error: unable to load image 'c.jpg'\n"), 1) << quiet.out;
    EXPECT_EQ(last_line(quiet.out).rfind("2 written, 0 unchanged, 1 failed in ", 0), 0u) << quiet.out;
    EXPECT_EQ(folder_entries(dir.file("quiet")), (std::vector<std::string>{"a.jpg", "b.png"}));
}

} // namespace
