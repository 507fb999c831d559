// The main of every test program: GoogleTest, with each test's standard
// output sent to a scratch file. What a test prints there (the progress of
// the readers and writers it calls, and GoogleTest's own failure messages)
// reaches the log only when the test fails or is skipped, so the log of a
// passing suite shows the tests, not their progress.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace {

class StdoutCapture : public testing::EmptyTestEventListener {
public:
    // Runs after the result printer has named the test.
    void OnTestStart(const testing::TestInfo &) override
    {
        flush();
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
    }

    // Runs before the result printer says how the test ended.
    void OnTestEnd(const testing::TestInfo &info) override
    {
        if (capture_ < 0)
            return;
        flush();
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
    return RUN_ALL_TESTS();
}
