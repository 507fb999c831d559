#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

#include "formats/byte_order.h"
#include "formats/file_io.h"
#include "formats/formats.h"
#include "core/reason.h"
#include "test_support.h"

namespace {

TEST(GetExtension, RightmostDotAmongLastFiveCharacters)
{
    struct Case { const char *name; const char *ext; } cases[] = {
        {"photo.bmp", "BMP"},   {"photo.Jpg", "JPG"},    {"photo.JIF", "JIF"},
        {"photo.jpeg", "JPEG"}, {"scan.tiff", "TIFF"},   {"archive.bmp.gz", "GZ"},
        {"name.", ""},          {"noext", ""},           {".bmp", "BMP"},
        {"a.b.c", "C"},         {"x.abcde", ""},         {"dir.d/file", ""},
        {"dir.x\\file", ""},    {"a.\\b", ""},           {"", ""},
        {"p.t1f", "T1F"},       {"./pic.pcx", "PCX"},    {"x.tG a", "TG A"},
        {"..", ""},             {"ab.c.", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_extension(c.name), c.ext) << c.name;
}

TEST(ByteOrder, ReadsBothOrdersAndEndOfFileAsAllOnes)
{
    TempDir dir;
    std::string path = dir.file("bytes");
    write_file(path, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01});
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_u16(f, YES), 0x3412);
    EXPECT_EQ(read_u16(f, 0), 0x5678);
    EXPECT_EQ(read_u32(f, YES), int32_t(0xF0DEBC9Au)); // negative as a signed field
    EXPECT_EQ(read_u16(f, YES), 0xFF01);               // one byte left, then end of file
    EXPECT_EQ(read_u16(f, YES), 65535);
    EXPECT_EQ(read_u32(f, 0), -1);
    fclose(f);

    write_file(path, {0xFF, 0xFF, 0xFF, 0xFE});
    f = fopen(path.c_str(), "rb");
    EXPECT_EQ(read_u32(f, 0), -2);
    fclose(f);
}

TEST(ByteOrder, WritesBothOrdersLowSixteenBits)
{
    TempDir dir;
    std::string path = dir.file("out");
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    write_u16(0x12345, f, YES);
    write_u16(0xABCD, f, 0);
    write_u32(0x01020304, f, YES);
    write_u32(0x01020304, f, 0);
    fclose(f);
    EXPECT_EQ(read_file(path), (Bytes{0x45, 0x23, 0xAB, 0xCD, 4, 3, 2, 1, 1, 2, 3, 4}));
}

TEST(FileIo, FinishWriteReportsEveryFailure)
{
    TempDir dir;
    std::string path = dir.file("ok");
    FilePtr file = open_file(path.c_str(), "wb");
    ASSERT_TRUE(file);
    fputs("abc", file.get());
    EXPECT_TRUE(finish_write(std::move(file)));
    EXPECT_EQ(read_file(path), (Bytes{'a', 'b', 'c'}));

    EXPECT_FALSE(finish_write(FilePtr())); // nothing was opened

    // A write refused at once (a stream opened for reading) and one that
    // fails only when the buffer is flushed (a full device).
    file = open_file(path.c_str(), "rb");
    ASSERT_TRUE(file);
    fputc('x', file.get());
    EXPECT_FALSE(finish_write(std::move(file)));
    if (file_exists("/dev/full")) {
        file = open_file("/dev/full", "wb");
        ASSERT_TRUE(file);
        fputs("abc", file.get());
        EXPECT_FALSE(finish_write(std::move(file)));
    }
}

