// The main of every test program: GoogleTest, with each test's standard
// output sent to a scratch file. What a test prints there (the progress of
// the readers and writers it calls, and GoogleTest's own failure messages)
// reaches the log only when the test fails, crashes or is skipped, so the
// log of a passing suite shows the tests, not their progress.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "core/console.h"

namespace {

// The capture of the running test and the log's own descriptor, for a test
// that crashes: what it printed (GoogleTest's failure messages among it) is
// copied to the log before the process dies as it would have.
volatile sig_atomic_t crash_capture = -1;
volatile sig_atomic_t crash_log = -1;
const int DEADLY[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous[sizeof DEADLY / sizeof DEADLY[0]];

// Async-signal-safe, and done at most once.
void show_capture()
{
    const int capture = crash_capture, log = crash_log;
    crash_capture = -1;
    if (capture >= 0 && log >= 0) {
        char buf[4096];
        ssize_t n;
        lseek(capture, 0, SEEK_SET);
        while ((n = read(capture, buf, sizeof buf)) > 0)
            if (write(log, buf, size_t(n)) != n)
                break;
    }
}

void show_capture_and_die(int sig)
{
    show_capture();
    // The handler in place before (the default, or a sanitizer's) takes the
    // signal again once this one returns: a fault recurs, a raised signal is
    // raised again.
    for (size_t i = 0; i < sizeof DEADLY / sizeof DEADLY[0]; ++i)
        if (DEADLY[i] == sig)
            sigaction(sig, &previous[i], nullptr);
    raise(sig);
}

void show_capture_on_crash()
{
    for (size_t i = 0; i < sizeof DEADLY / sizeof DEADLY[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = show_capture_and_die;
        sigemptyset(&action.sa_mask);
        sigaction(DEADLY[i], &action, &previous[i]);
    }
}

class StdoutCapture : public testing::EmptyTestEventListener {
public:
    // Runs after the result printer has named the test.
    void OnTestStart(const testing::TestInfo &) override
    {
        flush();
        // Each test's statuses start afresh, whatever the last test showed.
        restart_progress();
        saved_ = dup(1);
        FILE *scratch = tmpfile();
        if (saved_ < 0 || !scratch) {
            // Without a scratch file the test prints to the log.
            if (scratch)
                fclose(scratch);
            if (saved_ >= 0)
                close(saved_);
            capture_ = -1;
            return;
        }
        capture_ = dup(fileno(scratch));
        fclose(scratch);
        dup2(capture_, 1);
        crash_log = saved_;
        crash_capture = capture_;
    }

    // Runs before the result printer says how the test ended.
    void OnTestEnd(const testing::TestInfo &info) override
    {
        if (capture_ < 0)
            return;
        flush();
        crash_capture = -1;
        dup2(saved_, 1);
        close(saved_);
        if (info.result()->Failed() || info.result()->Skipped()) {
            char buf[65536];
            ssize_t n;
            lseek(capture_, 0, SEEK_SET);
            while ((n = read(capture_, buf, sizeof buf)) > 0)
                fwrite(buf, 1, size_t(n), stdout);
            fflush(stdout);
        }
        close(capture_);
        capture_ = -1;
    }

private:
    static void flush()
    {
        std::cout.flush();
        fflush(stdout);
    }

    int saved_ = -1;
    int capture_ = -1;
};

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new StdoutCapture);
    show_capture_on_crash();
    return RUN_ALL_TESTS();
}
