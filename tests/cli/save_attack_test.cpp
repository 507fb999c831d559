// The save through the real program, under attack and under stress: another
// user who may write the output's folder, links the kernel refuses to
// follow, signals at random moments, a reader that goes away, an output
// that is standard output itself, long names, folders where no new file can
// be made, and sides the RAW size record cannot hold.
//
// QUORVEL_TEST_PROGRAM, when set, names the program these tests run instead
// of the one just built, so that they can be tried on an older build.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "formats/formats.h"
#include "test_support.h"

namespace {

const uid_t NOBODY = 65534;

std::string program()
{
    const char *other = getenv("QUORVEL_TEST_PROGRAM");
    return other && *other ? other : QUORVEL_EXE;
}

// What is known of a file: owner, group, mode and bytes.
struct FileState {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    Bytes bytes;
    bool operator==(const FileState &o) const
    {
        return uid == o.uid && gid == o.gid && mode == o.mode && bytes == o.bytes;
    }
};

FileState state_of(const std::string &path)
{
    FileState s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return s;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.mode = st.st_mode;
    s.bytes = read_file(path);
    return s;
}

// A large file's bytes, read at once (read_file goes byte by byte).
Bytes whole_file(const std::string &path)
{
    Bytes bytes;
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0)
        return bytes;
    if (fstat(fd, &st) == 0) {
        bytes.resize(size_t(st.st_size));
        size_t got = 0;
        ssize_t n;
        while (got < bytes.size() && (n = read(fd, bytes.data() + got, bytes.size() - got)) > 0)
            got += size_t(n);
        bytes.resize(got);
    }
    close(fd);
    return bytes;
}

// The shell words that run the program as nobody.
std::string as_nobody() { return "setpriv --reuid=65534 --regid=65534 --clear-groups "; }

void save_picture(const std::string &path, int width, int height, int type = IMG_RGB)
{
    ScopedImage img;
    make_pattern(*img, width, height, type);
    ASSERT_TRUE(save_image(path, *img)) << path;
}

// Starts the program in the folder with its standard streams on /dev/null
// and the ending signals at their default actions.
pid_t start_program(const std::vector<std::string> &args, const std::string &cwd)
{
    std::vector<std::string> argv{program()};
    argv.insert(argv.end(), args.begin(), args.end());
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            signal(sig, SIG_DFL);
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char *> c_args;
        for (const std::string &a : argv)
            c_args.push_back(const_cast<char *>(a.c_str()));
        c_args.push_back(nullptr);
        execv(c_args[0], c_args.data());
        _exit(127);
    }
    return pid;
}

