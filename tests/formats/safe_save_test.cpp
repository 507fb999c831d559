// save_safely through a trivial writer: every path where the save must not
// damage what was there, and what the writer's stream is.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/reason.h"
#include "formats/safe_save.h"
#include "test_support.h"

namespace {

// What the trivial writer writes, what it answers, and what it does while it
// holds the stream (after its bytes are flushed into the file).
const Bytes CONTENT = {'n', 'e', 'w', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
int writer_result = YES;
int writer_calls = 0;
std::function<void(FILE *)> while_writing;

int trivial_writer(FILE *f, const PlanarImage &, const WriteOptions &)
{
    ++writer_calls;
    fwrite(CONTENT.data(), 1, CONTENT.size(), f);
    fflush(f);
    if (while_writing)
        while_writing(f);
    return writer_result;
}

class SafeSave : public testing::Test {
protected:
    void SetUp() override
    {
        writer_result = YES;
        writer_calls = 0;
        while_writing = nullptr;
        ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        while_writing = nullptr;
    }
    int save(const std::string &name) { return save_safely(name, trivial_writer, *img, WriteOptions{}); }
    TempDir dir;
    ScopedImage img; // the trivial writer never looks at it
};

// The stream the writer gets is a new file of the output's folder that has
// no name there (or, where the file system cannot make unnamed files, only
// a hidden one) until it is complete.
TEST_F(SafeSave, WriterWritesANewFileThatTheOutputNameDoesNotReach)
{
    const bool unnamed = unnamed_files_work_in(dir.path());
    const std::string out = dir.file("out.bin");
    write_file(out, Bytes(30, 7));
    struct stat folder, old;
    ASSERT_EQ(stat(dir.path().c_str(), &folder), 0);
    ASSERT_EQ(stat(out.c_str(), &old), 0);
    while_writing = [&](FILE *f) {
        struct stat st;
        ASSERT_EQ(fstat(fileno(f), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_dev, folder.st_dev);
        EXPECT_NE(st.st_ino, old.st_ino);
        std::vector<std::string> now = folder_entries(dir.path());
        if (unnamed) {
            EXPECT_EQ(st.st_nlink, 0u) << "the unfinished file has a name";
            EXPECT_EQ(now, (std::vector<std::string>{"out.bin", "real"}));
        } else {
            EXPECT_EQ(now.size(), 3u);
        }
        EXPECT_EQ(read_file(out), Bytes(30, 7)) << "the output changed before the end";
    };
    ASSERT_TRUE(save(out));
    EXPECT_EQ(read_file(out), CONTENT);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"out.bin", "real"}));
}

