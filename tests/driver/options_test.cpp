#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "driver/options.h"

namespace {

TEST(ReadNumber, ReadsLikePercentDAndSaturates)
{
    struct Case { const char *text; bool read; int value; } cases[] = {
        {"800", true, 800},
        {"800px", true, 800},
        {"  -5", true, -5},
        {"+12", true, 12},
        {"\t7", true, 7},
        {"0", true, 0},
        {"007", true, 7},
        {"2147483647", true, INT_MAX},
        {"2147483648", true, INT_MAX},
        {"99999999999", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"-2147483649", true, INT_MIN},
        {"-99999999999999999999999", true, INT_MIN},
        {"", false, 42},
        {"abc", false, 42},
        {"-", false, 42},
        {"- 5", false, 42},
        {"x5", false, 42},
    };
    for (const Case &c : cases) {
        int value = 42;
        EXPECT_EQ(read_number(c.text, value) != 0, c.read) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

struct Parsed {
    ArgsResult result;
    RunSettings settings;
    std::string bad;
};

Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "quorvel");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    Parsed p;
    p.result = read_arguments(int(argv.size()), argv.data(), p.settings, p.bad);
    return p;
}

TEST(ReadArguments, DefaultsWithOnlyAnInput)
{
    Parsed p = parse({"in.bmp"});
    ASSERT_EQ(p.result, ARGS_OK);
    EXPECT_EQ(p.settings.input_name, "in.bmp");
    EXPECT_EQ(p.settings.fit.output_name, "");
    EXPECT_EQ(p.settings.fit.frame_width, 704);
    EXPECT_EQ(p.settings.fit.frame_height, 576);
    EXPECT_EQ(p.settings.source_width, 0);
    EXPECT_EQ(p.settings.source_height, 0);
    EXPECT_FALSE(p.settings.fit.zoom_inside);
    EXPECT_FALSE(p.settings.fit.zoom_fill);
    EXPECT_EQ(p.settings.fit.shadow, 0);
    EXPECT_EQ(p.settings.fit.background_name, "");
}

TEST(ReadArguments, EveryOptionEitherCaseAndPrefix)
{
    Parsed p = parse({"-x320", "/Y200", "/h640", "-V480", "/zyes", "-f", "/r1", "/G2", "-b3",
                      "/Pback ground.bmp", "/s-7", "in.raw", "out.bmp"});
    ASSERT_EQ(p.result, ARGS_OK);
    const RunSettings &s = p.settings;
    EXPECT_EQ(s.source_width, 320);
    EXPECT_EQ(s.source_height, 200);
    EXPECT_EQ(s.fit.frame_width, 640);
    EXPECT_EQ(s.fit.frame_height, 480);
    EXPECT_TRUE(s.fit.zoom_inside);
    EXPECT_TRUE(s.fit.zoom_fill);
    EXPECT_EQ(s.fit.background_red, 1);
    EXPECT_EQ(s.fit.background_green, 2);
    EXPECT_EQ(s.fit.background_blue, 3);
    EXPECT_EQ(s.fit.background_name, "back ground.bmp");
    EXPECT_EQ(s.fit.shadow, -7);
    EXPECT_EQ(s.input_name, "in.raw");
    EXPECT_EQ(s.fit.output_name, "out.bmp");
}

TEST(ReadArguments, UnreadableValueKeepsEarlierOne)
{
    Parsed p = parse({"/H640", "/H", "/Habc", "/V300", "/Vx", "in"});
    ASSERT_EQ(p.result, ARGS_OK);
    EXPECT_EQ(p.settings.fit.frame_width, 640);
    EXPECT_EQ(p.settings.fit.frame_height, 300);
    p = parse({"/H", "in"});
    EXPECT_EQ(p.settings.fit.frame_width, 704);
}

TEST(ReadArguments, NamesInOrderLastOutputWins)
{
    Parsed p = parse({"a", "b", "c"});
    EXPECT_EQ(p.settings.input_name, "a");
    EXPECT_EQ(p.settings.fit.output_name, "c");
    // An empty argument leaves the input empty, so the next one is the input.
    p = parse({"", "a", "b"});
    EXPECT_EQ(p.settings.input_name, "a");
    EXPECT_EQ(p.settings.fit.output_name, "b");
    // /P with nothing after it means no background picture.
    p = parse({"/Pfoo", "/P", "a"});
    EXPECT_EQ(p.settings.fit.background_name, "");
}

TEST(ReadArguments, HelpAndUnknownStopAtOnce)
{
    Parsed p = parse({"in", "/?", "/Q"});
    EXPECT_EQ(p.result, ARGS_HELP);
    p = parse({"/Q", "/?"});
    EXPECT_EQ(p.result, ARGS_UNKNOWN);
    EXPECT_EQ(p.bad, "/Q");
    for (const char *lone : {"/", "-"}) {
        p = parse({"in", lone, "/H5"});
        EXPECT_EQ(p.result, ARGS_UNKNOWN);
        EXPECT_EQ(p.bad, lone);
        EXPECT_EQ(p.settings.fit.frame_width, 704); // later arguments unread
    }
    p = parse({"-5"});
    EXPECT_EQ(p.result, ARGS_UNKNOWN);
    EXPECT_EQ(p.bad, "-5");
}

TEST(ReadArguments, LongNamesAreKeptWhole)
{
    std::string longname(1000, 'n');
    longname += ".bmp";
    Parsed p = parse({longname, longname + "x", "/P" + longname});
    EXPECT_EQ(p.settings.input_name, longname);
    EXPECT_EQ(p.settings.fit.output_name, longname + "x");
    EXPECT_EQ(p.settings.fit.background_name, longname);
}

} // namespace
