// Shared by the fuzz targets: a scratch folder per process for the files a
// run reads and writes, and the checks every target makes on a loaded
// picture. A broken promise ends the process with abort(), which libFuzzer
// and the replay driver both report as a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_FUZZ_ASAN 1
#endif
#ifndef QUORVEL_FUZZ_ASAN
#define QUORVEL_FUZZ_ASAN 0
#endif
#if QUORVEL_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "draw/draw.h"
#include "core/image.h"

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

namespace fuzz {

// The files of one process live in a folder of their own, so that anything
// a run leaves behind (a writer's temporary file) can be seen.
class ScratchFolder {
public:
    explicit ScratchFolder(const char *stem)
    {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel-fuzz-" + stem + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        FUZZ_CHECK(mkdtemp(buffer.data()) != nullptr);
        path_ = buffer.data();
    }
    ~ScratchFolder()
    {
        for (const std::string &name : names())
            unlink(file(name).c_str());
        rmdir(path_.c_str());
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // The same file named from the current folder without a leading slash:
    // the program takes any argument that begins with one for an option.
    std::string relative_file(const std::string &name) const
    {
        char cwd[4096];
        FUZZ_CHECK(getcwd(cwd, sizeof cwd) != nullptr && path_[0] == '/');
        std::string up;
        for (const char *p = cwd; *p; ++p)
            if (*p == '/' && p[1] != '\0')
                up += "../";
        return up + file(name).substr(1);
    }

    std::set<std::string> names() const
    {
        std::set<std::string> found;
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    found.insert(e->d_name);
            closedir(d);
        }
        return found;
    }

private:
    std::string path_;
};

inline bool write_bytes(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// The whole file; false when it cannot be read.
inline bool read_bytes(const std::string &path, std::vector<uint8_t> &out)
{
    out.clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

inline bool file_holds(const std::string &path, const uint8_t *data, size_t size)
{
    std::vector<uint8_t> now;
    return read_bytes(path, now) && now.size() == size && (size == 0 || memcmp(now.data(), data, size) == 0);
}

inline bool file_exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The progress indicator would flood the fuzzer's output.
inline void quiet_stdout()
{
    static bool done = false;
    if (!done && freopen("/dev/null", "w", stdout))
        done = true;
}

// Every run starts from the drawing state a fresh process has, so that a
// finding replays the same way on its own.
inline void reset_drawing_state()
{
    set_pen_color(255, 255, 255);
    set_draw_mode(DRAW_COPY);
}

// Every byte of the buffer must be there. Under AddressSanitizer its shadow
// memory is asked, which is far quicker than an instrumented loop; elsewhere
// (valgrind, plain replays) the bytes are read.
inline void readable(const uint8_t *p, size_t n)
{
#if QUORVEL_FUZZ_ASAN
    FUZZ_CHECK(__asan_region_is_poisoned(const_cast<uint8_t *>(p), n) == nullptr);
#else
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    volatile unsigned keep = sum;
    (void)keep;
#endif
}

// A record that a reader says it loaded: consistent flags, a size within the
// limit, the buffers its type names (and no others), every byte readable, so
// that the sanitizers see a plane shorter than it claims.
inline void check_loaded(const PlanarImage &img)
{
    FUZZ_CHECK(img.allocated && img.valid);
    FUZZ_CHECK(img.width > 0 && img.height > 0);
    FUZZ_CHECK(int64_t(img.width) * img.height <= IMAGE_MAX_PIXELS);
    FUZZ_CHECK(img.type == IMG_RGB || img.type == IMG_PAL || img.type == IMG_GRAY);
    FUZZ_CHECK(img.plane0 != nullptr);
    FUZZ_CHECK((img.plane1 != nullptr) == (img.type == IMG_RGB));
    FUZZ_CHECK((img.plane2 != nullptr) == (img.type == IMG_RGB));
    FUZZ_CHECK((img.palette != nullptr) == (img.type == IMG_PAL));
    const size_t n = size_t(img.width) * size_t(img.height);
    readable(img.plane0, n);
    if (img.type == IMG_RGB) {
        readable(img.plane1, n);
        readable(img.plane2, n);
    }
    if (img.type == IMG_PAL)
        readable(img.palette, 768);
    // Only a true-colour picture may carry an alpha plane.
    FUZZ_CHECK(!img.alpha || img.type == IMG_RGB);
    if (img.alpha)
        readable(img.alpha, n);
}

// Whether two pictures are the same; without `with_alpha`, whether b is a
// flattened over black: the same colour planes and no alpha plane.
inline bool same_pixels(const PlanarImage &a, const PlanarImage &b, bool with_alpha = true)
{
    if (a.type != b.type || a.width != b.width || a.height != b.height)
        return false;
    const size_t n = size_t(a.width) * size_t(a.height);
    if (memcmp(a.plane0, b.plane0, n) != 0)
        return false;
    if (!with_alpha) {
        if (b.alpha)
            return false;
    } else if ((a.alpha != nullptr) != (b.alpha != nullptr) || (a.alpha && memcmp(a.alpha, b.alpha, n) != 0)) {
        return false;
    }
    if (a.type == IMG_RGB)
        return memcmp(a.plane1, b.plane1, n) == 0 && memcmp(a.plane2, b.plane2, n) == 0;
    if (a.type == IMG_PAL)
        return memcmp(a.palette, b.palette, 768) == 0;
    return true;
}

} // namespace fuzz
