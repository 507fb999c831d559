// Processor time, user and system together: what a bound on a run's work
// measures, since a busy machine stretches the wall time of the same work
// many times over. Header only, so that the bounded runner (a program of its
// own, without the test framework) shares it.
#pragma once

#include <sys/resource.h>
#include <time.h>

// The user and system time of a resource record, in seconds.
inline double cpu_seconds_of(const struct rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor time this process has used so far, all its threads
// together; the difference of two readings is the time of what ran between
// them in this process (children not included).
inline double process_cpu_seconds()
{
    struct timespec t = {0, 0};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
