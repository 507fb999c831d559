// The GIF reader's bounds and short files, on files the program's own writer
// makes and then damages; and giflib is loaded only by a run that needs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "core/reason.h"
#include "formats/formats.h"
#include "formats/gif.h"
#include "formats/jpeg.h"
#include "kept_picture.h"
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

// A GIF of one frame on a screen, in an 8-bit code stream that never grows
// its codes (a clear code before every 254 indices): the palette entry i is
// (i, 255 - i, 7 * i). `lines` are the frame's lines as the file stores
// them (interlaced: in the order of the passes).
Bytes one_frame_gif(int screen_w, int screen_h, int left, int top, int w, int h, bool interlaced,
                    int transparent, const std::vector<Bytes> &lines)
{
    Bytes out = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0xF7, 0, 0};
    put16(out, 6, unsigned(screen_w));
    put16(out, 8, unsigned(screen_h));
    for (int i = 0; i < 256; ++i)
        out.insert(out.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(7 * i)});
    if (transparent >= 0)
        out.insert(out.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0});
    out.push_back(',');
    const size_t d = out.size();
    out.resize(d + 9, 0);
    put16(out, d, unsigned(left));
    put16(out, d + 2, unsigned(top));
    put16(out, d + 4, unsigned(w));
    put16(out, d + 6, unsigned(h));
    out[d + 8] = interlaced ? 0x40 : 0;
    out.push_back(8); // the minimum code size
    Bytes codes;
    uint32_t bits = 0;
    int nbits = 0;
    auto emit = [&](unsigned code) {
        bits |= code << nbits;
        nbits += 9;
        while (nbits >= 8) {
            codes.push_back(uint8_t(bits));
            bits >>= 8;
            nbits -= 8;
        }
    };
    int run = 0;
    emit(256);
    for (const Bytes &line : lines)
        for (uint8_t index : line) {
            if (run == 254) {
                emit(256);
                run = 0;
            }
            emit(index);
            ++run;
        }
    emit(257);
    if (nbits)
        codes.push_back(uint8_t(bits));
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), codes.begin() + long(at), codes.begin() + long(at + n));
    }
    out.push_back(0);
    out.push_back(';');
    return out;
}

// What a reader hands a sink for a GIF: the rows it hands (top first, each
// once: those above the frame blank, those below left to the sink's end,
// both index 0 or transparent black), their layout, and what the format
// says of alpha.
struct GifRows {
    const char *what;
    int screen_w, screen_h, left, top, w, h;
    bool interlaced;
    int transparent;
    int skip_below;        // rows the sink does not want
    std::vector<int> rows; // the rows handed over
    int layout;
};

// Line i of a frame w wide: indices 10 * i + x (index 3 is transparent where asked).
Bytes frame_line(int i, int w)
{
    Bytes line;
    for (int x = 0; x < w; ++x)
        line.push_back(uint8_t(10 * i + x));
    return line;
}

