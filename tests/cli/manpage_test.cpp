// The manual page and the program's help text describe the same options.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "test_support.h"

namespace {

const std::string MANPAGE = std::string(QUORVEL_SOURCE_DIR) + "/docs/quorvel.1";

// "/Xm", "/Pname", "/Z": each option of the page's OPTIONS section, with its
// value form joined to the letter as the help text writes it.
std::set<std::string> manpage_options()
{
    std::ifstream in(MANPAGE);
    std::string line;
    std::set<std::string> found;
    bool in_options = false, tagged = false;

    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) {
            in_options = line == ".SH OPTIONS";
            continue;
        }
        if (!in_options)
            continue;
        if (line == ".TP") {
            tagged = true;
            continue;
        }
        // ".B /Z" or ".BI /X m": the option, then its value form.
        std::istringstream words(line);
        std::string macro, option, value, extra;
        words >> macro >> option >> value >> extra;
        if (tagged && (macro == ".B" || macro == ".BI") && option.size() == 2 && option[0] == '/' &&
            extra.empty())
            found.insert(option + value);
        tagged = false;
    }
    return found;
}

std::set<std::string> help_options()
{
    RunResult r = run_quorvel({"/?"});
    std::set<std::string> found;
    // "            /Xm : ..." (thirteen spaces before "/?").
    std::istringstream lines(r.err);
    std::string line;
    while (std::getline(lines, line)) {
        size_t indent = line.find_first_not_of(' ');
        if (indent != 12 && indent != 13)
            continue;
        if (line[indent] != '/')
            continue;
        size_t end = line.find(' ', indent);
        if (end == std::string::npos || line.find(':', end) == std::string::npos)
            continue;
        found.insert(line.substr(indent, end - indent));
    }
    return found;
}

TEST(ManualPage, ListsExactlyTheOptionsOfTheHelpText)
{
    std::set<std::string> help = help_options();
    ASSERT_EQ(help.size(), 12u);
    EXPECT_EQ(manpage_options(), help);
}

// The page's "--name" options (".B \\-\\-quiet", ".BI \\-\\-quality= N"), as
// the --help text writes them ("--quality=N").
std::set<std::string> manpage_long_options()
{
    std::ifstream in(MANPAGE);
    std::string line;
    std::set<std::string> found;
    bool in_options = false, tagged = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) {
            in_options = line == ".SH OPTIONS";
            continue;
        }
        if (line == ".TP") {
            tagged = in_options;
            continue;
        }
        std::istringstream words(line);
        std::string macro, option, value, extra;
        words >> macro >> option >> value >> extra;
        std::string plain;
        for (size_t i = 0; i < option.size(); ++i)
            if (!(option[i] == '\\' && i + 1 < option.size() && option[i + 1] == '-'))
                plain += option[i];
        if (tagged && (macro == ".B" || macro == ".BI") && plain.rfind("--", 0) == 0 && extra.empty())
            found.insert(plain + value);
        tagged = false;
    }
    return found;
}

// "  --quiet   ...": each option line of the --help text that begins with two
// dashes.
std::set<std::string> long_help_options()
{
    RunResult r = run_quorvel({"--help"});
    std::set<std::string> found;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("  --", 0) == 0)
            found.insert(line.substr(2, line.find(' ', 2) - 2));
    return found;
}

TEST(ManualPage, ListsExactlyTheLongOptionsOfHelp)
{
    std::set<std::string> help = long_help_options();
    EXPECT_EQ(help.count("--unix-exit"), 1u);
    EXPECT_EQ(help.count("--quality=N"), 1u);
    EXPECT_EQ(help.count("--"), 1u);
    EXPECT_EQ(manpage_long_options(), help);
}

TEST(ManualPage, RendersWithoutWarnings)
{
    REQUIRE_TOOL("man");
    RunResult r = run_shell("MANWIDTH=80 man --warnings -l " + shell_quote(MANPAGE) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

} // namespace
