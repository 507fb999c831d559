// The save through the real program, under attack and under stress: another
// user who may write the output's folder, links the kernel refuses to
// follow, links and FIFOs another user planted, signals at random moments,
// a reader that goes away, an output that is standard output itself or a
// FIFO, a default ACL, long names, folders where no new file can be made,
// sides the RAW size record cannot hold, the hidden-name path (forced by a
// preloaded library) under a swap and under every ending signal, and the
// libraries the program loads.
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
#include <functional>
#include <random>
#include <sstream>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// Starts the program in the folder with its standard streams on /dev/null,
// every signal at its default action and unblocked, no core dumps, and the
// environment variables `env` ("NAME=value") added.
pid_t start_program(const std::vector<std::string> &args, const std::string &cwd,
                    const std::vector<std::string> &env = {})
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
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit no_core {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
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

// ---------------------------------------------------------------- planted links, FIFOs

// The shell words that run the program in a folder.
std::string run_in(const std::string &dir) { return "cd " + shell_quote(dir) + " && " + shell_quote(program()) + " "; }

// Another user plants a symbolic link, a FIFO or a dangling link at the
// output's name in a folder they may write (a world-writable one, a sticky
// one, their own), aimed at root's set-user-ID program. Root's save refuses
// every one of them, whatever fs.protected_symlinks says, and the program
// keeps its bytes, owner and mode. Root's own link there is followed, and so
// is a link of another user's in a folder nobody but root may write (only
// root could have put it there). A replacement never gets the set-ID bits.
TEST(SaveAttack, PlantedLinksAndFifosOfAnotherUserAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and a second user (nobody)";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string suid = dir.file("tool");
    write_file(suid, Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    ASSERT_EQ(chmod(suid.c_str(), 04755), 0);
    const FileState suid_before = state_of(suid);
    // A picture of the frame's size, written unchanged: its bytes are the
    // attacker's.
    save_picture(dir.file("in.bmp"), 40, 30);
    const Bytes picture = read_file(dir.file("in.bmp"));

    struct Folder { const char *name; mode_t mode; uid_t owner; } folders[] = {
        {"open", 0777, 0}, {"sticky", 01777, 0}, {"theirs", 0755, NOBODY}};
    for (const Folder &f : folders) {
        SCOPED_TRACE(f.name);
        const std::string folder = dir.file(f.name);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), f.owner, f.owner), 0);
        ASSERT_EQ(chmod(folder.c_str(), f.mode), 0);
        const std::string link = folder + "/out.bmp", dangling = folder + "/new.bmp",
                          fifo = folder + "/fifo.bmp", would_be = dir.file(std::string(f.name) + ".made");
        const ChildEnd planted = in_child([&] {
            return become_nobody() && symlink(suid.c_str(), link.c_str()) == 0 &&
                           symlink(would_be.c_str(), dangling.c_str()) == 0 &&
                           mkfifo(fifo.c_str(), 0666) == 0
                       ? 0
                       : 9;
        });
        ASSERT_EQ(planted.exit_code, 0);
        // A reader waits at the FIFO: a save that went through would hand it the picture.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        // Names relative to the run's folder: the program reads a leading "/" as an option.
        for (const char *trap : {"out.bmp", "new.bmp", "fifo.bmp"}) {
            const std::string name = std::string(f.name) + "/" + trap;
            SCOPED_TRACE(name);
            RunResult r = run_shell(run_in(dir.path()) + "in.bmp " + name + " /H40 /V30");
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_NE(r.err.find("Error: unable to save image '" + name + "'\n"), std::string::npos);
        }
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO got the picture";
        close(reader);
        EXPECT_EQ(state_of(suid), suid_before);
        EXPECT_TRUE(is_link(link));
        EXPECT_FALSE(file_exists(would_be));

        // Root's own link in the same folder is followed.
        const std::string own_target = dir.file(std::string(f.name) + ".own");
        write_file(own_target, Bytes(10, 1));
        ASSERT_EQ(symlink(own_target.c_str(), (folder + "/own.bmp").c_str()), 0);
        RunResult r = run_shell(run_in(dir.path()) + "in.bmp " + f.name + "/own.bmp /H40 /V30");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(read_file(own_target), picture);
    }

    // Another user's link in a folder only root may write, and root's own
    // set-user-ID file saved over directly: both replaced, without the bits.
    const std::string closed = dir.file("closed");
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    ASSERT_EQ(symlink(suid.c_str(), (closed + "/out.bmp").c_str()), 0);
    ASSERT_EQ(lchown((closed + "/out.bmp").c_str(), NOBODY, NOBODY), 0);
    RunResult r = run_shell(run_in(dir.path()) + "in.bmp closed/out.bmp /H40 /V30");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    struct stat st;
    ASSERT_EQ(stat(suid.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(read_file(suid), picture);
}

// A FIFO of one's own at the output's name: with a reader it gets the
// picture, as a file would; with none the save fails at once instead of
// waiting for one for ever.
TEST(SaveOutputs, FifoGetsThePictureOrFailsWithoutAReader)
{
    TempDir dir;
    save_picture(dir.file("in.bmp"), 300, 200);
    ASSERT_EQ(run_shell(run_in(dir.path()) + "in.bmp plain.bmp /H400 /V300").exit_code, 1);
    const Bytes picture = read_file(dir.file("plain.bmp"));
    const std::string fifo = dir.file("out.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    RunResult r = run_shell("timeout 30 sh -c " + shell_quote(run_in(dir.path()) + "in.bmp out.bmp /H400 /V300"));
    EXPECT_EQ(r.exit_code, 0) << "124: it waited for a reader";
    EXPECT_NE(r.err.find("Error: unable to save image 'out.bmp'\n"), std::string::npos);

    // A reader that waits (up to 30 s) for a writer to come, then takes
    // everything until the writer has gone.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Bytes got;
    std::thread drain([&] {
        fcntl(reader, F_SETFL, 0);
        char buffer[65536];
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            else if (n == 0 && (!got.empty() || std::chrono::steady_clock::now() > give_up))
                break;
            else if (n == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    r = run_shell(run_in(dir.path()) + "in.bmp out.bmp /H400 /V300");
    drain.join();
    close(reader);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(got, picture);
}

// In a folder with a default ACL (a named user may read and write, others
// nothing), a new output gets what a plain open gives a new file there: the
// ACL, with the mask the mode asks for, and no bits for others. An existing
// output keeps its own mode.
TEST(SaveOutputs, NewFileTakesTheFoldersDefaultAcl)
{
    REQUIRE_TOOL("setfacl");
    REQUIRE_TOOL("getfacl");
    TempDir dir;
    save_picture(dir.file("in.bmp"), 40, 30);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    if (run_shell("setfacl -d -m u:nobody:rw,g::r,o::- " + shell_quote(shared) + " 2>&1").exit_code != 0)
        GTEST_SKIP() << "this file system has no ACLs";
    const int plain = open((shared + "/plain").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(plain, 0);
    close(plain);
    write_file(shared + "/old.bmp", Bytes(10, 1));
    ASSERT_EQ(chmod((shared + "/old.bmp").c_str(), 0604), 0);

    RunResult r = run_shell("umask 022 && " + run_in(dir.path()) + "in.bmp shared/new.bmp /H40 /V30 && " +
                            run_in(dir.path()) + "in.bmp shared/old.bmp /H40 /V30");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    struct stat made, wanted, old;
    ASSERT_EQ(stat((shared + "/new.bmp").c_str(), &made), 0);
    ASSERT_EQ(stat((shared + "/plain").c_str(), &wanted), 0);
    ASSERT_EQ(stat((shared + "/old.bmp").c_str(), &old), 0);
    EXPECT_EQ(made.st_mode & 07777, 0660u);
    EXPECT_EQ(made.st_mode, wanted.st_mode);
    const auto acl = [&](const char *name) {
        return run_shell("getfacl -c " + shell_quote(shared + "/" + name)).out;
    };
    EXPECT_EQ(acl("new.bmp"), acl("plain"));
    EXPECT_NE(acl("new.bmp").find("user:nobody:rw-"), std::string::npos);
    EXPECT_EQ(old.st_mode & 07777, 0604u);
}

// ---------------------------------------------------------------- the hidden-name path

// Runs the program with unnamed files made to fail, as on NFS, so that it
// writes under a hidden name, and stopped at `moment` ("create": the hidden
// file was just made; "rename": it is about to be renamed over the output);
// `act` runs while it is stopped, then it goes on. The end, as wait_for
// gives it; -1 when the program never stopped there.
int run_stopped_at(const std::string &moment, const std::vector<std::string> &args,
                   const std::string &cwd, const std::function<void(pid_t)> &act)
{
    pid_t pid = start_program(args, cwd,
                              {std::string("LD_PRELOAD=") + QUORVEL_NO_TMPFILE, "QUORVEL_STOP_AT=" + moment});
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    act(pid);
    kill(pid, SIGCONT);
    return wait_for(pid);
}

#ifdef QUORVEL_SANITIZED
#define SKIP_WHERE_NOTHING_CAN_BE_PRELOADED() GTEST_SKIP() << "a sanitized program takes no LD_PRELOAD"
#else
#define SKIP_WHERE_NOTHING_CAN_BE_PRELOADED() (void)0
#endif

// The hidden file renamed away and a link put under its name, after the
// file is made or just before the rename: the save fails, and the link's
// target is never touched. Caught before the rename, the output stays.
TEST(SaveHiddenName, SwappedHiddenFileIsAFailedSave)
{
    SKIP_WHERE_NOTHING_CAN_BE_PRELOADED();
    TempDir dir;
    save_picture(dir.file("in.bmp"), 300, 200);
    const std::string secret = dir.file("secret.txt");
    write_file(secret, Bytes{'m', 'i', 'n', 'e'});
    const Bytes old_output(100, 7);
    for (const char *moment : {"create", "rename"}) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(moment) + (existing ? ", existing output" : ", new output"));
            unlink(dir.file("out.bmp").c_str());
            if (existing)
                write_file(dir.file("out.bmp"), old_output);
            const int end = run_stopped_at(moment, {"in.bmp", "out.bmp", "/H300", "/V200"}, dir.path(), [&](pid_t) {
                for (const std::string &name : folder_entries(dir.path())) {
                    if (name.rfind(".quorvel-", 0) != 0)
                        continue;
                    ASSERT_EQ(rename(dir.file(name).c_str(), dir.file("moved").c_str()), 0);
                    ASSERT_EQ(symlink(secret.c_str(), dir.file(name).c_str()), 0);
                }
            });
            EXPECT_EQ(end, 0) << "1: reported as saved";
            EXPECT_EQ(read_file(secret), (Bytes{'m', 'i', 'n', 'e'}));
            if (std::string(moment) == "create") {
                EXPECT_EQ(existing ? read_file(dir.file("out.bmp")) : Bytes(), existing ? old_output : Bytes());
                EXPECT_EQ(file_exists(dir.file("out.bmp")) || is_link(dir.file("out.bmp")), existing);
            }
            for (const std::string &name : folder_entries(dir.path()))
                if (name != "in.bmp" && name != "secret.txt" && name != "out.bmp")
                    unlink(dir.file(name).c_str());
        }
    }
}

// Every signal whose default action ends the process, arriving while the
// hidden file is written, removes it and ends the program by that signal;
// the output stays as it was. The signals the program ignores (SIGPIPE,
// SIGXFSZ, whose write failure the writer sees instead) or that end nothing
// by default (SIGWINCH) let the save finish.
TEST(SaveHiddenName, EveryEndingSignalRemovesTheUnfinishedFile)
{
    SKIP_WHERE_NOTHING_CAN_BE_PRELOADED();
    TempDir dir;
    save_picture(dir.file("in.bmp"), 300, 200);
    const Bytes input = read_file(dir.file("in.bmp"));
    const Bytes old_output(100, 7);
    const std::vector<int> ending{SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP,   SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2,   SIGALRM,
                                  SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                                  SIGPWR,  SIGSYS,  SIGRTMIN,  SIGRTMIN + 5, SIGRTMAX};
    std::vector<std::pair<int, bool>> cases; // signal, ends the program
    for (int sig : ending)
        cases.push_back({sig, true});
    for (int sig : {SIGPIPE, SIGXFSZ, SIGWINCH})
        cases.push_back({sig, false});
    for (const auto &c : cases) {
        const int sig = c.first;
        SCOPED_TRACE(std::to_string(sig) + " " + strsignal(sig));
        write_file(dir.file("out.bmp"), old_output);
        const int end = run_stopped_at("create", {"in.bmp", "out.bmp", "/H300", "/V200"}, dir.path(),
                                       [&](pid_t pid) { kill(pid, sig); });
        EXPECT_EQ(end, c.second ? 128 + sig : 1);
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
        EXPECT_EQ(read_file(dir.file("out.bmp")), c.second ? old_output : input);
    }
}

// ---------------------------------------------------------------- linking

// Every library is the system's shared one: the program defines none of the
// codec libraries' functions (zlib's among them, which libspng would
// otherwise bind to), a JPEG run loads neither libtiff nor libspng nor zlib,
// a TIFF run opens the system's libtiff.so.6 (and its codecs, zlib among
// them), and a PNG run the system's libspng, whose inflate binds to the
// system's zlib. LD_DEBUG shows what the dynamic linker loads and binds.
TEST(Linking, CodecLibrariesAreTheSystemsSharedOnes)
{
    REQUIRE_TOOL("nm");
    RunResult symbols = run_shell("nm -D --defined-only " + shell_quote(program()));
    ASSERT_EQ(symbols.exit_code, 0);
    const char *codec_prefixes[] = {"inflate", "deflate", "crc32", "adler32", "compress", "uncompress",
                                    "zlibVersion", "gz", "TIFF", "_TIFF", "spng_", "jpeg_", "jinit_",
                                    "ZSTD_", "lzma_", "WebP", "jbg_", "lerc_", "libdeflate_", "png_"};
    std::istringstream lines(symbols.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(line.rfind(' ') + 1);
        for (const char *prefix : codec_prefixes)
            EXPECT_NE(name.rfind(prefix, 0), 0u) << "the program defines " << name;
    }
    RunResult needed = run_shell("readelf -d " + shell_quote(program()));
    EXPECT_NE(needed.out.find("[libjpeg.so.62]"), std::string::npos);
    EXPECT_EQ(needed.out.find("libtiff"), std::string::npos) << "libtiff is opened when needed";

    TempDir dir;
    save_picture(dir.file("in.bmp"), 40, 30);
    ASSERT_EQ(run_shell(run_in(dir.path()) + "in.bmp in.jpg /H40 /V30").exit_code, 1);
    ASSERT_EQ(run_shell(run_in(dir.path()) + "in.bmp in.png /H40 /V30").exit_code, 1);
    REQUIRE_TOOL("tiffcp");
    ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && " + program() +
                        " in.bmp plain.tif /H40 /V30 >/dev/null 2>&1; tiffcp -c lzw plain.tif in.tif")
                  .exit_code, 0);
    const auto loaded = [&](const std::string &input, const char *what) {
        return run_shell("cd " + shell_quote(dir.path()) + " && LD_DEBUG=" + what + " " +
                         shell_quote(program()) + " " + input + " out.bmp /H40 /V30 2>&1").out;
    };
    const std::string jpeg = loaded("in.jpg", "files");
    EXPECT_EQ(jpeg.find("file=libtiff.so.6"), std::string::npos);
    EXPECT_EQ(jpeg.find("file=libspng.so.0"), std::string::npos);
    EXPECT_EQ(jpeg.find("file=libz.so.1"), std::string::npos);
    EXPECT_NE(jpeg.find("file=libjpeg.so.62"), std::string::npos);
    const std::string tiff = loaded("in.tif", "files");
    EXPECT_NE(tiff.find("file=libtiff.so.6 [0];  dynamically loaded by"), std::string::npos) << tiff;
    EXPECT_NE(tiff.find("file=libz.so.1 [0];  needed by"), std::string::npos);
    // The system's own file, from the system's library folder.
    bool system_libtiff = false;
    std::istringstream tiff_lines(tiff);
    for (std::string line; std::getline(tiff_lines, line);) {
        const size_t init = line.find("calling init: ");
        if (init == std::string::npos || line.find("/libtiff.so.6") == std::string::npos)
            continue;
        const std::string path = line.substr(init + 14);
        system_libtiff = path.rfind("/lib/", 0) == 0 || path.rfind("/usr/lib/", 0) == 0;
    }
    EXPECT_TRUE(system_libtiff) << tiff;
    EXPECT_NE(tiff.find("Done out.bmp"), std::string::npos);
    const std::string png = loaded("in.png", "bindings");
    EXPECT_NE(png.find("/libz.so.1 [0]: normal symbol `inflate'"), std::string::npos) << png;
    EXPECT_EQ(png.find(program() + " [0]: normal symbol `inflate'"), std::string::npos);
}

} // namespace
