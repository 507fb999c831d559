#include "formats/safe_save.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/image.h"
#include "formats/file_io.h"

namespace {

// Owns a file descriptor.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    explicit operator bool() const { return fd >= 0; }
    int release()
    {
        int held = fd;
        fd = -1;
        return held;
    }
    void reset(int opened = -1)
    {
        if (fd >= 0)
            close(fd);
        fd = opened;
    }
};

// ---------------------------------------------------------------- signals

// The unfinished file a signal handler removes: its name in the folder the
// descriptor holds. Both change only while the ending signals are blocked,
// so a handler never sees half of a change.
volatile sig_atomic_t doomed_folder = -1;
char doomed_name[NAME_MAX + 1];

const int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

void remove_unfinished_file(int sig)
{
    if (doomed_folder >= 0)
        unlinkat(doomed_folder, doomed_name, 0);
    // SA_RESETHAND has put back the default action, and the signal stays
    // blocked while this handler runs: the raised one ends the process as
    // soon as the handler returns.
    raise(sig);
}

// Blocks the ending signals for its lifetime; errno survives it.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : ENDING_SIGNALS)
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~EndingSignalsBlocked()
    {
        const int saved = errno;
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved;
    }
    EndingSignalsBlocked(const EndingSignalsBlocked &) = delete;
    EndingSignalsBlocked &operator=(const EndingSignalsBlocked &) = delete;

private:
    sigset_t previous_;
};

// Call with the ending signals blocked.
void doom(int folder, const char *name)
{
    if (strlen(name) >= sizeof doomed_name)
        return;
    strcpy(doomed_name, name);
    doomed_folder = folder;
}

void spare() { doomed_folder = -1; }

// For the length of one save, SIGTERM, SIGINT and SIGHUP first remove the
// file being written, then end the process as they would have. A signal the
// caller ignores stays ignored.
class UnfinishedFileRemovedOnSignals {
public:
    UnfinishedFileRemovedOnSignals()
    {
        for (size_t i = 0; i < COUNT; ++i) {
            const int sig = ENDING_SIGNALS[i];
            installed_[i] = false;
            if (sigaction(sig, nullptr, &previous_[i]) != 0 || previous_[i].sa_handler == SIG_IGN)
                continue;
            struct sigaction handler {};
            handler.sa_handler = remove_unfinished_file;
            handler.sa_flags = SA_RESETHAND;
            sigemptyset(&handler.sa_mask);
            for (int other : ENDING_SIGNALS)
                sigaddset(&handler.sa_mask, other);
            installed_[i] = sigaction(sig, &handler, nullptr) == 0;
        }
    }
    ~UnfinishedFileRemovedOnSignals()
    {
        for (size_t i = 0; i < COUNT; ++i)
            if (installed_[i])
                sigaction(ENDING_SIGNALS[i], &previous_[i], nullptr);
    }
    UnfinishedFileRemovedOnSignals(const UnfinishedFileRemovedOnSignals &) = delete;
    UnfinishedFileRemovedOnSignals &operator=(const UnfinishedFileRemovedOnSignals &) = delete;

private:
    static constexpr size_t COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];
    struct sigaction previous_[COUNT] {};
    bool installed_[COUNT];
};

// A write beyond the file-size limit would otherwise end the process with
// SIGXFSZ, before the writer could see its failed write and the unfinished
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

// ---------------------------------------------------------------- names

// Splits a path into its folder ("." for a bare name) and its last part.
void split_path(const std::string &path, std::string &folder, std::string &base)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = path;
        return;
    }
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    base = path.substr(slash + 1);
}

// The path the kernel knows an open file by; empty when it cannot tell.
// Without /proc (a chroot) the name is resolved here instead, which is
// sound only because the caller then checks that the path leads to the
// very file it holds open.
std::string path_of(int fd, const std::string &name)
{
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = readlink(link, &buffer[0], buffer.size());
    if (n > 0 && size_t(n) < buffer.size() && buffer[0] == '/') {
        buffer.resize(size_t(n));
        return buffer;
    }
    char *resolved = realpath(name.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string path = resolved;
    free(resolved);
    return path;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name in the folder is (not a link to) the file described.
bool names_file(int folder, const std::string &base, const struct stat &file)
{
    struct stat there;
    return fstatat(folder, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(there, file);
}

// A hidden name that no other save picks by chance.
void random_name(char (&name)[32])
{
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned counter = 0;
    unsigned char bytes[10];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ uint64_t(getpid()) << 32 ^
                       ++counter;
        for (unsigned char &b : bytes) {
            b = uint8_t(mix);
            mix = mix * 6364136223846793005u + 1442695040888963407u;
        }
    }
    char *out = name + snprintf(name, sizeof name, ".quorvel-");
    for (unsigned char b : bytes)
        *out++ = LETTERS[b % (sizeof LETTERS - 1)];
    *out = '\0';
}

mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// ---------------------------------------------------------------- writing

// Writes the picture into a descriptor through a stream, and says whether
// every write, the flush and the close succeeded. Takes the descriptor.
int write_through(int fd, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        return 0;
    }
    FilePtr file(f);
    const int wrote = write(f, img, options);
    const int finished = finish_write(std::move(file));
    return wrote && finished ? YES : 0;
}

// Writes a name as a plain fopen(name, "wb") would: FIFOs and devices, and
// names that cannot be replaced.
int write_directly(const std::string &name, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    return fd < 0 ? 0 : write_through(fd, write, img, options);
}

// Empties an open file and writes the picture into it. Takes the descriptor.
int write_in_place(int fd, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return 0;
    }
    return write_through(fd, write, img, options);
}