// Waits for a child: its exit code, or 128 + the signal that ended it.
int wait_for(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---------------------------------------------------------------- the attack

// Another user who may write the output's folder watches it with inotify
// and, the moment a hidden file appears there, moves it away and puts a
// link to a file of the victim's in its place, as fast as a program can.
// The victim (root, fitting a picture of that user's in place) must never
// touch the link's target: its owner, mode and bytes stay, in every run.
TEST(SaveAttack, NewFileSwappedForALinkNeverReachesTheLinksTarget)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and a second user (nobody)";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string pics = dir.file("pics");
    const std::string secret = dir.file("secret.txt");
    ASSERT_EQ(mkdir(pics.c_str(), 0755), 0);
    ASSERT_EQ(chown(pics.c_str(), NOBODY, NOBODY), 0); // the other user's folder
    write_file(secret, Bytes{'r', 'o', 'o', 't', ' ', 'o', 'n', 'l', 'y'});
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const FileState secret_before = state_of(secret);
    const std::string photo = pics + "/photo.bmp";
    const std::string original = dir.file("photo.bmp");
    save_picture(original, 600, 400);
    const Bytes photo_bytes = read_file(original);

    // The watcher: a process of nobody's that reports each swap on a pipe.
    int swaps[2];
    int ready[2];
    ASSERT_EQ(pipe(swaps), 0);
    ASSERT_EQ(pipe(ready), 0);
    const std::string pics_slash = pics + "/";
    fflush(nullptr);
    pid_t watcher = fork();
    if (watcher == 0) {
        close(swaps[0]);
        close(ready[0]);
        // The watcher ends with the test program, however that ends (the
        // request is cleared by the change of user, so it comes after).
        if (!become_nobody() || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            _exit(9);
        int in = inotify_init();
        if (in < 0 || inotify_add_watch(in, pics.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            _exit(9);
        char planted[NAME_MAX + 1] = ""; // the watcher's own link, which it leaves alone
        if (write(ready[1], "r", 1) != 1)
            _exit(9);
        alignas(inotify_event) char buffer[8192];
        unsigned moved = 0;
        for (;;) {
            ssize_t n = read(in, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const inotify_event *e = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->len == 0 || strncmp(e->name, ".quorvel-", 9) != 0 ||
                    strcmp(e->name, planted) == 0)
                    continue;
                char from[4096], to[4096];
                snprintf(from, sizeof from, "%s%s", pics_slash.c_str(), e->name);
                snprintf(to, sizeof to, "%smoved-%u", pics_slash.c_str(), ++moved);
                snprintf(planted, sizeof planted, "%s", e->name);
                if (rename(from, to) == 0 && symlink(secret.c_str(), from) == 0 &&
                    write(swaps[1], "s", 1) != 1)
                    _exit(9);
            }
        }
    }
    struct Ender {
        pid_t pid;
        ~Ender()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } ender{watcher};
    close(swaps[1]);
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the watcher did not start";
    close(ready[0]);

    const int RUNS = 30;
    int saved = 0;
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Each run starts from the other user's photo alone in the folder.
        for (const std::string &name : folder_entries(pics))
            unlink((pics + "/" + name).c_str());
        write_file(photo, photo_bytes);
        ASSERT_EQ(chown(photo.c_str(), NOBODY, NOBODY), 0);

        RunResult r = run_shell("cd " + shell_quote(pics) + " && " + shell_quote(program()) +
                                " photo.bmp /H3000 /V2000 >/dev/null 2>&1");
        saved += r.exit_code == 1;
        ASSERT_EQ(state_of(secret), secret_before) << "the link's target was changed";
    }
    kill(watcher, SIGKILL);
    int swapped = 0;
    while (read(swaps[0], &byte, 1) == 1)
        ++swapped;
    close(swaps[0]);
    // For the record (--gtest_output=xml): how often the watcher struck.
    RecordProperty("saved", saved);
    RecordProperty("swaps", swapped);
}

// ---------------------------------------------------------------- link protection

// With fs.protected_symlinks on, the kernel refuses to follow a link in a
// sticky world-writable folder for anyone but the link's owner (or the
// folder's): a link that another user planted there leads nowhere, whatever
// it points to, while the user's own link there still works.
TEST(SaveAttack, LinksTheKernelRefusesToFollowAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and a second user (nobody)";
    const Bytes setting = read_file("/proc/sys/fs/protected_symlinks");
    if (setting.empty() || setting[0] != '1')
        GTEST_SKIP() << "fs.protected_symlinks is not 1 on this machine";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string notes = dir.file("notes.txt");
    write_file(notes, Bytes{'m', 'i', 'n', 'e'});
    ASSERT_EQ(chmod(notes.c_str(), 0600), 0);
    const FileState notes_before = state_of(notes);
    save_picture(dir.file("in.bmp"), 40, 30);

    // nobody plants a link to the file and one to a file not there yet.
    const std::string planted = shared + "/notes.bmp";
    const std::string dangling = shared + "/new.bmp";
    const std::string would_be = dir.file("created.txt");
    pid_t attacker = fork();
    if (attacker == 0)
        _exit(become_nobody() && symlink(notes.c_str(), planted.c_str()) == 0 &&
                      symlink(would_be.c_str(), dangling.c_str()) == 0
                  ? 0
                  : 9);
    ASSERT_EQ(wait_for(attacker), 0);
    // The kernel refuses a plain write through it.
    ASSERT_NE(run_shell("echo x > " + shell_quote(planted)).exit_code, 0);

    for (const std::string &link : {planted, dangling}) {
        SCOPED_TRACE(link);
        RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + shell_quote(program()) +
                                " in.bmp " + shell_quote(link) + " /H40 /V30");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.err.find("Error: unable to save image '" + link + "'\n"), std::string::npos);
        EXPECT_TRUE(is_link(link));
    }
    EXPECT_EQ(state_of(notes), notes_before);
    EXPECT_FALSE(file_exists(would_be));
    EXPECT_EQ(folder_entries(shared), (std::vector<std::string>{"new.bmp", "notes.bmp"}));

    // Root's own link in the same folder is followed, and its target replaced.
    const std::string own_target = dir.file("own.bmp");
    write_file(own_target, Bytes(10, 1));
    ASSERT_EQ(symlink(own_target.c_str(), (shared + "/own.bmp").c_str()), 0);
    RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + shell_quote(program()) +
                            " in.bmp shared/own.bmp /H40 /V30");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(own_target), read_file(dir.file("in.bmp")));
    EXPECT_TRUE(is_link(shared + "/own.bmp"));
}

// ---------------------------------------------------------------- signals

