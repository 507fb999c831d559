#include "formats/safe_save.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "core/image.h"
#include "core/reason.h"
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

// The hidden files being written, one slot for each save in progress in any
// thread, which a signal handler removes before the signal ends the
// process. A slot is free, being filled by its save, armed (its folder and
// name hold a file the handler may remove), or being removed by a handler.
// A save fills a slot it took while the slot is its own, arms it with one
// atomic store, and disarms it with a compare-and-swap, which fails only
// when a handler has begun to remove the file: the process is then ending,
// so the save waits for that. The handler touches armed slots alone, so it
// never reads a name half written, and it needs no lock: lock-free atomics,
// unlinkat and raise are safe in a signal handler. Saves beyond the slots
// (more than 64 at once) still work, without the removal.
enum SlotState { SLOT_FREE, SLOT_FILLING, SLOT_ARMED, SLOT_REMOVING };

struct UnfinishedSlot {
    std::atomic<int> state{SLOT_FREE};
    int folder = -1;
    char name[32] = {};
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
constexpr int SLOTS = 64;
UnfinishedSlot unfinished[SLOTS];

void remove_armed_files()
{
    for (UnfinishedSlot &slot : unfinished) {
        int armed = SLOT_ARMED;
        if (slot.state.compare_exchange_strong(armed, SLOT_REMOVING))
            unlinkat(slot.folder, slot.name, 0);
    }
}

// One hidden name of a save, removed by a signal handler while armed.
class UnfinishedFile {
public:
    UnfinishedFile() = default;
    ~UnfinishedFile() { disarm(); }
    UnfinishedFile(const UnfinishedFile &) = delete;
    UnfinishedFile &operator=(const UnfinishedFile &) = delete;

    // From here on, a signal removes the name in the folder: called before
    // the name is made, so that no moment is left between its making and
    // its arming.
    void arm(int folder, const char *name)
    {
        disarm();
        if (strlen(name) >= sizeof slot_->name)
            return;
        for (UnfinishedSlot &slot : unfinished) {
            int free = SLOT_FREE;
            if (slot.state.compare_exchange_strong(free, SLOT_FILLING)) {
                slot.folder = folder;
                strcpy(slot.name, name);
                slot.state.store(SLOT_ARMED);
                slot_ = &slot;
                return;
            }
        }
    }
    // The name is gone or in its place: no signal removes it any more.
    void disarm()
    {
        if (!slot_)
            return;
        int armed = SLOT_ARMED;
        while (!slot_->state.compare_exchange_weak(armed, SLOT_FREE)) {
            if (armed != SLOT_ARMED) {
                // A handler is removing it and the process is ending.
                for (;;)
                    pause();
            }
        }
        slot_ = nullptr;
    }

private:
    UnfinishedSlot *slot_ = nullptr;
};

// The signals whose default action ends the process (the real-time ones,
// whose numbers are known only at run time, are added to these). SIGKILL
// and SIGSTOP cannot be caught; SIGXFSZ is ignored during a save instead
// (below).
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF,
                              SIGIO,   SIGPWR,    SIGSYS};

void remove_unfinished_files_then_end(int sig)
{
    const int saved = errno;
    remove_armed_files();
    errno = saved;
    // SA_RESETHAND has put back the default action, and the signal stays
    // blocked in this thread while the handler runs: the raised one ends
    // the process as soon as the handler returns. A fault (SIGSEGV, ...)
    // raised by an instruction ends it there too.
    raise(sig);
}

