#include "formats/safe_save.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/image.h"

namespace {

// The folder part of a name with its trailing slash ("a/", "/"), or "" for a
// name without a folder, so that another name can be put right after it.
std::string folder_prefix(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What a symbolic link holds; empty when it cannot be read.
std::string read_link(const std::string &path)
{
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink(path.c_str(), &buffer[0], buffer.size());
        if (n < 0)
            return std::string();
        if (size_t(n) < buffer.size()) {
            buffer.resize(size_t(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Follows a chain of symbolic links to the name at its end, which need not
// exist yet (a dangling link names the file the save creates). A link that
// is relative counts from the folder the link stands in. Empty when the
// chain loops or a link cannot be read.
std::string follow_links(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::string to = read_link(path);
        if (to.empty())
            return std::string();
        path = to[0] == '/' ? to : folder_prefix(path) + to;
    }
    return std::string();
}

mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A write beyond the file-size limit would otherwise end the process with
// SIGXFSZ, before the writer could see its failed write and the temporary
// file could be removed. Ignored for the length of one save.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previous_);
    }
    ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &previous_, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored &) = delete;
    FileSizeSignalIgnored &operator=(const FileSizeSignalIgnored &) = delete;

private:
    struct sigaction previous_ {};
};

} // namespace

int save_safely(const std::string &name, FileWriter write, const PlanarImage &img)
{
    FileSizeSignalIgnored quiet_limit;

    // FIFOs, devices and the like cannot be replaced by a rename; they are
    // written as they are.
    struct stat info;
    const bool exists = stat(name.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode))
        return write(name.c_str(), img);

    // A symlink stays a link: the file at the end of the chain is what gets
    // replaced, or created when the link dangles.
    const std::string target = follow_links(name);
    if (target.empty())
        return 0;
    if (exists) {
        struct stat at_end;
        // A name whose links lead somewhere else than the kernel says (a
        // descriptor under /proc whose file is gone) is written as it is.
        if (stat(target.c_str(), &at_end) != 0 || at_end.st_dev != info.st_dev ||
            at_end.st_ino != info.st_ino)
            return write(name.c_str(), img);
        // A file we may not write stays as it is, as a plain fopen would
        // leave it, although the rename could replace it.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return 0;
    }

    std::string temp = folder_prefix(target) + ".quorvel-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return 0;
    close(fd);

    if (!write(temp.c_str(), img)) {
        unlink(temp.c_str());
        return 0;
    }
    // The finished file gets the output's owner (where we may give it) and
    // permissions, or what a plain fopen would have given a new file. The
    // owner goes first, since changing it clears the set-user-ID and
    // set-group-ID bits. A file that must stay ours loses those two bits
    // rather than run as us.
    if (exists) {
        mode_t mode = info.st_mode & 07777;
        if (info.st_uid != geteuid() || info.st_gid != getegid()) {
            if (chown(temp.c_str(), info.st_uid, info.st_gid) != 0) {
                mode &= ~mode_t(S_ISUID | S_ISGID);
                if (chown(temp.c_str(), uid_t(-1), info.st_gid) != 0) {
                    // Not in the file's group either: it gets ours.
                }
            }
        }
        chmod(temp.c_str(), mode);
    } else {
        chmod(temp.c_str(), new_file_mode());
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return YES;
}