// Signals at random moments of a large save: the input is always intact, the
// output is either what it was or the whole new picture, and no other file
// is left in the folder (after SIGKILL too, where the file system makes
// unnamed files; elsewhere only a hidden unfinished one may stay).
TEST(SaveSignals, KilledAtRandomMomentsLeavesNoFileBehind)
{
    TempDir dir;
    save_picture(dir.file("in.bmp"), 4000, 3000);
    const Bytes input = whole_file(dir.file("in.bmp"));
    const Bytes old_output(100, 7);
    const std::vector<std::string> args{"in.bmp", "out.bmp", "/H4000", "/V3000"};
    const bool unnamed = unnamed_files_work_in(dir.path());

    // How long an undisturbed run takes, to spread the signals over it: the
    // quickest of three (a busy machine makes some runs far slower), of which
    // the signals take the first nine tenths.
    long span = 0;
    for (int round = 0; round < 3; ++round) {
        write_file(dir.file("out.bmp"), old_output);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(wait_for(start_program(args, dir.path())), 1);
        const long took = long(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
        span = round == 0 ? took : std::min(span, took);
        ASSERT_EQ(whole_file(dir.file("out.bmp")), input);
    }

    std::mt19937 random(12345);
    std::uniform_int_distribution<long> moment(0, span * 9 / 10);
    const int RUNS = 12;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        int killed = 0;
        for (int run = 0; run < RUNS; ++run) {
            SCOPED_TRACE(std::string(strsignal(sig)) + ", run " + std::to_string(run));
            write_file(dir.file("out.bmp"), old_output);
            pid_t pid = start_program(args, dir.path());
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            kill(pid, sig);
            const int end = wait_for(pid);
            ASSERT_TRUE(end == 1 || end == 128 + sig) << "ended with " << end;
            killed += end == 128 + sig;
            ASSERT_EQ(whole_file(dir.file("in.bmp")), input);
            const Bytes output = whole_file(dir.file("out.bmp"));
            ASSERT_TRUE(output == old_output || output == input) << "a damaged output";
            std::vector<std::string> left = folder_entries(dir.path());
            if (sig == SIGKILL && !unnamed) {
                left.erase(std::remove_if(left.begin(), left.end(),
                                          [](const std::string &n) { return n.rfind(".quorvel-", 0) == 0; }),
                           left.end());
            }
            ASSERT_EQ(left, (std::vector<std::string>{"in.bmp", "out.bmp"}));
        }
        // Most moments fall inside the run; a test whose every signal came
        // too late would test nothing.
        EXPECT_GT(killed, RUNS / 3) << strsignal(sig);
    }
}

// A reader of standard output that goes away after 20 bytes ends nothing:
// the picture is written and the exit code says so.
TEST(SaveSignals, ClosedStandardOutputEndsNothing)
{
    TempDir dir;
    save_picture(dir.file("in.bmp"), 4000, 3000);
    RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && { " + shell_quote(program()) +
                            " in.bmp out.bmp /H4000 /V3000 2>/dev/null; echo $? > status; } | "
                            "head -c 20 > /dev/null");
    EXPECT_EQ(whole_file(dir.file("status")), (Bytes{'1', '\n'})) << "141 is death by SIGPIPE";
    EXPECT_EQ(whole_file(dir.file("out.bmp")), whole_file(dir.file("in.bmp")));
}

// ---------------------------------------------------------------- odd outputs

