// The decisions a batch makes before any picture runs: where each output
// goes, which inputs a share keeps, how a list is split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/batch.h"

namespace {

// With keep_folders off only the last path part survives. With it on the path is resolved as text:
// "." and doubled slashes vanish, ".." removes the part before it, and a leading slash is dropped
// so the result stays under "out". A relative path that climbs above its start, such as
// "x/../../a.jpg", is refused, while ".." directly at the root is simply dropped.
TEST(BatchPlan, OutputsGoBelowTheFolderByLastPartOrMirroredPath)
{
    struct Case {
        const char *input;
        bool keep_folders;
        // A null pointer is passed on as an empty string, which keeps the input's own extension.
        const char *format;
        const char *output; // nullptr: refused
    } cases[] = {
        {"a.jpg", false, "", "out/a.jpg"},
        {"x/y/a.jpg", false, "", "out/a.jpg"},
        {"x/y/a.jpg", true, "", "out/x/y/a.jpg"},
        {"./x//y/./a.jpg", true, "", "out/x/y/a.jpg"},
        {"x/../y/a.jpg", true, "", "out/y/a.jpg"},
        {"/srv/p/a.jpg", true, "", "out/srv/p/a.jpg"},
        {"/../srv/a.jpg", true, "", "out/srv/a.jpg"},
        {"../a.jpg", true, nullptr, nullptr},
        {"x/../../a.jpg", true, nullptr, nullptr},
        {"../a.jpg", false, "", "out/a.jpg"},
        {"a.tar.jpg", false, "png", "out/a.tar.png"},
        {"name", false, "bmp", "out/name.bmp"},
        {".hidden", false, "tga", "out/.hidden.tga"},
        {"x/a.JPG", true, "tif", "out/x/a.tif"},
        {"x/", false, "", "out/x"},
        {"./.", false, "", nullptr},
    };
    for (const Case &c : cases) {
        std::vector<BatchItem> items;
        std::string error;
        const bool planned =
            plan_outputs({c.input}, "out", c.format ? c.format : "", c.keep_folders, items, error);
        if (!c.output) {
            EXPECT_FALSE(planned) << c.input;
            // A refusal has to name the offending input and leave no half-made plan behind.
            EXPECT_NE(error.find(c.input), std::string::npos) << error;
            EXPECT_TRUE(items.empty());
            continue;
        }
        // ASSERT rather than EXPECT, because items[0] below would be out of range after a failed
        // plan.
        ASSERT_TRUE(planned) << c.input << ": " << error;
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].input, c.input);
        EXPECT_EQ(items[0].output, c.output) << c.input;
    }
}

TEST(BatchPlan, TwoInputsForOneOutputAreRefusedNamingBoth)
{
    std::vector<BatchItem> items;
    std::string error;
    // The two clashing inputs are not neighbours in the list, so comparing each output only with
    // the previous one would miss them.
    EXPECT_FALSE(plan_outputs({"b.jpg", "x/a.jpg", "c.jpg", "y/a.jpg"}, "o", "", false, items, error));
    EXPECT_NE(error.find("'x/a.jpg'"), std::string::npos) << error;
    EXPECT_NE(error.find("'y/a.jpg'"), std::string::npos) << error;
    EXPECT_NE(error.find("'o/a.jpg'"), std::string::npos) << error;
    EXPECT_TRUE(items.empty());
    // Mirrored folders separate the same four inputs: o/x/a.jpg and o/y/a.jpg no longer clash.
    EXPECT_TRUE(plan_outputs({"b.jpg", "x/a.jpg", "c.jpg", "y/a.jpg"}, "o", "", true, items, error));
    EXPECT_EQ(items.size(), 4u);
    // The root folder is not doubled.
    EXPECT_TRUE(plan_outputs({"x/a.jpg"}, "/", "", false, items, error));
    EXPECT_EQ(items.at(0).output, "/a.jpg");
    // A format that makes two names one.
    EXPECT_FALSE(plan_outputs({"a.jpg", "a.bmp"}, "o", "png", false, items, error));
    // A name that would need a control character to forge a line is shown escaped.
    EXPECT_FALSE(plan_outputs({"x/a\nDone b.jpg", "y/a\nDone b.jpg"}, "o", "", false, items, error));
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(BatchPlan, ShardsTakeEveryNthOfTheSortedNames)
{
    const std::vector<std::string> names = {"e", "b", "g", "a", "d", "c", "f"};
    // A share count of 0 means no sharing: the list comes back whole and in its given order,
    // unsorted.
    EXPECT_EQ(shard_of(names, 0, 0), names);
    // Sorted, the names are a to g. Share 1 of 3 takes positions 0, 3 and 6, so the three shares
    // together cover each name once.
    EXPECT_EQ(shard_of(names, 1, 3), (std::vector<std::string>{"a", "d", "g"}));
    EXPECT_EQ(shard_of(names, 2, 3), (std::vector<std::string>{"b", "e"}));
    EXPECT_EQ(shard_of(names, 3, 3), (std::vector<std::string>{"c", "f"}));
    EXPECT_EQ(shard_of(names, 1, 1).size(), names.size());
    EXPECT_TRUE(shard_of({"a", "b"}, 3, 3).empty());
    // Byte order, whatever the locale.
    EXPECT_EQ(shard_of({"b", "B", "a", "\xc3\xa9"}, 1, 1),
              (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
}

TEST(BatchPlan, ListsSplitOnLineEndsOrNulBytes)
{
    EXPECT_EQ(split_names("a.jpg\nb c.jpg\n\nlast", false),
              (std::vector<std::string>{"a.jpg", "b c.jpg", "last"}));
    // The explicit length of 16 keeps the embedded NUL bytes; built from the bare literal, the
    // string would end after "a\nb.jpg".
    const std::string nul("a\nb.jpg\0c.jpg\0\0d", 16);
    EXPECT_EQ(split_names(nul, true), (std::vector<std::string>{"a\nb.jpg", "c.jpg", "d"}));
    EXPECT_TRUE(split_names("", false).empty());
    EXPECT_TRUE(split_names("\n\n", false).empty());
}

} // namespace