TEST(FileIo, FileLengthLeavesThePositionAtTheStart)
{
    TempDir dir;
    std::string path = dir.file("nine");
    write_file(path, Bytes(9, 1));
    FilePtr file = open_file(path.c_str(), "rb");
    ASSERT_TRUE(file);
    fgetc(file.get());
    fgetc(file.get());
    EXPECT_EQ(file_length(file.get()), 9);
    EXPECT_EQ(ftell(file.get()), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FilePtr pipe_end(fdopen(fds[0], "rb"));
    ASSERT_TRUE(pipe_end);
    EXPECT_EQ(file_length(pipe_end.get()), -1); // a pipe cannot be measured
    close(fds[1]);
}

TEST(Dispatch, UnknownExtensionsAreRaw)
{
    TempDir dir;
    ScopedImage img;
    make_pattern(*img, 6, 4, IMG_RGB);
    for (const char *name : {"a.jpgx", "b.pngx", "c.bmp.gz", "d.", "e", "f.raw", "g.tiffs", "h.dat", "i.gifs"}) {
        std::string path = dir.file(name);
        ASSERT_TRUE(save_image(path, *img)) << name;
        EXPECT_EQ(read_file(path).size(), 3u * 6 * 4 + 4) << name;
        ScopedImage back;
        ASSERT_TRUE(load_image(path, *back, 0, 0)) << name;
        EXPECT_EQ(back->type, IMG_RGB);
        EXPECT_EQ(plane_bytes(*back, 2), plane_bytes(*img, 2));
    }
}

// The writer a name and a type select shows in the first bytes of the file;
// the reader the same name selects loads the file back at its size.
TEST(Dispatch, ExtensionChoosesReaderAndWriter)
{
    TempDir dir;
    using Check = std::function<bool(const Bytes &)>;
    auto bmp = [](int bits) {
        return Check([bits](const Bytes &b) {
            return b[0] == 'B' && b[1] == 'M' && (b[28] | (b[29] << 8)) == bits;
        });
    };
    Check tiff = [](const Bytes &b) {
        return (b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
               (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42);
    };
    Check tga = [](const Bytes &b) { return b[2] == 2 && b[16] == 24; };
    Check pcx = [](const Bytes &b) { return b[0] == 10 && b[3] == 8; };
    Check jpeg = [](const Bytes &b) { return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; };
    Check png = [](const Bytes &b) { return b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G'; };
    auto raw = [](size_t planes) {
        return Check([planes](const Bytes &b) { return b.size() == planes * 24 * 16 + 4; });
    };
    struct Case { const char *name; int type; Check looks_right; int back_type; } cases[] = {
        {"rgb.bmp", IMG_RGB, bmp(24), IMG_RGB},   {"grey.BMP", IMG_GRAY, bmp(8), IMG_PAL},
        {"pal.Bmp", IMG_PAL, bmp(8), IMG_PAL},    {"pic.tif", IMG_RGB, tiff, IMG_RGB},
        {"pic.TGA", IMG_GRAY, tga, IMG_RGB},      {"pic.pcx", IMG_RGB, pcx, IMG_PAL},
        {"pic.Jpg", IMG_RGB, jpeg, IMG_RGB},      {"pic.JIF", IMG_GRAY, jpeg, IMG_GRAY},
        {"grey.raw", IMG_GRAY, raw(1), IMG_GRAY}, {"pal.raw", IMG_PAL, raw(3), IMG_RGB},
        // The four-letter names of JPEG and TIFF files, and PNG.
        {"logo.png", IMG_RGB, png, IMG_RGB},      {"grey.PNG", IMG_GRAY, png, IMG_GRAY},
        {"pal.Png", IMG_PAL, png, IMG_PAL},       {"photo.jpeg", IMG_RGB, jpeg, IMG_RGB},
        {"grey.JPEG", IMG_GRAY, jpeg, IMG_GRAY},  {"scan.tiff", IMG_RGB, tiff, IMG_RGB},
        {"scan.TIFF", IMG_GRAY, tiff, IMG_RGB},
        // Other names of JPEG and BMP files.
        {"photo.jfif", IMG_RGB, jpeg, IMG_RGB},   {"grey.JPE", IMG_GRAY, jpeg, IMG_GRAY},
        {"pic.dib", IMG_RGB, bmp(24), IMG_RGB},   {"pal.DIB", IMG_PAL, bmp(8), IMG_PAL},
    };
    for (const Case &c : cases) {
        ScopedImage img;
        make_pattern(*img, 24, 16, c.type);
        std::string path = dir.file(c.name);
        ASSERT_TRUE(save_image(path, *img)) << c.name;
        Bytes file = read_file(path);
        ASSERT_GE(file.size(), 32u) << c.name;
        EXPECT_TRUE(c.looks_right(file)) << c.name;
        ScopedImage back;
        ASSERT_TRUE(load_image(path, *back, 0, 0)) << c.name;
        EXPECT_EQ(back->width, 24) << c.name;
        EXPECT_EQ(back->height, 16) << c.name;
        EXPECT_EQ(back->type, c.back_type) << c.name;
    }
}

// A name that promises a picture format this program does not write is not
// saved at all (RAW planes under it would be a file that is not what its name
// says), and says why; an existing file of that name stays as it was. The
// formats a writer may come for are written as themselves or not at all.
TEST(Dispatch, ImageFormatsWithoutAWriterAreNotWritten)
{
    TempDir dir;
    ScopedImage img;
    make_pattern(*img, 6, 4, IMG_RGB);
    const std::vector<std::string> names = {"a.gif", "b.webp", "c.heic", "d.heif", "e.avif", "f.jxl",
                                            "g.jp2", "h.ppm",  "i.pgm",  "j.pbm",  "k.pnm",  "l.pam",
                                            "m.ico", "n.PSD",  "o.exr",  "p.svg",  "q.cr2",  "r.NEF",
                                            "s.arw", "t.dng"};
    for (const std::string &name : names) {
        const std::string path = dir.file(name);
        std::string ext = name.substr(2);
        for (char &c : ext)
            c = char(tolower(c));
        if (save_image(path, *img)) {
            EXPECT_TRUE(looks_like_format(read_file(path), ext)) << name;
            continue;
        }
        EXPECT_FALSE(file_exists(path)) << name;
        EXPECT_NE(failure_reason().find("files are not written"), std::string::npos) << name;
        write_file(path, Bytes(10, 7));
        EXPECT_FALSE(save_image(path, *img)) << name;
        EXPECT_EQ(read_file(path), Bytes(10, 7)) << name;
    }
    EXPECT_EQ(folder_entries(dir.path()).size(), names.size()); // no temporary file left
}

} // namespace
