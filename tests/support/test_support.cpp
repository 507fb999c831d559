/*
 * Builds pictures and file bytes for tests, runs programs in child processes, and turns what comes
 * back into values that a test can compare. Program runs go through run_argv, which collects exit
 * code, signal and both outputs; run_shell rests on it, and so do the tool checks and TempDir's
 * clean-up. The picture makers allocate through alloc_image, fill tightly packed planes and set
 * valid themselves. Two pieces of state outlive a call, the last progress status and the drawing
 * state, so helpers here reset them before a test relies on them. Makers that return nothing use
 * ASSERT, which ends only the helper: the calling test goes on.
 */
#include "test_support.h"

#include "core/console.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "draw/draw.h"

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, so it needs
    // this string's own buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel-test-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        ADD_FAILURE() << "cannot create a temporary folder";
    path_ = pattern;
}

TempDir::~TempDir()
{
    // A test may leave folders without write permission, which would stop rm from emptying them,
    // so the permissions come back first. The semicolon lets rm run even when chmod fails.
    if (!path_.empty())
        run_shell("chmod -R u+rwx " + shell_quote(path_) + " 2>/dev/null; rm -rf " + shell_quote(path_));
}

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> folder_entries(const std::string &dir, const std::string &ending)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        // The name must be longer than the ending: with ".bmp", "a.bmp" is listed but a file
        // called just ".bmp" is not.
        if (ending.empty() ||
            (n.size() > ending.size() && n.compare(n.size() - ending.size(), ending.size(), ending) == 0))
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The child has its own copy of memory, so a GoogleTest failure recorded inside body never reaches
// the parent; body must report through its return value. Only the low eight bits of that value
// survive, so 256 would read as 0.
ChildEnd in_child(const std::function<int()> &body)
{
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit skips exit handlers, static destructors and the flushing of stdio, which belong to the
    // parent; body must flush whatever it wants written.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    ChildEnd end;
    if (WIFEXITED(status))
        end.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

bool is_link(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool unnamed_files_work_in(const std::string &dir)
{
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    // The file never had a name, so closing its only descriptor removes it.
    close(fd);
    return true;
}

bool become_nobody()
{
    gid_t group = 65534;
    // The order matters: setgroups and setgid need root's privileges, which setuid gives up, so
    // the user changes last. setgroups also drops root's supplementary groups, which would
    // otherwise still grant access.
    return setgroups(1, &group) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

namespace {

std::string slurp_fd(int fd)
{
    std::string s;
    char buf[65536];
    // The child wrote through the same open file, so the shared offset stands after its last byte;
    // without the seek nothing would be read.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, size_t(n));
    return s;
}

// Both outputs go to files, not pipes, so the child can write any amount while the parent simply
// waits. execv does not search PATH, so argv[0] must be a path; a relative one is resolved after
// the change to cwd. Exit code 127 also stands for a failed chdir or exec.
RunResult run_argv(const std::vector<std::string> &argv, const std::string &cwd)
{
    RunResult result;
    char out_name[] = "/tmp/quorvel-out-XXXXXX";
    char err_name[] = "/tmp/quorvel-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    // The names go at once while the descriptors keep the files alive, so nothing is left behind
    // however the run ends.
    unlink(out_name);
    unlink(err_name);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // A program that reads its standard input meets end of file at once instead of waiting on
        // the terminal.
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char *> args;
        // execv takes pointers to non-const char but leaves the strings alone, so they can point
        // into argv, which outlives the call. The list must end with a null pointer.
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    return result;
}

} // namespace

RunResult run_quorvel(const std::vector<std::string> &args, const std::string &cwd)
{
    std::vector<std::string> argv{QUORVEL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(argv, cwd);
}

// Runs the QUORVEL_BOUNDED program, which is given the report's path, the two limits and then the
// real command line. The report is read before scratch goes out of scope and takes it away.
BoundedRun run_quorvel_bounded(const std::vector<std::string> &args, const std::string &cwd,
                               const RunBounds &bounds)
{
    TempDir scratch;
    const std::string report = scratch.file("report");
    std::vector<std::string> argv{QUORVEL_BOUNDED, report, std::to_string(bounds.cpu_seconds),
                                  std::to_string(bounds.file_bytes), QUORVEL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    BoundedRun bounded;
    bounded.run = run_argv(argv, cwd);
    if (FILE *f = fopen(report.c_str(), "r")) {
        long peak = -1;
        // A missing report leaves both measurements at -1; the peak is taken over only when both
        // numbers were read.
        if (fscanf(f, "%lf %ld", &bounded.cpu_seconds, &peak) == 2)
            bounded.peak_kib = peak;
        fclose(f);
    }
    return bounded;
}

RunResult run_shell(const std::string &command)
{
    return run_argv({"/bin/sh", "-c", command}, "");
}

std::string shell_quote(const std::string &s)
{
    // Nothing is special to the shell inside single quotes except the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
    // empty string becomes '', still one argument.
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool have_tool(const std::string &name)
{
    return run_shell("command -v " + shell_quote(name) + " >/dev/null 2>&1").exit_code == 0;
}

bool in_ci()
{
    const char *ci = getenv("CI");
    // Only the exact value "true" counts; CI=1 does not.
    return ci && strcmp(ci, "true") == 0;
}

std::string testsuites_dir()
{
    const char *chosen = getenv("QUORVEL_TESTSUITES");
    // A QUORVEL_TESTSUITES variable that names no folder gives "", with no fall-back to the
    // build's folder.
    const std::string dir = chosen && *chosen ? chosen : QUORVEL_TESTSUITES;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return dir;
    return "";
}

void make_pattern(PlanarImage &img, int width, int height, int type, unsigned seed)
{
    ASSERT_TRUE(alloc_image(img, width, height, type));
    uint8_t *planes[3] = {img.plane0, img.plane1, img.plane2};
    int count = type == IMG_RGB ? 3 : 1;
    for (int p = 0; p < count; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes[p][size_t(y) * width + x] =
                    uint8_t((x * 7 + y * 13 + p * 61 + seed * 29 + (x * y) % 11) & 0xFF);
    if (type == IMG_PAL)
        for (int i = 0; i < 768; ++i)
            img.palette[i] = uint8_t((i * 37 + seed * 5) & 0xFF);
    img.valid = YES;
}

Bytes plane_bytes(const PlanarImage &img, int plane)
{
    // Any number other than 0 and 1 selects plane2. A plane that is not there gives no bytes.
    const uint8_t *p = plane == 0 ? img.plane0 : plane == 1 ? img.plane1 : img.plane2;
    if (!p)
        return Bytes();
    return Bytes(p, p + size_t(img.width) * size_t(img.height));
}

Bytes raw_file(int width, int height, const std::vector<Bytes> &planes)
{
    Bytes out;
    for (const Bytes &p : planes)
        out.insert(out.end(), p.begin(), p.end());
    // Each size takes two bytes, low byte first: 300 is stored as 0x2C, 0x01. The planes are not
    // checked against the sizes, so a test can make a file whose record disagrees with its data.
    out.push_back(uint8_t(width & 0xFF));
    out.push_back(uint8_t((width >> 8) & 0xFF));
    out.push_back(uint8_t(height & 0xFF));
    out.push_back(uint8_t((height >> 8) & 0xFF));
    return out;
}

bool looks_like_format(const Bytes &file, const std::string &extension)
{
    // The length is checked first, so a file too short for the signature gives false and is not
    // read past its end.
    auto starts = [&file](std::initializer_list<uint8_t> bytes, size_t at = 0) {
        return file.size() >= at + bytes.size() && std::equal(bytes.begin(), bytes.end(), file.begin() + long(at));
    };
    if (extension == "gif")
        return starts({'G', 'I', 'F', '8'});
    // Bytes 4 to 7 hold the RIFF chunk's size, which varies, and are skipped.
    if (extension == "webp")
        return starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8);
    // A JPEG XL file is either a bare codestream (FF 0A) or a container that opens with a
    // signature box.
    if (extension == "jxl")
        return starts({0xFF, 0x0A}) || starts({0, 0, 0, 0x0C, 'J', 'X', 'L', ' '});
    // The digit need not agree with the extension: a P6 file passes as "pbm".
    if (extension == "pbm" || extension == "pgm" || extension == "ppm" || extension == "pnm" ||
        extension == "pam")
        return file.size() >= 2 && file[0] == 'P' && file[1] >= '1' && file[1] <= '7';
    return false;
}

void capture_progress()
{
    // Text still buffered from before would otherwise be flushed into the capture. The caller ends
    // the capture with GetCapturedStdout; GoogleTest allows one capture of standard output at a
    // time.
    fflush(stdout);
    restart_progress();
    testing::internal::CaptureStdout();
}

std::vector<int> progress_values(const std::string &out)
{
    std::vector<int> values;
    for (size_t i = 0; i + 10 <= out.size(); i += 10) {
        const std::string status = out.substr(i, 5);
        EXPECT_EQ(out.substr(i + 5, 5), std::string(5, '\b'));
        if (status == "Idle ")
            values.push_back(0);
        else if (status == "Busy ")
            values.push_back(999);
        else
            values.push_back(std::stoi(status));
    }
    // A tail shorter than ten characters is not parsed above, so it is caught here.
    EXPECT_EQ(out.size() % 10, 0u);
    return values;
}

std::string progress_text(const std::vector<int> &values)
{
    std::string text;
    for (int v : values) {
        char status[16];
        // Each status must come to five characters, as progress_values expects: 7 gives "  7% "
        // and 100 gives "100% ". Values above 100 read back as 999, those below 1 as 0.
        if (v > 100)
            snprintf(status, sizeof status, "Busy ");
        else if (v >= 1)
            snprintf(status, sizeof status, "%3d%% ", v);
        else
            snprintf(status, sizeof status, "Idle ");
        text += status;
        text += "\b\b\b\b\b";
    }
    return text;
}

std::string status_text(std::initializer_list<const char *> statuses)
{
    std::string text;
    for (const char *status : statuses)
        text += std::string(status) + "\b\b\b\b\b";
    return text;
}

Bytes rgb_of(const PlanarImage &img)
{
    Bytes out;
    const size_t n = size_t(img.width) * size_t(img.height);
    out.reserve(3 * n);
    for (size_t i = 0; i < n; ++i) {
        if (img.type == IMG_RGB) {
            out.push_back(img.plane0[i]);
            out.push_back(img.plane1[i]);
            out.push_back(img.plane2[i]);
        } else if (img.type == IMG_PAL) {
            // The palette holds three bytes per entry, so index 5 finds its colour at bytes 15 to
            // 17.
            const uint8_t *c = img.palette + 3 * img.plane0[i];
            out.insert(out.end(), c, c + 3);
        } else {
            out.insert(out.end(), 3, img.plane0[i]);
        }
    }
    return out;
}

// For a palette picture this gives the indices, not the colours; rgb_of looks those up.
Bytes interleaved(const PlanarImage &img)
{
    Bytes out;
    const size_t pixels = size_t(img.width) * size_t(img.height);
    const uint8_t *planes[3] = {img.plane0, img.plane1, img.plane2};
    const int channels = img.type == IMG_RGB ? 3 : 1;
    out.reserve(pixels * size_t(channels));
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(planes[c][i]);
    return out;
}

// Channels must be 1 or 3, and samples must hold width * height * channels bytes, since the length
// is not checked. Sample c of pixel i is at i * channels + c.
void picture_from_samples(PlanarImage &img, int width, int height, int channels, const Bytes &samples)
{
    ASSERT_TRUE(alloc_image(img, width, height, channels == 3 ? IMG_RGB : IMG_GRAY));
    uint8_t *planes[3] = {img.plane0, img.plane1, img.plane2};
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
        for (int c = 0; c < channels; ++c)
            planes[c][i] = samples[i * size_t(channels) + size_t(c)];
    img.valid = YES;
}

Bytes random_plane(int width, int height, unsigned seed)
{
    // The standard fixes mt19937's sequence, and the low byte is taken directly, so a seed gives
    // the same plane with every standard library; the library's distributions do not promise that.
    std::mt19937 gen(seed);
    Bytes p(size_t(width) * size_t(height));
    for (auto &b : p)
        b = uint8_t(gen() & 0xFF);
    return p;
}

Bytes pnm_file(int width, int height, int channels, const Bytes &samples)
{
    const std::string header = std::string(channels == 3 ? "P6" : "P5") + "\n" + std::to_string(width) + " " +
                               std::to_string(height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

void write_ppm(const std::string &path, int width, int height, const Bytes &rgb)
{
    write_file(path, pnm_file(width, height, 3, rgb));
}

void put_u16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t((v >> 8) & 0xFF));
}

void put_u32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t((v >> (8 * i)) & 0xFF));
}

uint32_t get_u32(const Bytes &b, size_t at)
{
    // The caller makes sure that at + 3 is inside b. Each byte is widened before its shift,
    // because a plain uint8_t becomes a signed int, which a shift by 24 could overflow.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Goes through the command once and never rescans what it inserted, so a file name that contains
// %OUT% stays as it is. The inserted names bring their own quotes, so the placeholders must stand
// unquoted in the command.
std::string fill_command(const std::string &command, const std::string &in, const std::string &out)
{
    std::string result;
    for (size_t pos = 0; pos < command.size();) {
        if (command.compare(pos, 4, "%IN%") == 0) {
            result += shell_quote(in);
            pos += 4;
        } else if (command.compare(pos, 5, "%OUT%") == 0) {
            result += shell_quote(out);
            pos += 5;
        } else {
            result += command[pos++];
        }
    }
    return result;
}

testing::AssertionResult shell_ok(const std::string &command)
{
    RunResult r = run_shell(command);
    if (r.exit_code == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << command << " failed:\n" << r.err;
}

namespace {

void reset_drawing_state()
{
    set_pen_color(255, 255, 255);
    set_draw_mode(DRAW_COPY);
}

} // namespace

void DrawingStateTest::SetUp()
{
    reset_drawing_state();
}

// GoogleTest calls this even after a failed assertion in the test body, so a failing test does not
// pass its pen or mode on to the next.
void DrawingStateTest::TearDown()
{
    reset_drawing_state();
}

// In an IMG_PAL picture value is a palette index, and the palette is not filled in here.
void fill_image(PlanarImage &img, int width, int height, int type, uint8_t value)
{
    ASSERT_TRUE(alloc_image(img, width, height, type));
    img.valid = YES;
    uint8_t *planes[3] = {img.plane0, img.plane1, img.plane2};
    for (int p = 0; p < (type == IMG_RGB ? 3 : 1); ++p)
        std::fill(planes[p], planes[p] + size_t(width) * size_t(height), value);
}

std::vector<Bytes> planes_of(const PlanarImage &img)
{
    std::vector<Bytes> planes;
    for (int p = 0; p < (img.type == IMG_RGB ? 3 : 1); ++p)
        planes.push_back(plane_bytes(img, p));
    return planes;
}

std::ostream &operator<<(std::ostream &os, const Colour &c)
{
    // Without the casts the bytes would be printed as characters, unreadable in a failure message.
    return os << '(' << int(c.r) << ',' << int(c.g) << ',' << int(c.b) << ')';
}

Colour colour_at(const PlanarImage &img, int x, int y)
{
    const size_t at = size_t(y) * size_t(img.width) + size_t(x);
    if (img.type == IMG_RGB)
        return {img.plane0[at], img.plane1[at], img.plane2[at]};
    if (img.type == IMG_PAL) {
        const uint8_t *c = img.palette + 3 * img.plane0[at];
        return {c[0], c[1], c[2]};
    }
    return {img.plane0[at], img.plane0[at], img.plane0[at]};
}

// Green tells the row and blue the column, so a mismatch shows which pixel was read instead. Pixel
// (2, 1) is (21, 101, 198). Red wraps once 10 * x + row passes 255.
Colour test_colour(int x, int row)
{
    return {uint8_t(10 * x + row), uint8_t(100 + row), uint8_t(200 - x)};
}

Bytes test_rows_bgr(int width, int rows, int align)
{
    Bytes b;
    // Rounds the row up to a multiple of align: width 5 with align 4 has 15 bytes of pixels, (15 +
    // 3) / 4 * 4 = 16, so one padding byte.
    const int stride = (3 * width + align - 1) / align * align;
    for (int row = 0; row < rows; ++row) {
        for (int x = 0; x < width; ++x) {
            const Colour c = test_colour(x, row);
            b.push_back(c.b);
            b.push_back(c.g);
            b.push_back(c.r);
        }
        for (int p = 3 * width; p < stride; ++p)
            b.push_back(0xAB);
    }
    return b;
}

void expect_test_rows(const PlanarImage &img, int width, int height, bool top_first)
{
    // Type and size are settled first because colour_at indexes by them without a bounds check.
    ASSERT_EQ(img.type, IMG_RGB);
    ASSERT_EQ(img.width, width);
    ASSERT_EQ(img.height, height);
    EXPECT_TRUE(img.valid);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(colour_at(img, x, y), test_colour(x, top_first ? y : height - 1 - y))
                << "at " << x << "," << y;
}

PnmImage read_pnm(const Bytes &file)
{
    PnmImage pnm;
    if (file.size() < 2 || file[0] != 'P' || (file[1] != '5' && file[1] != '6'))
        return pnm;
    size_t at = 2;
    // Skips white space and comments, then reads one decimal number; -1 means that no digit was
    // there. Reading stops once the value reaches 2^31, so a long run of digits cannot overflow.
    auto number = [&]() -> int64_t {
        while (at < file.size() && (isspace(file[at]) || file[at] == '#')) {
            if (file[at] == '#')
                while (at < file.size() && file[at] != '\n')
                    ++at;
            else
                ++at;
        }
        int64_t v = -1;
        while (at < file.size() && isdigit(file[at]) && v < (int64_t(1) << 31))
            v = (v < 0 ? 0 : 10 * v) + (file[at++] - '0');
        return v;
    };
    // The declarators are evaluated from left to right, so the three calls read the fields in file
    // order.
    const int64_t width = number(), height = number(), maxval = number();
    if (width <= 0 || height <= 0 || maxval != 255 || at >= file.size() || !isspace(file[at]))
        return pnm;
    // Just one byte is skipped: a first sample of 10 or 32 looks like white space but belongs to
    // the picture.
    ++at;
    pnm.channels = file[1] == '6' ? 3 : 1;
    // Missing and surplus samples are both refused. channels is already set by then, so callers
    // must go by ok.
    if (uint64_t(file.size() - at) != uint64_t(width) * uint64_t(height) * uint64_t(pnm.channels))
        return pnm;
    pnm.width = int(width);
    pnm.height = int(height);
    pnm.samples.assign(file.begin() + long(at), file.end());
    if (pnm.channels == 3) {
        pnm.rgb = pnm.samples;
    } else {
        for (uint8_t grey : pnm.samples)
            pnm.rgb.insert(pnm.rgb.end(), 3, grey);
    }
    pnm.ok = true;
    return pnm;
}

int load_bytes(Reader reader, const Bytes &file, PlanarImage &img)
{
    TempDir dir;
    const std::string name = dir.file("in");
    write_file(name, file);
    // The file goes with dir on return, after the reader has finished with it.
    return reader(name.c_str(), img);
}

testing::AssertionResult refused_to_load(const RunResult &r, const std::string &input)
{
    const std::string message = "Error: unable to load image '" + input + "'\n";
    if (r.exit_code != 0)
        return testing::AssertionFailure() << "exit code " << r.exit_code << ", not 0\n" << r.err;
    if (r.out.find("Done") != std::string::npos)
        return testing::AssertionFailure() << "a Done line: " << r.out;
    // Only the end is compared, so other messages may come first. The length check keeps the
    // subtraction from wrapping round on a short output.
    if (r.err.size() < message.size() || r.err.compare(r.err.size() - message.size(), message.size(), message) != 0)
        return testing::AssertionFailure() << "standard error does not end with " << message << "it is:\n" << r.err;
    return testing::AssertionSuccess();
}

std::string valgrind_quorvel()
{
    // Exit code 99 tells valgrind's findings from the program's own result. Memory still reachable
    // at exit is not among the listed kinds and does not count as an error.
    return "valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible "
           "--show-leak-kinds=definite,indirect,possible " +
           shell_quote(QUORVEL_EXE);
}

bool built_with(const std::string &name)
{
    // Without a dot, rfind gives npos and adding 1 wraps to 0, so the whole name is taken: "webp"
    // works like "a.webp". The comparison is case-sensitive, and an extension not named below
    // counts as built in.
    const std::string ext = name.substr(name.rfind('.') + 1);
#ifndef QUORVEL_WITH_WEBP
    if (ext == "webp")
        return false;
#endif
#ifndef QUORVEL_WITH_HEIF
    if (ext == "heic" || ext == "heif" || ext == "avif")
        return false;
#endif
#ifndef QUORVEL_WITH_JXL
    if (ext == "jxl")
        return false;
#endif
    return true;
}
