// The README's gallery shows pictures this program made from the shipped
// sample: every gallery command in the README, run again, must give the
// committed picture byte for byte, so the page cannot drift from the program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace {

const std::string ROOT = QUORVEL_SOURCE_DIR;

// Each `quorvel examples/... docs/gallery/NAME.jpg options` in the README,
// split into its arguments.
std::vector<std::vector<std::string>> gallery_commands()
{
    std::ifstream in(ROOT + "/README.md");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> commands;
    const std::string start = "`quorvel examples/";
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        size_t end = text.find('`', at + 1);
        std::string line = text.substr(at + 9, end == std::string::npos ? 0 : end - at - 9);
        if (line.find(" docs/gallery/") == std::string::npos)
            continue;
        std::istringstream words(line);
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);
        commands.push_back(args);
    }
    return commands;
}

TEST(Gallery, ReadmeCommandsMakeTheCommittedPictures)
{
    auto commands = gallery_commands();
    ASSERT_GE(commands.size(), 5u) << "the README's gallery commands were not found";
    TempDir dir;
    ASSERT_EQ(symlink((ROOT + "/examples").c_str(), dir.file("examples").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("docs").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("docs/gallery").c_str(), 0755), 0);
    for (const auto &args : commands) {
        const std::string &out = args[1];
        RunResult r = run_quorvel(args, dir.path());
        EXPECT_EQ(r.exit_code, 1) << out << "\n" << r.err;
        Bytes committed = read_file(ROOT + "/" + out);
        ASSERT_FALSE(committed.empty()) << out << " is not committed";
        EXPECT_TRUE(read_file(dir.file(out)) == committed) << out << " differs from what its command makes";
    }
}

} // namespace
