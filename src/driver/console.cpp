#include "driver/console.h"

#include <cstdio>
#include <unistd.h>

void show_progress(int n)
{
    if (n > 100)
        fputs("Busy \b\b\b\b\b", stdout);
    else if (n >= 1)
        printf("%3d%% \b\b\b\b\b", n);
    else
        fputs("Idle \b\b\b\b\b", stdout);
    // A console shows every status at once. A pipe or a file gets the same
    // bytes through the stream's buffer, without a system call per row; the
    // result line that ends the run flushes them.
    static const bool console = isatty(fileno(stdout)) != 0;
    if (console)
        fflush(stdout);
}