// A writer that fails, and a rename that fails (the output became a folder
// while the picture was written), leave every name as it was, with nothing
// added, whatever the output name leads to.
TEST_F(SafeSave, FailedWriteOrRenameLeavesEverythingAsItWas)
{
    const Bytes old_bytes(30, 7);
    struct Case {
        const char *what;
        const char *link_to;  // out.bin is a link to this, when set
        const char *existing; // holds old_bytes, when set
        bool fail_rename;
    } cases[] = {
        {"new file", nullptr, nullptr, false},
        {"existing file", nullptr, "out.bin", false},
        {"link to a file in another folder", "real/t.bin", "real/t.bin", false},
        {"dangling link", "real/new.bin", nullptr, false},
        {"existing file whose rename fails", nullptr, "out.bin", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        ASSERT_EQ(mkdir(d.file("real").c_str(), 0755), 0);
        if (c.link_to) {
            ASSERT_EQ(symlink(c.link_to, d.file("out.bin").c_str()), 0);
        }
        if (c.existing)
            write_file(d.file(c.existing), old_bytes);
        writer_result = c.fail_rename ? YES : 0;
        while_writing = nullptr;
        if (c.fail_rename) {
            while_writing = [&](FILE *) {
                ASSERT_EQ(unlink(d.file("out.bin").c_str()), 0);
                ASSERT_EQ(mkdir(d.file("out.bin").c_str(), 0755), 0);
                write_file(d.file("out.bin/keep"), old_bytes);
            };
        }
        std::vector<std::string> top = folder_entries(d.path()), real = folder_entries(d.file("real"));

        EXPECT_FALSE(save_safely(d.file("out.bin"), trivial_writer, *img, WriteOptions{}));
        if (c.fail_rename) {
            EXPECT_EQ(read_file(d.file("out.bin/keep")), old_bytes);
        } else if (c.existing) {
            EXPECT_EQ(read_file(d.file(c.existing)), old_bytes);
        }
        EXPECT_EQ(folder_entries(d.path()), top);
        EXPECT_EQ(folder_entries(d.file("real")), real);
        if (c.link_to) {
            EXPECT_TRUE(is_link(d.file("out.bin")));
        }
    }
}

// Links are followed by the kernel: a chain ends at the file that is
// replaced (the links stay), a dangling link gets the file it names with a
// new file's permissions, a loop is refused before anything is written.
TEST_F(SafeSave, LinksLeadToTheFileTheKernelFinds)
{
    write_file(dir.file("real/t.bin"), Bytes(3, 9));
    ASSERT_EQ(chmod(dir.file("real/t.bin").c_str(), 0640), 0);
    ASSERT_EQ(symlink("l2", dir.file("l1").c_str()), 0);
    ASSERT_EQ(symlink("real/t.bin", dir.file("l2").c_str()), 0);
    ASSERT_TRUE(save(dir.file("l1")));
    EXPECT_TRUE(is_link(dir.file("l1")));
    EXPECT_TRUE(is_link(dir.file("l2")));
    EXPECT_EQ(read_file(dir.file("real/t.bin")), CONTENT);
    struct stat st;
    ASSERT_EQ(stat(dir.file("real/t.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(symlink("new.bin", dir.file("real/dangling").c_str()), 0);
    mode_t old = umask(027);
    ASSERT_TRUE(save(dir.file("real/dangling")));
    umask(old);
    EXPECT_EQ(read_file(dir.file("real/new.bin")), CONTENT);
    ASSERT_EQ(stat(dir.file("real/new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_entries(dir.file("real")), (std::vector<std::string>{"dangling", "new.bin", "t.bin"}));

    ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
    writer_calls = 0;
    EXPECT_FALSE(save(dir.file("loop1")));
    EXPECT_EQ(writer_calls, 0);
}

// A file its user may not write is refused before the writer runs, as fopen
// would refuse it; root may write any file, so nobody tries it.
TEST_F(SafeSave, ReadOnlyOutputIsRefused)
{
    const std::string out = dir.file("ro.bin");
    write_file(out, Bytes(30, 7));
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const ChildEnd end = in_child([&] {
        if (geteuid() == 0 && (chown(out.c_str(), 65534, 65534) != 0 || !become_nobody()))
            return 9;
        return save(out) ? 1 : writer_calls == 0 ? 0 : 2;
    });
    EXPECT_EQ(end.exit_code, 0) << "1: saved, 2: refused only after writing";
    EXPECT_EQ(read_file(out), Bytes(30, 7));
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"real", "ro.bin"}));
}

// A writable file in a folder where no new file can be made is written in
// place, the same file as before; a new name there is refused.
TEST_F(SafeSave, FolderWithoutRoomForANewFileGetsTheFileWrittenInPlace)
{
    const std::string locked = dir.file("real");
    const std::string out = locked + "/out.bin";
    write_file(out, Bytes(30, 7));
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Root may make files anywhere: nobody saves, and owns the file but not
    // the folder.
    if (geteuid() == 0)
        ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    else
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    const ChildEnd end = in_child([&] {
        if (geteuid() == 0 && !become_nobody())
            return 9;
        if (save(locked + "/new.bin"))
            return 3;
        return save(out) ? 1 : 0;
    });
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(end.exit_code, 1) << "0: refused, 3: a new file was made";
    EXPECT_EQ(read_file(out), CONTENT);
    struct stat after;
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(folder_entries(locked), std::vector<std::string>{"out.bin"});
}

// SIGTERM, SIGINT and SIGHUP while the picture is written end the process by
// that signal, and leave every name as it was: no unfinished file, and no
// file made for a dangling link.
TEST_F(SafeSave, EndingSignalsDuringTheWriteLeaveNoFile)
{
    const Bytes old_bytes(30, 7);
    struct Case { const char *what, *link_to, *existing; } cases[] = {
        {"new file", nullptr, nullptr},
        {"existing file", nullptr, "out.bin"},
        {"dangling link", "real/new.bin", nullptr},
        {"link to a file", "real/t.bin", "real/t.bin"},
    };
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(strsignal(sig)) + ": " + c.what);
            TempDir d;
            ASSERT_EQ(mkdir(d.file("real").c_str(), 0755), 0);
            if (c.link_to) {
                ASSERT_EQ(symlink(c.link_to, d.file("out.bin").c_str()), 0);
            }
            if (c.existing)
                write_file(d.file(c.existing), old_bytes);
            std::vector<std::string> top = folder_entries(d.path()), real = folder_entries(d.file("real"));
            const ChildEnd end = in_child([&] {
                signal(sig, SIG_DFL);
                while_writing = [&](FILE *) { kill(getpid(), sig); };
                save_safely(d.file("out.bin"), trivial_writer, *img, WriteOptions{});
                return 0;
            });
            EXPECT_EQ(end.signal, sig);
            if (c.existing) {
                EXPECT_EQ(read_file(d.file(c.existing)), old_bytes);
            }
            EXPECT_EQ(folder_entries(d.path()), top);
            EXPECT_EQ(folder_entries(d.file("real")), real);
        }
    }
    // A signal the caller ignores stays ignored, and the save completes.
    const ChildEnd end = in_child([&] {
        signal(SIGHUP, SIG_IGN);
        while_writing = [](FILE *) { kill(getpid(), SIGHUP); };
        return save(dir.file("kept.bin")) ? 1 : 0;
    });
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_EQ(read_file(dir.file("kept.bin")), CONTENT);
}

// A link another user planted in a folder others may write is refused
// before the writer runs, with the reason for --verbose; the same link in a
// folder of one's own that nobody else may write is followed.
TEST_F(SafeSave, AnotherUsersLinkIsRefusedWithAReason)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root and a second user (nobody)";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string open_folder = dir.file("open");
    ASSERT_EQ(mkdir(open_folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
    write_file(dir.file("real/t.bin"), Bytes(3, 9));
    for (const std::string &folder : {open_folder, dir.file("real")}) {
        const std::string link = folder + "/out.bin";
        ASSERT_EQ(symlink(dir.file("real/t.bin").c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    }
    clear_reason();
    writer_calls = 0;
    EXPECT_FALSE(save(open_folder + "/out.bin"));
    EXPECT_EQ(writer_calls, 0);
    EXPECT_NE(failure_reason().find("symbolic link of another user's"), std::string::npos)
        << failure_reason();
    EXPECT_EQ(read_file(dir.file("real/t.bin")), Bytes(3, 9));
    EXPECT_TRUE(save(dir.file("real/out.bin")));
    EXPECT_EQ(read_file(dir.file("real/t.bin")), CONTENT);
}

// ---------------------------------------------------------------- saves in threads

// What the child run of SaveThreads does: four saves at once, each in a
// thread of its own, their writers holding on to their streams; once all
// four hidden files are there (their number goes into "seen"), a signal
// comes. "handler": SIGUSR1, whose handler, in whichever thread takes it,
// removes all four. "sigwait": SIGINT, blocked in every thread and taken by
// a thread of its own with sigwait, which removes them through
// remove_unfinished_files and then ends the process by that signal.
int run_four_saves(const std::string &folder, const std::string &mode)
{
    static std::atomic<int> writing{0};
    const bool waiting_thread = mode == "sigwait";
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    if (waiting_thread)
        pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::thread taker;
    if (waiting_thread) {
        taker = std::thread([interrupt] {
            int sig = 0;
            sigwait(&interrupt, &sig);
            remove_unfinished_files();
            signal(sig, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
            raise(sig);
        });
    }
    const FileWriter holding_writer = [](FILE *f, const PlanarImage &, const WriteOptions &) {
        fwrite(CONTENT.data(), 1, CONTENT.size(), f);
        fflush(f);
        ++writing;
        for (;;)
            pause();
        return YES;
    };
    ScopedImage img;
    std::vector<std::thread> saves;
    for (int i = 0; i < 4; ++i)
        saves.emplace_back([&, i] {
            save_safely(folder + "/out" + std::to_string(i) + ".bin", holding_writer, *img, WriteOptions{});
        });
    while (writing < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string seen = std::to_string(folder_entries(folder).size());
    write_file(folder + "/seen", Bytes(seen.begin(), seen.end()));
    kill(getpid(), waiting_thread ? SIGINT : SIGUSR1);
    for (;;)
        pause();
}

// Four saves in threads of one process on the hidden-name path (this test
// program runs itself again with unnamed files made to fail, as on NFS):
// an ending signal removes the unfinished file of every one of them, taken
// by a handler or by a thread that waits for it, and ends the process by
// that signal.
TEST(SaveThreads, SignalRemovesTheUnfinishedFileOfEverySave)
{
    const char *child_folder = getenv("QUORVEL_SAVE_THREADS_FOLDER");
    if (child_folder)
        _exit(run_four_saves(child_folder, getenv("QUORVEL_SAVE_THREADS_MODE")));
#ifdef QUORVEL_SANITIZED
    GTEST_SKIP() << "a sanitized program takes no LD_PRELOAD";
#endif
    for (const char *mode : {"handler", "sigwait"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            const std::string folder = "QUORVEL_SAVE_THREADS_FOLDER=" + dir.path();
            const std::string how = std::string("QUORVEL_SAVE_THREADS_MODE=") + mode;
            const std::string preload = std::string("LD_PRELOAD=") + QUORVEL_NO_TMPFILE;
            char *env[] = {const_cast<char *>(folder.c_str()), const_cast<char *>(how.c_str()),
                           const_cast<char *>(preload.c_str()), nullptr};
            char filter[] = "--gtest_filter=SaveThreads.SignalRemovesTheUnfinishedFileOfEverySave";
            char *argv[] = {const_cast<char *>("/proc/self/exe"), filter, nullptr};
            for (int sig : {SIGINT, SIGUSR1})
                signal(sig, SIG_DFL);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            execve("/proc/self/exe", argv, env);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), std::string(mode) == "sigwait" ? SIGINT : SIGUSR1);
        EXPECT_EQ(read_file(dir.file("seen")), (Bytes{'4'})) << "four hidden files while writing";
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"seen"});
    }
}

} // namespace
