#include "driver/console.h"

#include <cstdio>

void show_progress(int n)
{
    if (n > 100)
        fputs("Busy \b\b\b\b\b", stdout);
    else if (n >= 1)
        printf("%3d%% \b\b\b\b\b", n);
    else
        fputs("Idle \b\b\b\b\b", stdout);
    fflush(stdout);
}
