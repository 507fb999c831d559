// Runs a program held to limits and reports what it used:
//   quorvel_bounded REPORT CPU_SECONDS FILE_BYTES PROGRAM [ARGUMENT...]
// The program gets at most CPU_SECONDS of processor time (then SIGXCPU) and
// may write no file beyond FILE_BYTES (then SIGXFSZ); its standard streams
// are this program's. When it ends, REPORT receives one line: the processor
// seconds it used (user and system) and its peak resident memory in KiB.
// This program then ends as the program did: the same exit code, or the
// same signal.
//
// The measure needs a process of its own: a child's peak memory counts the
// memory of the process it was forked from, and a test program is far larger
// than the runs it measures.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../cpu_time.h"

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s REPORT CPU_SECONDS FILE_BYTES PROGRAM [ARGUMENT...]\n", argv[0]);
        return 125;
    }
    // A run killed for its limits leaves no core file behind.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const rlim_t cpu = rlim_t(strtoull(argv[2], nullptr, 10));
    const rlim_t bytes = rlim_t(strtoull(argv[3], nullptr, 10));
    const pid_t pid = fork();
    if (pid < 0)
        return 125;
    if (pid == 0) {
        const struct rlimit cpu_limit = {cpu, cpu + 1};
        const struct rlimit file_limit = {bytes, bytes};
        if (setrlimit(RLIMIT_CPU, &cpu_limit) != 0 || setrlimit(RLIMIT_FSIZE, &file_limit) != 0)
            _exit(125);
        execv(argv[4], argv + 4);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 125;
    FILE *report = fopen(argv[1], "w");
    if (!report)
        return 125;
    fprintf(report, "%.6f %ld\n", cpu_seconds_of(usage), long(usage.ru_maxrss));
    fclose(report);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
