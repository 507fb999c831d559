// The GIF reader's bounds and short files, on files the program's own writer
// makes and then damages; and giflib is loaded only by a run that needs it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/reason.h"
#include "formats/formats.h"
#include "formats/gif.h"
#include "formats/jpeg.h"
#include "test_support.h"

namespace {

// A 200 x 100 palette picture written by the program, and its bytes: its
// image data runs over many sub-blocks.
constexpr int W = 200, H = 100;
Bytes written_gif(const TempDir &dir, PlanarImage &img)
{
    make_pattern(img, W, H, IMG_PAL, 9);
    EXPECT_TRUE(save_image(dir.file("w.gif"), img));
    return read_file(dir.file("w.gif"));
}

// Where the first image descriptor's fields start: after the screen
// descriptor (13 bytes) and the 256-colour global map, past the ','.
constexpr size_t DESCRIPTOR = 13 + 768 + 1;

void put16(Bytes &b, size_t at, unsigned v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

TEST(Gif, ShortFileKeepsItsRowsTheRestIndexZero)
{
    TempDir dir;
    ScopedImage img;
    const Bytes file = written_gif(dir, *img);
    ASSERT_GT(file.size(), DESCRIPTOR + 60);
    int partial = 0;
    for (size_t cut = DESCRIPTOR + 10; cut < file.size(); cut += 997) {
        write_file(dir.file("cut.gif"), Bytes(file.begin(), file.begin() + long(cut)));
        ScopedImage back;
        if (!load_image(dir.file("cut.gif"), *back, 0, 0)) {
            EXPECT_EQ(back->allocated, 0);
            continue;
        }
        ASSERT_EQ(back->type, IMG_PAL);
        ASSERT_EQ(back->width, W);
        ASSERT_EQ(back->height, H);
        // Whole rows as written, then rows of index 0.
        int y = 0;
        while (y < H && std::equal(back->plane0 + W * y, back->plane0 + W * y + W, img->plane0 + W * y))
            ++y;
        if (y < H)
            ++partial;
        EXPECT_GE(y, 1) << cut;
        for (int r = y; r < H; ++r)
            EXPECT_EQ(Bytes(back->plane0 + W * r, back->plane0 + W * r + W), Bytes(W, 0)) << cut << " row " << r;
    }
    EXPECT_GT(partial, 0) << "no cut gave a partial picture";
}

TEST(Gif, Refuses)
{
    TempDir dir;
    ScopedImage img;
    const Bytes file = written_gif(dir, *img);
    Bytes huge_screen = file;
    put16(huge_screen, 6, 65535);
    put16(huge_screen, 8, 65535);
    Bytes huge_frame = file; // 65535 x 65535 from a few hundred bytes
    put16(huge_frame, DESCRIPTOR + 4, 65535);
    put16(huge_frame, DESCRIPTOR + 6, 65535);
    Bytes wide_frame = file; // within the limit, but its first line does not decode
    put16(wide_frame, DESCRIPTOR + 4, 60000);
    put16(wide_frame, DESCRIPTOR + 6, 4000);
    Bytes zero_frame = file;
    put16(zero_frame, DESCRIPTOR + 4, 0);
    Bytes no_frame(file.begin(), file.begin() + long(DESCRIPTOR - 1));
    no_frame.push_back(';');
    const std::vector<std::pair<const char *, Bytes>> refused = {
        {"empty", {}},
        {"not a GIF", {'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"logical screen of 65535 x 65535", huge_screen},
        {"frame of 65535 x 65535", huge_frame},
        {"frame of which no line decodes", wide_frame},
        {"frame of width 0", zero_frame},
        {"no frame before the trailer", no_frame},
        {"header only", Bytes(file.begin(), file.begin() + 13)},
    };
    for (const auto &c : refused) {
        write_file(dir.file("bad.gif"), c.second);
        ScopedImage back;
        clear_reason();
        EXPECT_FALSE(load_image(dir.file("bad.gif"), *back, 0, 0)) << c.first;
        EXPECT_EQ(back->allocated, 0) << c.first;
        EXPECT_NE(failure_reason(), "") << c.first;
    }
}

TEST(Gif, SidesAbove65535AreNotWritten)
{
    TempDir dir;
    ScopedImage wide;
    fill_image(*wide, 65536, 1, IMG_GRAY, 7);
    EXPECT_FALSE(save_image(dir.file("wide.gif"), *wide));
    EXPECT_FALSE(file_exists(dir.file("wide.gif")));
}

// The libraries a run of the program opens, from strace.
std::string opened_libraries(const std::vector<std::string> &args, const TempDir &dir)
{
    std::string command = "cd " + shell_quote(dir.path()) + " && strace -f -e trace=openat,open " + QUORVEL_EXE;
    for (const std::string &a : args)
        command += " " + shell_quote(a);
    RunResult r = run_shell(command + " 2>&1 >/dev/null | grep -o 'lib[a-z0-9_+-]*\\.so[.0-9]*' | sort -u");
    return r.out;
}

TEST(Gif, LibraryLoadedOnlyForAGifFile)
{
    REQUIRE_TOOL("strace");
    TempDir dir;
    ScopedImage img;
    make_pattern(*img, 8, 8, IMG_RGB, 1);
    ASSERT_TRUE(save_image(dir.file("a.jpg"), *img));
    ASSERT_TRUE(save_image(dir.file("a.gif"), *img));
    const std::string jpeg_run = opened_libraries({"a.jpg", "b.jpg", "/H16", "/V16"}, dir);
    EXPECT_NE(jpeg_run.find("libjpeg"), std::string::npos) << jpeg_run;
    EXPECT_EQ(jpeg_run.find("libgif"), std::string::npos) << jpeg_run;
    EXPECT_NE(opened_libraries({"a.gif", "b.jpg", "/H16", "/V16"}, dir).find("libgif.so.7"), std::string::npos);
    EXPECT_NE(opened_libraries({"a.jpg", "b.gif", "/H16", "/V16"}, dir).find("libgif.so.7"), std::string::npos);
}

} // namespace