// The new file a save writes before it takes the output's place.
struct NewFile {
    Descriptor fd;
    bool unnamed = false; // no name yet: made with O_TMPFILE
    char name[32] = {};   // its hidden name, once it has one
};

// An unnamed file gets a name through linkat: from its descriptor, which
// needs CAP_DAC_READ_SEARCH, or from its entry under /proc.
bool unnamed_files_can_be_named()
{
    return geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;
}

// Makes the new file in the folder: unnamed where the file system can, so
// that nothing is left behind whatever ends the process, else under a random
// hidden name that the signal handler knows. Fails with errno set.
int create_new_file(int folder, NewFile &file)
{
    file.fd.reset(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (file.fd && unnamed_files_can_be_named()) {
        file.unnamed = true;
        return YES;
    }
    file.fd.reset();
    EndingSignalsBlocked blocked;
    for (int tries = 0; tries < 100; ++tries) {
        random_name(file.name);
        file.fd.reset(
            openat(folder, file.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.fd) {
            doom(folder, file.name);
            return YES;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

// Removes a new file that will not be used.
void discard(int folder, NewFile &file)
{
    if (file.name[0]) {
        EndingSignalsBlocked blocked;
        unlinkat(folder, file.name, 0);
        spare();
    }
    file.fd.reset();
}

// Gives the unnamed file a name in the folder; fails with errno EEXIST when
// the name is taken.
bool link_unnamed(int fd, int folder, const char *name)
{
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, link, folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// Starts writing the finished file out before it gets a name. A file system
// that delays allocation (ext4) otherwise does it inside a rename that
// replaces a file, which then takes milliseconds instead of microseconds:
// time in which a SIGKILL, which no handler sees, can leave the hidden name
// behind.
void start_write_out(int fd)
{
    if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
        // Not supported here: the rename does it.
    }
}

// Puts the finished file in the output's place in the folder. A new output
// is linked straight in; an existing one is replaced by a rename, which
// needs a name to rename from, so an unnamed file gets a hidden one first.
// The signals wait until the file is in place or gone.
int install(int folder, NewFile &file, const std::string &output, bool replace)
{
    if (replace)
        start_write_out(file.fd.fd);
    EndingSignalsBlocked blocked;
    if (file.unnamed) {
        if (!replace && link_unnamed(file.fd.fd, folder, output.c_str()))
            return YES;
        if (!replace && errno != EEXIST)
            return 0;
        bool named = false;
        for (int tries = 0; tries < 100 && !named; ++tries) {
            random_name(file.name);
            named = link_unnamed(file.fd.fd, folder, file.name);
            if (!named && errno != EEXIST)
                break;
        }
        if (!named) {
            file.name[0] = '\0';
            return 0;
        }
    }
    if (renameat(folder, file.name, folder, output.c_str()) != 0) {
        unlinkat(folder, file.name, 0);
        spare();
        return 0;
    }
    spare();
    return YES;
}

// The finished file gets the output's owner (where we may give it) and
// permissions. The owner goes first, since changing it clears the
// set-user-ID and set-group-ID bits. A file that must stay ours loses those
// two bits rather than run as us.
void copy_owner_and_mode(int fd, const struct stat &output)
{
    mode_t mode = output.st_mode & 07777;
    if (output.st_uid != geteuid() || output.st_gid != getegid()) {
        if (fchown(fd, output.st_uid, output.st_gid) != 0) {
            mode &= ~mode_t(S_ISUID | S_ISGID);
            if (fchown(fd, uid_t(-1), output.st_gid) != 0) {
                // Not in the file's group either: it gets ours.
            }
        }
    }
    fchmod(fd, mode);
}

// Writes the picture into the new file, through a descriptor of its own so
// that the file's descriptor stays open for what follows.
int write_new_file(NewFile &file, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    const int fd = fcntl(file.fd.fd, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? 0 : write_through(fd, write, img, options);
}

// Saves over an existing regular file. `name` is what the caller gave, which
// the kernel opens for writing (a file its user may not write is refused as
// fopen would refuse it), `path` where that file is: its folder gets the new
// file. `through_link` says whether the name was a link, which the kernel
// follows; a name that was the file itself is not followed, so that a link
// put in its place meanwhile leads nowhere.
int replace_existing(const std::string &name, const std::string &path, bool through_link,
                     FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    const int follow = through_link ? 0 : O_NOFOLLOW;
    Descriptor output(open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
    struct stat info;
    if (!output || fstat(output.fd, &info) != 0)
        return 0;
    if (!S_ISREG(info.st_mode)) {
        // Something else than a moment ago: what a link leads to is written
        // as it is, the name itself is left alone.
        output.reset();
        return through_link ? write_directly(name, write, img, options) : 0;
    }
    std::string folder, base;
    split_path(path, folder, base);
    Descriptor dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir || !names_file(dir.fd, base, info)) {
        // A link whose file cannot be found under the path the kernel gives
        // (a descriptor under /proc whose file is gone) is written as it is;
        // a file that moved meanwhile is left alone.
        if (!through_link)
            return 0;
        return write_in_place(output.release(), write, img, options);
    }

    NewFile file;
    if (!create_new_file(dir.fd, file)) {
        // A folder where no new file may be made: the file is written in
        // place, as fopen would write it, without the safety of a new file.
        if (errno == EACCES || errno == EPERM)
            return write_in_place(output.release(), write, img, options);
        return 0;
    }
    output.reset();
    if (!write_new_file(file, write, img, options)) {
        discard(dir.fd, file);
        return 0;
    }
    copy_owner_and_mode(file.fd.fd, info);
    return install(dir.fd, file, base, true);
}

// Saves under a name that does not exist yet.
int save_new(const std::string &name, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    std::string folder, base;
    split_path(name, folder, base);
    if (base.empty())
        return 0;
    Descriptor dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    NewFile file;
    if (!dir || !create_new_file(dir.fd, file))
        return 0;
    if (!write_new_file(file, write, img, options)) {
        discard(dir.fd, file);
        return 0;
    }
    fchmod(file.fd.fd, new_file_mode());
    return install(dir.fd, file, base, false);
}

// A dangling link: the kernel creates the file it names, as fopen would,
// or refuses to. That file holds nothing to keep, so the picture goes
// straight in; a failed or interrupted save removes it again.
int create_through_link(const std::string &name, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    Descriptor output(open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat info;
    if (!output || fstat(output.fd, &info) != 0)
        return 0;
    const std::string path = path_of(output.fd, name);
    if (!S_ISREG(info.st_mode) || info.st_size != 0) {
        // Made by someone else meanwhile: saved over as any existing file.
        output.reset();
        if (!S_ISREG(info.st_mode))
            return write_directly(name, write, img, options);
        return path.empty() ? 0 : replace_existing(name, path, true, write, img, options);
    }
    std::string folder, base;
    split_path(path, folder, base);
    Descriptor dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const bool known = dir && names_file(dir.fd, base, info);
    if (known) {
        EndingSignalsBlocked blocked;
        doom(dir.fd, base.c_str());
    }
    const int written = write_in_place(output.release(), write, img, options);
    EndingSignalsBlocked blocked;
    if (!written && known && names_file(dir.fd, base, info))
        unlinkat(dir.fd, base.c_str(), 0);
    spare();
    return written;
}

// Saves through a symbolic link, which the kernel follows: the file at its
// end is replaced, or created when the link dangles.
int save_through_link(const std::string &name, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    Descriptor target(open(name.c_str(), O_PATH | O_CLOEXEC));
    if (!target) {
        // A loop, or a link the kernel refuses to follow, is refused here.
        if (errno != ENOENT)
            return 0;
        return create_through_link(name, write, img, options);
    }
    struct stat info;
    if (fstat(target.fd, &info) != 0)
        return 0;
    if (!S_ISREG(info.st_mode)) {
        target.reset();
        return write_directly(name, write, img, options);
    }
    const std::string path = path_of(target.fd, name);
    target.reset();
    if (path.empty())
        return write_directly(name, write, img, options);
    return replace_existing(name, path, true, write, img, options);
}

} // namespace

int save_safely(const std::string &name, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    FileSizeSignalIgnored quiet_limit;
    UnfinishedFileRemovedOnSignals removal;

    struct stat own;
    if (lstat(name.c_str(), &own) != 0)
        return errno == ENOENT ? save_new(name, write, img, options) : 0;
    if (S_ISLNK(own.st_mode))
        return save_through_link(name, write, img, options);
    // FIFOs, devices and the like cannot be replaced by a rename; they are
    // written as they are.
    if (!S_ISREG(own.st_mode))
        return write_directly(name, write, img, options);
    return replace_existing(name, name, false, write, img, options);
}
