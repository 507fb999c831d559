// Fuzz target: a whole run of the program, as a user would start it, on a
// hostile picture and a hostile background picture.
//
// The first HEADER bytes choose the command line:
//   0  input format          (raw bmp pcx tga tif jpg png, modulo 7)
//   1  output format         (the same list)
//   2  frame width           (1 to 64, or 64 to 829 with flag 32)
//   3  frame height          (the same)
//   4  flags: 1 /Z, 2 /F, 4 /P, 8 the background is the input file itself,
//      16 /X and /Y from bytes 12 and 13, 32 a large frame
//   5  shadow, signed        (/S; 0 gives none)
//   6, 7, 8  background colour (/R /G /B)
//   9  background picture's format (modulo 7)
//   10, 11  length of the background picture, little-endian
//   12, 13  /X and /Y, 1 to 256
// After them come the background picture's bytes (with flag 4 and not flag
// 8) and then the input file's.
//
// Whatever the files hold: the inputs stay byte-identical, exit code 1 comes
// with an output that loads back at the frame's size, exit code 0 leaves no
// output, and no temporary file is left behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/run.h"
#include "formats/formats.h"
#include "fuzz_common.h"

namespace {

const char *const EXTENSIONS[] = {".raw", ".bmp", ".pcx", ".tga", ".tif", ".jpg", ".png"};
constexpr size_t FORMATS = sizeof EXTENSIONS / sizeof EXTENSIONS[0];
constexpr size_t HEADER = 14;

enum Flags {
    ZOOM_INSIDE = 1,
    ZOOM_FILL = 2,
    BACKGROUND = 4,
    BACKGROUND_IS_INPUT = 8,
    SOURCE_SIZE = 16,
    LARGE_FRAME = 32,
};

int frame_side(uint8_t v, bool large)
{
    return large ? 64 + 3 * v : v % 64 + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet_stdout();
    fuzz::reset_drawing_state();
    static fuzz::ScratchFolder folder("fit");
    if (size < HEADER)
        return 0;
    const uint8_t flags = data[4];
    const std::string in_path = folder.relative_file(std::string("in") + EXTENSIONS[data[0] % FORMATS]);
    const std::string out_path = folder.relative_file(std::string("out") + EXTENSIONS[data[1] % FORMATS]);
    const int frame_width = frame_side(data[2], flags & LARGE_FRAME);
    const int frame_height = frame_side(data[3], flags & LARGE_FRAME);

    const uint8_t *rest = data + HEADER;
    size_t left = size - HEADER;
    std::string back_path;
    const uint8_t *back = nullptr;
    size_t back_size = 0;
    if ((flags & BACKGROUND) && (flags & BACKGROUND_IS_INPUT)) {
        back_path = in_path;
    } else if (flags & BACKGROUND) {
        back_path = folder.relative_file(std::string("back") + EXTENSIONS[data[9] % FORMATS]);
        back_size = std::min<size_t>(size_t(data[10] | data[11] << 8), left);
        back = rest;
        rest += back_size;
        left -= back_size;
        if (!fuzz::write_bytes(back_path, back, back_size))
            return 0;
    }
    if (!fuzz::write_bytes(in_path, rest, left))
        return 0;

    std::vector<std::string> args = {"quorvel", in_path, out_path,
                                     "/H" + std::to_string(frame_width),
                                     "/V" + std::to_string(frame_height),
                                     "/R" + std::to_string(data[6]),
                                     "/G" + std::to_string(data[7]),
                                     "/B" + std::to_string(data[8])};
    if (flags & ZOOM_INSIDE)
        args.push_back("/Z");
    if (flags & ZOOM_FILL)
        args.push_back("/F");
    if (int8_t(data[5]) != 0)
        args.push_back("/S" + std::to_string(int8_t(data[5])));
    if (flags & BACKGROUND)
        args.push_back("/P" + back_path);
    if (flags & SOURCE_SIZE) {
        args.push_back("/X" + std::to_string(data[12] + 1));
        args.push_back("/Y" + std::to_string(data[13] + 1));
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const int code = run(int(args.size()), argv.data());

    FUZZ_CHECK(code == 0 || code == 1);
    FUZZ_CHECK(fuzz::file_holds(in_path, rest, left));
    if (back)
        FUZZ_CHECK(fuzz::file_holds(back_path, back, back_size));
    std::set<std::string> expected = {in_path.substr(in_path.rfind('/') + 1)};
    if (back)
        expected.insert(back_path.substr(back_path.rfind('/') + 1));
    if (code == 1) {
        PlanarImage written{};
        FUZZ_CHECK(load_image(out_path, written, 0, 0));
        fuzz::check_loaded(written);
        FUZZ_CHECK(written.width == frame_width && written.height == frame_height);
        free_image(written);
        expected.insert(out_path.substr(out_path.rfind('/') + 1));
    }
    FUZZ_CHECK(folder.names() == expected);

    unlink(out_path.c_str());
    unlink(in_path.c_str());
    if (back)
        unlink(back_path.c_str());
    return 0;
}
