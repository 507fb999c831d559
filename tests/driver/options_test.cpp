/*
 * Checks how command-line text becomes run settings, from single numbers up to whole argument
 * lists. Most tests go through parse(), which builds an argv, calls read_arguments and returns the
 * result code, the filled settings and the argument that stopped the reading. Arguments are taken
 * from left to right, so the cases depend on order: a later value replaces an earlier one, and a
 * stop leaves the rest unread. The test of absolute names also needs real files, because telling a
 * /P option from a path depends on what exists on disk.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "driver/options.h"
#include "test_support.h"

namespace {

TEST(ReadNumber, ReadsLikePercentDAndSaturates)
{
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // no digit, so "800px" gives 800. A sign must touch its digits, which is why "- 5" fails.
    // Values outside the int range stick at INT_MAX or INT_MIN instead of wrapping.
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
        // The starting 42 shows that a failed read leaves the caller's value alone; options rely
        // on this to keep an earlier or default value.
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

// Takes the list by value because argv points into these strings and needs them writable. The
// program name goes in before any pointer is taken, since inserting moves the strings. No null
// pointer closes argv, so the count alone marks its end.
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
    // Upper and lower case letters are mixed with both prefixes, and the names come last. Text
    // after a switch without a value is ignored, so "/zyes" means the same as "/Z".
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
    // "/H" and "/Habc" hold no number, so the 640 read before them stays.
    Parsed p = parse({"/H640", "/H", "/Habc", "/V300", "/Vx", "in"});
    ASSERT_EQ(p.result, ARGS_OK);
    EXPECT_EQ(p.settings.fit.frame_width, 640);
    EXPECT_EQ(p.settings.fit.frame_height, 300);
    // With no earlier value to keep, the default width remains.
    p = parse({"/H", "in"});
    EXPECT_EQ(p.settings.fit.frame_width, 704);
}

TEST(ReadArguments, NamesInOrderLastOutputWins)
{
    // The first name is the input; "b" is taken as the output and then replaced by "c".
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
    // Reading ends at "/?", so the unknown "/Q" behind it is not reported. The next case swaps the
    // two and gets the opposite result.
    Parsed p = parse({"in", "/?", "/Q"});
    EXPECT_EQ(p.result, ARGS_HELP);
    p = parse({"/Q", "/?"});
    EXPECT_EQ(p.result, ARGS_UNKNOWN);
    EXPECT_EQ(p.bad, "/Q");
    // A prefix with no letter after it is an unknown option, not a name.
    for (const char *lone : {"/", "-"}) {
        p = parse({"in", lone, "/H5"});
        EXPECT_EQ(p.result, ARGS_UNKNOWN);
        EXPECT_EQ(p.bad, lone);
        EXPECT_EQ(p.settings.fit.frame_width, 704); // later arguments unread
    }
    // A leading dash makes an option even before a digit, so a negative number cannot stand as a
    // bare name.
    p = parse({"-5"});
    EXPECT_EQ(p.result, ARGS_UNKNOWN);
    EXPECT_EQ(p.bad, "-5");
}

TEST(ReadArguments, LongNamesAreKeptWhole)
{
    // At 1004 characters and more, these names would show any cut made by a fixed-size buffer.
    std::string longname(1000, 'n');
    longname += ".bmp";
    Parsed p = parse({longname, longname + "x", "/P" + longname});
    EXPECT_EQ(p.settings.input_name, longname);
    EXPECT_EQ(p.settings.fit.output_name, longname + "x");
    EXPECT_EQ(p.settings.fit.background_name, longname);
}

// An argument that begins with a slash is a name when a further slash follows
// its letter; with P only when what follows the letter is no file and the
// whole argument is a place (an existing file or a file in a folder).
TEST(ReadArguments, AbsoluteNamesAreNames)
{
    // A real file is needed because the P cases are decided by looking at the disk: "/P" followed
    // by an existing file is the background option.
    TempDir dir;
    write_file(dir.file("back.jpg"), Bytes(4, 1));
    const std::string back = dir.file("back.jpg");
    struct Case { std::string arg; bool name; } cases[] = {
        {"/home/me/out.jpg", true},
        {"/var/tmp/x.jpg", true},
        {"/zpool/a/b.jpg", true}, // no such folder: the letter is not P, so a name anyway
        {"/h/", true},
        {"/Z", false},
        {"/H800", false},
        {"/x.jpg", false},        // the root folder: an option, -- makes it a name
        {"/", false},
        {"//", false},            // no letter before the further slash
        {"-home/me/out.jpg", false},
        {"/proc/self/x.jpg", true},  // P, "roc/self/x.jpg" is no file, /proc/self is a folder
        {"/pictures/nowhere/x.jpg", false}, // P, and no such folder
        {"/P" + back, false},        // the background picture exists
        {"/p" + back, false},
        {"/P" + dir.file("none.jpg"), false}, // "/P/tmp/..." is no place either
        {"/Pbacks/blue.jpg", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_absolute_name(c.arg.c_str()), c.name) << c.arg;

    // The same rule seen through the whole reader. If "/home/me/in.jpg" or "/var/tmp/out.jpg" were
    // read as /H or /V, the name would be lost; the frame size checks confirm that neither option
    // touched it.
    Parsed p = parse({"/home/me/in.jpg", "/var/tmp/out.jpg", "/Z", "/P" + back});
    ASSERT_EQ(p.result, ARGS_OK);
    EXPECT_EQ(p.settings.input_name, "/home/me/in.jpg");
    EXPECT_EQ(p.settings.fit.output_name, "/var/tmp/out.jpg");
    EXPECT_EQ(p.settings.fit.frame_width, 704);
    EXPECT_EQ(p.settings.fit.frame_height, 576);
    EXPECT_TRUE(p.settings.fit.zoom_inside);
    EXPECT_EQ(p.settings.fit.background_name, back);
}

TEST(ReadArguments, DoubleDashEndsTheOptions)
{
    // "/Z" stands before the "--" and still counts. "/H800" and "--help" after it become the input
    // and output names, so the width stays 704 and no help is asked for.
    Parsed p = parse({"/Z", "--", "/H800", "--help"});
    ASSERT_EQ(p.result, ARGS_OK);
    EXPECT_TRUE(p.settings.fit.zoom_inside);
    EXPECT_EQ(p.settings.fit.frame_width, 704);
    EXPECT_FALSE(p.settings.extra.help);
    EXPECT_EQ(p.settings.input_name, "/H800");
    EXPECT_EQ(p.settings.fit.output_name, "--help");
    // A second -- is a name too.
    p = parse({"--", "a", "--"});
    EXPECT_EQ(p.settings.names, (std::vector<std::string>{"a", "--"}));
}

TEST(ReadArguments, EveryBareArgumentIsKept)
{
    // An option's value must be joined to its letter: "/H" does not take the next argument, so
    // "800" is kept as a name. The names list also holds "b.jpg", which the single output name
    // would have lost.
    Parsed p = parse({"a.jpg", "/Z", "b.jpg", "c.jpg", "/H", "800"});
    ASSERT_EQ(p.result, ARGS_OK);
    EXPECT_EQ(p.settings.names, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "800"}));
}

TEST(ReadArguments, LongOptions)
{
    // Quality must be a whole number from 1 to 100. Unlike the slash options, trailing text such
    // as "7x" is an error here, and so is a value given to a plain switch. The reported text is
    // the argument as typed, value included.
    struct Case { std::vector<std::string> args; ArgsResult result; std::string bad; } cases[] = {
        {{"--quiet", "--verbose", "--unix-exit", "in"}, ARGS_OK, ""},
        {{"--quality=1", "in"}, ARGS_OK, ""},
        {{"in", "--quality=100"}, ARGS_OK, ""},
        {{"in", "--quality=0"}, ARGS_BAD_VALUE, "--quality=0"},
        {{"in", "--quality=101"}, ARGS_BAD_VALUE, "--quality=101"},
        {{"in", "--quality=7x"}, ARGS_BAD_VALUE, "--quality=7x"},
        {{"in", "--quality"}, ARGS_BAD_VALUE, "--quality"},
        {{"in", "--quiet=1"}, ARGS_BAD_VALUE, "--quiet=1"},
        {{"in", "--kitten"}, ARGS_UNKNOWN, "--kitten"},
        {{"in", "--Quiet"}, ARGS_UNKNOWN, "--Quiet"}, // long names are lower case only
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.result, c.result) << c.args.back();
        EXPECT_EQ(p.bad, c.bad) << c.args.back();
    }
    Parsed p = parse({"--quality=30", "in"});
    EXPECT_EQ(p.settings.fit.write.quality, 30);
    // 75 is the quality when none is given.
    EXPECT_EQ(parse({"in"}).settings.fit.write.quality, 75);
    // --help and --version end the reading, as /? does.
    p = parse({"--help", "/Q", "in"});
    // Unlike "/?", which returns ARGS_HELP, the long form returns ARGS_OK and sets a flag, so a
    // caller has to check the flag as well. The input name stays empty because "in" was never
    // reached.
    EXPECT_EQ(p.result, ARGS_OK);
    EXPECT_TRUE(p.settings.extra.help);
    EXPECT_EQ(p.settings.input_name, "");
    p = parse({"--version", "--kitten"});
    EXPECT_EQ(p.result, ARGS_OK);
    EXPECT_TRUE(p.settings.extra.version);
}

} // namespace