// An output that is standard output itself (a link to /dev/stdout, or the
// file standard output is redirected to) gets the picture alone: no progress
// and no result line in it, whether standard output is a file or a pipe.
TEST(SaveOutputs, OutputThatIsStandardOutputGetsThePictureAlone)
{
    TempDir dir;
    save_picture(dir.file("in.bmp"), 300, 200);
    const std::string run = "cd " + shell_quote(dir.path()) + " && " + shell_quote(program()) +
                            " in.bmp ";
    ASSERT_EQ(run_shell(run + "plain.bmp /H400 /V300").exit_code, 1);
    const Bytes picture = read_file(dir.file("plain.bmp"));
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(symlink("/dev/stdout", dir.file("out.bmp").c_str()), 0);

    // The shell's exit code is that of its last command: the program's, or cat's.
    struct Case { const char *what, *command, *result; int exit_code; } cases[] = {
        {"standard output is a file", "out.bmp /H400 /V300 > file.bmp", "file.bmp", 1},
        {"standard output is the output itself", "same.bmp /H400 /V300 > same.bmp", "same.bmp", 1},
        {"standard output is a pipe", "out.bmp /H400 /V300 | cat > piped.bmp", "piped.bmp", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run_shell(run + c.command);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(read_file(dir.file(c.result)), picture);
    }
}

// Opens a file below a folder by walking the path one folder at a time, for
// paths longer than a single system call takes.
Bytes read_deep(const std::string &dir, const std::string &relative)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    size_t at = 0;
    for (size_t slash; fd >= 0 && (slash = relative.find('/', at)) != std::string::npos; at = slash + 1) {
        int next = openat(fd, relative.substr(at, slash - at).c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    Bytes bytes;
    int file = fd < 0 ? -1 : openat(fd, relative.substr(at).c_str(), O_RDONLY);
    if (fd >= 0)
        close(fd);
    if (file < 0)
        return bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = read(file, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    close(file);
    return bytes;
}

// An output whose name is just below the system's path length: a new one is
// written, and an existing one replaced.
TEST(SaveOutputs, NameNearThePathLengthLimit)
{
    TempDir dir;
    save_picture(dir.file("in.bmp"), 40, 30);
    // Folders of 200 characters, the last one shorter, so that the name,
    // whose last part is shorter than any hidden name, is PATH_MAX - 1 long.
    const std::string base = "o.bmp";
    const size_t folders = size_t(PATH_MAX) - 1 - base.size();
    std::string relative;
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    while (relative.size() < folders) {
        const std::string part(std::min<size_t>(200, folders - relative.size() - 1), 'd');
        ASSERT_EQ(mkdirat(fd, part.c_str(), 0755), 0);
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        relative += part + "/";
    }
    close(fd);
    relative += base;
    ASSERT_EQ(relative.size(), size_t(PATH_MAX) - 1);

    for (const char *when : {"new", "existing"}) {
        SCOPED_TRACE(when);
        RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + shell_quote(program()) +
                                " in.bmp " + relative + " /H40 /V30");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(read_deep(dir.path(), relative), read_file(dir.file("in.bmp")));
    }
}

// An existing file the user may write, in a folder where no new file can be
// made, is written in place as fopen would write it; a file the user may
// not write there is still refused.
TEST(SaveOutputs, FolderWithoutRoomForANewFileGetsTheFileWrittenInPlace)
{
    if (geteuid() == 0) {
        REQUIRE_TOOL("setpriv");
    }
    TempDir dir;
    save_picture(dir.file("in.bmp"), 40, 30);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::string out = locked + "/out.bmp";
    const std::string ro = locked + "/ro.bmp";
    write_file(out, Bytes(100, 7));
    write_file(ro, Bytes(100, 7));
    ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
    if (geteuid() == 0) {
        // Root may make files anywhere: nobody runs the program, and owns
        // the two files but not the folder.
        ASSERT_EQ(chown(out.c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(chown(ro.c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(chmod(dir.file("in.bmp").c_str(), 0644), 0);
    } else {
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    const std::string run = "cd " + shell_quote(dir.path()) + " && " +
                            (geteuid() == 0 ? as_nobody() : std::string()) +
                            shell_quote(program()) + " in.bmp ";

    RunResult r = run_shell(run + "locked/out.bmp /H40 /V30");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(read_file(out), read_file(dir.file("in.bmp")));
    struct stat after;
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";

    r = run_shell(run + "locked/ro.bmp /H40 /V30");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Error: unable to save image 'locked/ro.bmp'\n"), std::string::npos);
    EXPECT_EQ(read_file(ro), Bytes(100, 7));
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(folder_entries(locked), (std::vector<std::string>{"out.bmp", "ro.bmp"}));
}

// The RAW size record holds 16-bit sides: a frame with a longer side cannot
// be written, which is a failed save, not a corrupt file reported as done.
TEST(SaveOutputs, RawSidesAbove65535AreASaveError)
{
    TempDir dir;
    save_picture(dir.file("in.bmp"), 40, 30);
    struct Case { const char *frame; int exit_code; } cases[] = {
        {"/H65536 /V1", 0}, {"/H65537 /V100", 0}, {"/H1 /V65536", 0}, {"/H65535 /V1", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        RunResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + shell_quote(program()) +
                                " in.bmp o.raw " + c.frame);
        EXPECT_EQ(r.exit_code, c.exit_code);
        if (c.exit_code == 0) {
            EXPECT_NE(r.err.find("Error: unable to save image 'o.raw'\n"), std::string::npos);
            EXPECT_FALSE(file_exists(dir.file("o.raw")));
        } else {
            EXPECT_EQ(read_file(dir.file("o.raw")).size(), 3u * 65535 + 4);
        }
        unlink(dir.file("o.raw").c_str());
    }
}

} // namespace