// While at least one save is in progress, in any thread, every ending
// signal whose action is the default one first removes the hidden files of
// all saves in progress, then ends the process by the same signal, and
// SIGXFSZ is ignored: a write beyond the file-size limit would otherwise
// end the process before the writer could see its failed write and the
// unfinished file could be removed. A signal the caller ignores or handles
// is left as it is, and so is every thread's signal mask: a signal a thread
// blocks (to sigwait for it, say) stays blocked, and a thread that takes it
// calls remove_unfinished_files itself.
class SaveInProgress {
public:
    SaveInProgress()
    {
        std::lock_guard<std::mutex> hold(installing);
        if (saves++ > 0)
            return;
        for (int sig = 1; sig < NSIG; ++sig) {
            installed[sig] = false;
            if (!ending(sig) || sigaction(sig, nullptr, &previous[sig]) != 0 ||
                previous[sig].sa_handler != SIG_DFL || (previous[sig].sa_flags & SA_SIGINFO))
                continue;
            struct sigaction handler {};
            handler.sa_handler = remove_unfinished_files_then_end;
            handler.sa_flags = SA_RESETHAND | SA_RESTART;
            sigemptyset(&handler.sa_mask);
            installed[sig] = sigaction(sig, &handler, nullptr) == 0;
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        installed[SIGXFSZ] = sigaction(SIGXFSZ, &ignore, &previous[SIGXFSZ]) == 0;
    }
    ~SaveInProgress()
    {
        std::lock_guard<std::mutex> hold(installing);
        if (--saves > 0)
            return;
        for (int sig = 1; sig < NSIG; ++sig)
            if (installed[sig])
                sigaction(sig, &previous[sig], nullptr);
    }
    SaveInProgress(const SaveInProgress &) = delete;
    SaveInProgress &operator=(const SaveInProgress &) = delete;

private:
    static bool ending(int sig)
    {
        for (int e : ENDING_SIGNALS)
            if (e == sig)
                return true;
        return sig >= SIGRTMIN && sig <= SIGRTMAX;
    }
    static std::mutex installing;
    static int saves;
    static struct sigaction previous[NSIG];
    static bool installed[NSIG];
};

std::mutex SaveInProgress::installing;
int SaveInProgress::saves = 0;
struct sigaction SaveInProgress::previous[NSIG];
bool SaveInProgress::installed[NSIG];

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
bool names_file(int folder, const char *base, const struct stat &file)
{
    struct stat there;
    return fstatat(folder, base, &there, AT_SYMLINK_NOFOLLOW) == 0 && same_file(there, file);
}

// A hidden name that no other save picks by chance.
void random_name(char (&name)[32])
{
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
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

// ---------------------------------------------------------------- trust

// Root may change any file anyway: a name of root's is as safe as one of
// our own.
bool trusted_owner(uid_t uid) { return uid == geteuid() || uid == 0; }

// Whether nobody but us (and root) may change the names in a folder: ours
// or root's, and neither its group nor others may write it (a named user
// or group of an ACL that may write shows in the group bits, as its mask).
bool folder_is_private(const struct stat &folder)
{
    return trusted_owner(folder.st_uid) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A symbolic link, FIFO or device at the output's name is used only when it
// is ours (or root's) or nobody else may have put it there: otherwise it
// may be another user's trap, a link to a file of ours (a set-user-ID
// program of root's, say) or a FIFO that hands the picture to them. This is
// the rule of the kernel's fs.protected_symlinks and fs.protected_fifos,
// applied whatever the machine's settings, and to every folder others may
// write, not only sticky ones.
bool may_use(const struct stat &thing, const struct stat &folder, const std::string &name)
{
    if (trusted_owner(thing.st_uid) || folder_is_private(folder))
        return true;
    const char *what = S_ISLNK(thing.st_mode) ? "a symbolic link" : S_ISFIFO(thing.st_mode) ? "a FIFO" : "a device";
    set_reason("'" + name + "' is " + what + " of another user's in a folder others may write");
    return false;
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

// Writes into a FIFO, device or other file that is not replaced, opened
// without waiting (a FIFO nobody reads fails at once instead of hanging);
// a regular file is emptied first. Takes the descriptor.
int write_in_place(int fd, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)) {
        set_system_reason(errno);
        close(fd);
        return 0;
    }
    return write_through(fd, write, img, options);
}

// Opens what a name leads to for writing, without waiting for a reader of a
// FIFO; -1 with a reason when it cannot.
int open_to_write(int folder, const char *name, int follow)
{
    const int fd = openat(folder, name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
    if (fd < 0)
        set_reason(errno == ENXIO ? std::string("nobody reads the FIFO") : std::string(strerror(errno)));
    return fd;
}

// The new file a save writes before it takes the output's place.
struct NewFile {
    Descriptor fd;
    bool unnamed = false; // no name yet: made with O_TMPFILE
    char name[32] = {};   // its hidden name, once it has one
    UnfinishedFile hidden; // removes the hidden name on a signal
};

// An unnamed file gets a name through linkat: from its descriptor, which
// needs CAP_DAC_READ_SEARCH, or from its entry under /proc.
bool unnamed_files_can_be_named()
{
    return geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;
}

// Makes the new file in the folder: unnamed where the file system can, so
// that nothing is left behind whatever ends the process, else under a random
// hidden name that the signal handler knows. `mode` goes to the kernel,
// which takes the umask or the folder's default ACL from it as for any new
// file. Fails with errno set.
int create_new_file(int folder, NewFile &file, mode_t mode)
{
    file.fd.reset(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (file.fd && unnamed_files_can_be_named()) {
        file.unnamed = true;
        return YES;
    }
    file.fd.reset();
    for (int tries = 0; tries < 100; ++tries) {
        random_name(file.name);
        file.hidden.arm(folder, file.name);
        file.fd.reset(
            openat(folder, file.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.fd)
            return YES;
        const int error = errno;
        file.hidden.disarm();
        errno = error;
        if (errno != EEXIST)
            break;
    }
    file.name[0] = '\0';
    return 0;
}

// Removes a new file that will not be used.
void discard(int folder, NewFile &file)
{
    if (file.name[0]) {
        unlinkat(folder, file.name, 0);
        file.hidden.disarm();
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
// Whoever may write the folder can rename the hidden file away and put
// something else under its name at any moment: the hidden name must still
// be the file written just before the rename, and the output's name must be
// it just after, or the save has failed.
int install(int folder, NewFile &file, const std::string &output, bool replace)
{
    struct stat written;
    if (fstat(file.fd.fd, &written) != 0)
        return 0;
    if (replace)
        start_write_out(file.fd.fd);
    if (file.unnamed) {
        if (!replace && link_unnamed(file.fd.fd, folder, output.c_str()))
            return YES;
        if (!replace && errno != EEXIST)
            return 0;
        bool named = false;
        for (int tries = 0; tries < 100 && !named; ++tries) {
            random_name(file.name);
            file.hidden.arm(folder, file.name);
            named = link_unnamed(file.fd.fd, folder, file.name);
            if (!named) {
                const int error = errno;
                file.hidden.disarm();
                if (error != EEXIST)
                    break;
            }
        }
        if (!named) {
            file.name[0] = '\0';
            return 0;
        }
    }
    if (!names_file(folder, file.name, written)) {
        set_reason("the new file was replaced under its hidden name while it was written");
        file.hidden.disarm();
        return 0;
    }
    if (renameat(folder, file.name, folder, output.c_str()) != 0) {
        set_system_reason(errno);
        unlinkat(folder, file.name, 0);
        file.hidden.disarm();
        return 0;
    }
    file.hidden.disarm();
    if (!names_file(folder, output.c_str(), written)) {
        set_reason("something else took the new file's place at the rename");
        return 0;
    }
    return YES;
}

// The finished file gets the output's owner (where we may give it) and
// permissions. The owner goes first, since changing it clears the
// set-user-ID and set-group-ID bits. Those two bits are never given to the
// new file, whoever saves: a picture is no program, and the bits would make
// whoever chose its bytes (the input's owner) run as the file's owner.
void copy_owner_and_mode(int fd, const struct stat &output)
{
    const mode_t mode = output.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    if (output.st_uid != geteuid() || output.st_gid != getegid()) {
        if (fchown(fd, output.st_uid, output.st_gid) != 0) {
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
// file. `through_link` says whether the name was a link under /proc, which
// the kernel follows; a name that was the file itself is not followed, so
// that a link put in its place meanwhile leads nowhere.
int replace_existing(const std::string &name, const std::string &path, bool through_link,
                     FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    const int follow = through_link ? 0 : O_NOFOLLOW;
    Descriptor output(open_to_write(AT_FDCWD, name.c_str(), follow));
    struct stat info;
    if (!output || fstat(output.fd, &info) != 0)
        return 0;
    if (!S_ISREG(info.st_mode)) {
        // Something else than a moment ago: what a link leads to is written
        // as it is, the name itself is left alone.
        if (!through_link) {
            set_reason("'" + name + "' changed while it was saved");
            return 0;
        }
        return write_in_place(output.release(), write, img, options);
    }
    std::string folder, base;
    split_path(path, folder, base);
    Descriptor dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir || !names_file(dir.fd, base.c_str(), info)) {
        // A link whose file cannot be found under the path the kernel gives
        // (a descriptor under /proc whose file is gone) is written as it is;
        // a file that moved meanwhile is left alone.
        if (!through_link) {
            set_reason("'" + name + "' moved while it was saved");
            return 0;
        }
        return write_in_place(output.release(), write, img, options);
    }

    NewFile file;
    if (!create_new_file(dir.fd, file, 0600)) {
        // A folder where no new file may be made: the file is written in
        // place, as fopen would write it, without the safety of a new file.
        if (errno == EACCES || errno == EPERM)
            return write_in_place(output.release(), write, img, options);
        set_system_reason(errno);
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

// Saves under a name that does not exist yet. The new file is made with the
// mode fopen asks for (0666), from which the kernel takes the umask, or the
// folder's default ACL where it has one; it is not changed afterwards.
int save_new(const std::string &name, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    std::string folder, base;
    split_path(name, folder, base);
    if (base.empty())
        return 0;
    Descriptor dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        set_system_reason(errno);
        return 0;
    }
    NewFile file;
    if (!create_new_file(dir.fd, file, 0666)) {
        set_system_reason(errno);
        return 0;
    }
    if (!write_new_file(file, write, img, options)) {
        discard(dir.fd, file);
        return 0;
    }
    return install(dir.fd, file, base, false);
}

// Saves through a link under /proc (/proc/self/fd/1, where /dev/stdout
// leads), which names an open file rather than a path: the kernel follows
// it, and a file at its end is replaced where it can be found by its path.
int save_through_kernel_link(const std::string &name, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    Descriptor target(open(name.c_str(), O_PATH | O_CLOEXEC));
    struct stat info;
    if (!target || fstat(target.fd, &info) != 0) {
        set_system_reason(errno);
        return 0;
    }
    const std::string path = S_ISREG(info.st_mode) ? path_of(target.fd, name) : std::string();
    target.reset();
    if (path.empty()) {
        const int fd = open_to_write(AT_FDCWD, name.c_str(), 0);
        return fd < 0 ? 0 : write_in_place(fd, write, img, options);
    }
    return replace_existing(name, path, true, write, img, options);
}

// The path a link leads to, read from the link itself (the one whose owner
// was checked, not whatever has its name a moment later).
bool link_target(int link, const std::string &folder, std::string &target)
{
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = readlinkat(link, "", &buffer[0], buffer.size());
    if (n <= 0 || size_t(n) >= buffer.size())
        return false;
    buffer.resize(size_t(n));
    target = buffer[0] == '/' || folder == "." ? buffer : folder + "/" + buffer;
    return true;
}

// The most links followed one after the other, as the kernel allows.
constexpr int MOST_LINKS = 40;

} // namespace

void remove_unfinished_files()
{
    remove_armed_files();
}

int save_safely(const std::string &name, FileWriter write, const PlanarImage &img,
                     const WriteOptions &options)
{
    SaveInProgress signals_remove_unfinished_files;

    // A final symbolic link is followed here, a link at a time, each one
    // checked as the kernel's link protection would check it: the file at
    // the end is saved as if it had been named. A link under /proc is left
    // to the kernel.
    std::string current = name;
    for (int links = 0;; ++links) {
        std::string folder, base;
        split_path(current, folder, base);
        struct stat own;
        if (lstat(current.c_str(), &own) != 0) {
            if (errno == ENOENT)
                return save_new(current, write, img, options);
            set_system_reason(errno);
            return 0;
        }
        if (S_ISREG(own.st_mode))
            return replace_existing(current, current, false, write, img, options);
        // What stands at the name, and its folder, as one look at each.
        Descriptor dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        Descriptor there(dir ? openat(dir.fd, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
        struct stat folder_info, info;
        if (!there || fstat(dir.fd, &folder_info) != 0 || fstat(there.fd, &info) != 0) {
            set_system_reason(errno);
            return 0;
        }
        if (S_ISDIR(info.st_mode)) {
            set_system_reason(EISDIR);
            return 0;
        }
        if (S_ISREG(info.st_mode)) // a file again, a moment later
            return replace_existing(current, current, false, write, img, options);
        if (!may_use(info, folder_info, current))
            return 0;
        if (!S_ISLNK(info.st_mode)) {
            // FIFOs, devices and the like cannot be replaced by a rename;
            // they are written as they are.
            const int fd = open_to_write(dir.fd, base.c_str(), O_NOFOLLOW);
            struct stat opened;
            if (fd >= 0 && (fstat(fd, &opened) != 0 || !same_file(opened, info))) {
                close(fd);
                set_reason("'" + current + "' changed while it was saved");
                return 0;
            }
            return fd < 0 ? 0 : write_in_place(fd, write, img, options);
        }
        struct statfs where;
        if (fstatfs(dir.fd, &where) == 0 && where.f_type == PROC_SUPER_MAGIC)
            return save_through_kernel_link(current, write, img, options);
        if (links == MOST_LINKS) {
            set_system_reason(ELOOP);
            return 0;
        }
        if (!link_target(there.fd, folder, current)) {
            set_system_reason(errno);
            return 0;
        }
    }
}