TEST(GifRows, TheRowsTheSinkIsHanded)
{
    const std::vector<GifRows> cases = {
        {"the frame fills the screen", 4, 3, 0, 0, 4, 3, false, -1, 0, {0, 1, 2}, ROW_GREY},
        {"a frame inside the screen", 7, 6, 2, 1, 3, 2, false, -1, 0, {0, 1, 2}, ROW_GREY},
        {"unwanted lines decoded and dropped", 3, 9, 0, 0, 3, 9, false, -1, 6, {6, 7, 8}, ROW_GREY},
        {"unwanted rows above the frame", 3, 9, 0, 4, 3, 5, false, -1, 6, {6, 7, 8}, ROW_GREY},
        {"interlaced: top first", 2, 11, 0, 0, 2, 11, true, -1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, ROW_GREY},
        {"interlaced, unwanted rows", 2, 11, 0, 0, 2, 11, true, -1, 9, {9, 10}, ROW_GREY},
        {"interlaced frame inside the screen", 5, 12, 1, 2, 3, 7, true, -1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}, ROW_GREY},
        {"transparent: RGBA rows", 6, 4, 1, 1, 4, 2, false, 3, 0, {0, 1, 2}, ROW_RGBA},
        {"transparent and interlaced", 4, 9, 0, 0, 4, 9, true, 13, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}, ROW_RGBA},
    };
    TempDir dir;
    for (const GifRows &c : cases) {
        SCOPED_TRACE(c.what);
        // The frame's lines in the file's order: line i of the picture holds
        // indices 10 * i + x.
        std::vector<int> order;
        if (c.interlaced) {
            for (int pass : {0, 4, 2, 1})
                for (int i = pass; i < c.h; i += pass == 0 ? 8 : pass == 4 ? 8 : pass == 2 ? 4 : 2)
                    order.push_back(i);
        } else {
            for (int i = 0; i < c.h; ++i)
                order.push_back(i);
        }
        std::vector<Bytes> lines;
        for (int i : order)
            lines.push_back(frame_line(i, c.w));
        write_file(dir.file("f.gif"), one_frame_gif(c.screen_w, c.screen_h, c.left, c.top, c.w, c.h, c.interlaced,
                                                    c.transparent, lines));
        KeptPicture sink;
        sink.skip_below = c.skip_below;
        ASSERT_TRUE(load_picture(dir.file("f.gif"), sink, 0, 0));
        EXPECT_EQ(sink.begins, 1);
        EXPECT_EQ(sink.ends, 1);
        EXPECT_EQ(sink.format.width, c.screen_w);
        EXPECT_EQ(sink.format.height, c.screen_h);
        EXPECT_EQ(sink.format.type, c.transparent >= 0 ? IMG_RGB : IMG_PAL);
        EXPECT_EQ(sink.format.has_alpha, c.transparent >= 0);
        if (c.transparent >= 0) {
            EXPECT_EQ(sink.format.alpha, AlphaRule::OPAQUE_DROPPED);
            EXPECT_FALSE(sink.format.premultiplied);
        } else {
            ASSERT_EQ(sink.palette.size(), 768u);
            EXPECT_EQ(sink.palette[3 * 5 + 1], 250);
        }
        std::vector<int> handed;
        for (const KeptRow &row : sink.rows) {
            handed.push_back(row.y);
            if (row.blank) {
                EXPECT_LT(row.y, c.top) << "a blank row in the frame";
                continue;
            }
            ASSERT_EQ(row.layout, c.layout);
            const int bytes = row_layout_bytes(c.layout);
            // The row as the picture shows it: the frame's line between zeros.
            Bytes expected(size_t(c.screen_w * bytes), 0);
            const Bytes line = frame_line(row.y - c.top, c.w);
            for (int x = 0; x < c.w; ++x) {
                const uint8_t index = line[size_t(x)];
                uint8_t *px = expected.data() + size_t((c.left + x) * bytes);
                if (c.layout == ROW_GREY)
                    px[0] = index;
                else if (index != c.transparent) {
                    px[0] = index;
                    px[1] = uint8_t(255 - index);
                    px[2] = uint8_t(7 * index);
                    px[3] = 255;
                }
            }
            EXPECT_EQ(row.pixels, expected) << "row " << row.y;
        }
        EXPECT_EQ(handed, c.rows);
        // The record keeps the alpha: the screen around the frame or the
        // transparent index is transparent.
        ASSERT_TRUE(sink.img.valid);
        EXPECT_EQ(sink.img.alpha != nullptr, c.transparent >= 0);
    }
}

// A transparent index no pixel has leaves the picture opaque: no alpha.
TEST(GifRows, AnUnusedTransparentIndexIsOpaque)
{
    TempDir dir;
    write_file(dir.file("f.gif"), one_frame_gif(3, 2, 0, 0, 3, 2, false, 200, {frame_line(0, 3), frame_line(1, 3)}));
    ScopedImage img;
    ASSERT_TRUE(load_image(dir.file("f.gif"), *img, 0, 0));
    EXPECT_EQ(img->type, IMG_RGB);
    EXPECT_EQ(img->alpha, nullptr);
    EXPECT_EQ(img->plane1[4], 255 - 11);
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
