#include <gtest/gtest.h>

#include "core/console.h"
#include "test_support.h"

namespace {

TEST(ShowProgress, FiveCharactersThenFiveBackspaces)
{
    struct Case { int n; const char *text; } cases[] = {
        {999, "Busy "}, {101, "Busy "}, {100, "100% "}, {5, "  5% "}, {42, " 42% "},
        {1, "  1% "}, {0, "Idle "}, {-3, "Idle "}};
    for (const Case &c : cases) {
        capture_progress();
        show_progress(c.n);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string(c.text) + "\b\b\b\b\b") << c.n;
    }
}

// Into a pipe or a file as on a console: a status equal to the one written
// last is left out, values that show the same status included (999 and 101
// are both "Busy", 0 and -3 both "Idle").
TEST(ShowProgress, WritesAStatusOnlyWhenItChanges)
{
    capture_progress();
    for (int n : {0, 0, -3, 1, 1, 1, 2, 999, 101, 2, 0, 0})
        show_progress(n);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), progress_text({0, 1, 2, 999, 2, 0}));
}

TEST(PrintableName, EscapesControlCharactersAsLsDoes)
{
    struct Case { std::string name, shown; } cases[] = {
        {"plain name.jpg", "plain name.jpg"},
        {"x.jpg\nDone fake.jpg", "x.jpg\\nDone fake.jpg"},
        {"tab\there\r", "tab\\there\\r"},
        {"\a\b\v\f", "\\a\\b\\v\\f"},
        {"esc\033[2Jx", "esc\\033[2Jx"},
        {std::string("nul\0x", 5), "nul\\000x"},
        {"del\177", "del\\177"},
        {"caf\xc3\xa9 back\\slash 'q'", "caf\xc3\xa9 back\\slash 'q'"}, // other bytes stay
    };
    for (const Case &c : cases)
        EXPECT_EQ(printable_name(c.name), c.shown) << c.shown;
}

} // namespace
