#include "core/console.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> progress_shown{true};

// The 102 statuses: "Idle", 1% to 100%, "Busy", each five characters and
// five backspaces, made once so that a status costs one buffered write.
struct Statuses {
    char text[102][11];
    Statuses()
    {
        snprintf(text[0], sizeof text[0], "Idle \b\b\b\b\b");
        for (int n = 1; n <= 100; ++n)
            snprintf(text[n], sizeof text[n], "%3d%% \b\b\b\b\b", n);
        snprintf(text[101], sizeof text[101], "Busy \b\b\b\b\b");
    }
};

} // namespace

void set_progress_shown(bool shown)
{
    progress_shown.store(shown, std::memory_order_relaxed);
}

void show_progress(int n)
{
    if (!progress_shown.load(std::memory_order_relaxed))
        return;
    static const Statuses statuses;
    static const bool console = isatty(fileno(stdout)) != 0;
    static int on_screen = -1;

    const int index = n > 100 ? 101 : (n < 1 ? 0 : n);
    if (console) {
        // A console shows every status at once. Writing the status already
        // on screen again would change nothing there, and a picture of
        // millions of rows would spend minutes on it.
        if (index == on_screen)
            return;
        on_screen = index;
        fputs(statuses.text[index], stdout);
        fflush(stdout);
        return;
    }
    // A pipe or a file gets every status, through the stream's buffer; the
    // result line that ends the run flushes them.
    fputs_unlocked(statuses.text[index], stdout);
}
