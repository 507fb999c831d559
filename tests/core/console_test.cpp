#include <gtest/gtest.h>

#include "core/console.h"

namespace {

TEST(ShowProgress, FiveCharactersThenFiveBackspaces)
{
    struct Case { int n; const char *text; } cases[] = {
        {999, "Busy "}, {101, "Busy "}, {100, "100% "}, {5, "  5% "}, {42, " 42% "},
        {1, "  1% "}, {0, "Idle "}, {-3, "Idle "}};
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        show_progress(c.n);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string(c.text) + "\b\b\b\b\b") << c.n;
    }
}

} // namespace
