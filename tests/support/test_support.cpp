#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel-test-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        ADD_FAILURE() << "cannot create a temporary folder";
    path_ = pattern;
}

TempDir::~TempDir()
{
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
    return lstat(path.c_str(), &st) == 0;
}

namespace {

std::string slurp_fd(int fd)
{
    std::string s;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, size_t(n));
    return s;
}

RunResult run_argv(const std::vector<std::string> &argv, const std::string &cwd)
{
    RunResult result;
    char out_name[] = "/tmp/quorvel-out-XXXXXX";
    char err_name[] = "/tmp/quorvel-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    unlink(out_name);
    unlink(err_name);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char *> args;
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

RunResult run_shell(const std::string &command)
{
    return run_argv({"/bin/sh", "-c", command}, "");
}

std::string shell_quote(const std::string &s)
{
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
    return ci && strcmp(ci, "true") == 0;
}

std::string testsuites_dir()
{
    std::string dir = std::string(QUORVEL_SOURCE_DIR) + "/../shared/testsuites";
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
    out.push_back(uint8_t(width & 0xFF));
    out.push_back(uint8_t((width >> 8) & 0xFF));
    out.push_back(uint8_t(height & 0xFF));
    out.push_back(uint8_t((height >> 8) & 0xFF));
    return out;
}
