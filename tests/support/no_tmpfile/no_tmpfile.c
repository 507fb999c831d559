/* Preloaded into the program (LD_PRELOAD) by the save tests: makes every
 * O_TMPFILE open fail with EOPNOTSUPP, as on a file system without unnamed
 * files (NFS), so that the save takes the hidden-name path. With
 * QUORVEL_STOP_AT=create the process stops itself (SIGSTOP) just after it
 * has made a hidden ".quorvel-" file, with QUORVEL_STOP_AT=rename just before
 * it renames one, so that a test can act at that very moment and continue
 * it with SIGCONT. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int stop_at(const char *moment, const char *name)
{
    const char *want = getenv("QUORVEL_STOP_AT");
    const char *slash = strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    return want && strcmp(want, moment) == 0 && strncmp(base, ".quorvel-", 9) == 0;
}

static int tmpfile_open(int folder, const char *name, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = (int)syscall(SYS_openat, folder, name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) && stop_at("create", name))
        raise(SIGSTOP);
    return fd;
}

int openat(int folder, const char *name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return tmpfile_open(folder, name, flags, mode);
}

int openat64(int folder, const char *name, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return tmpfile_open(folder, name, flags, mode);
}

int renameat(int from_folder, const char *from, int to_folder, const char *to)
{
    if (stop_at("rename", from))
        raise(SIGSTOP);
    return (int)syscall(SYS_renameat, from_folder, from, to_folder, to);
}
