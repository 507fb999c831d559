#include "core/console.h"

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> progress_shown{true};
std::atomic<bool> warnings_on{false};

// The status written last (its index below), -1 before the first. Only
// what it saves matters, not which thread wins: two equal statuses in a row
// are one.
std::atomic<int> last_status{-1};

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

void restart_progress()
{
    last_status.store(-1, std::memory_order_relaxed);
}

void show_progress(int n)
{
    if (!progress_shown.load(std::memory_order_relaxed))
        return;
    const int index = n > 100 ? 101 : (n < 1 ? 0 : n);
    // A status equal to the last one changes nothing on a console (it
    // overwrites itself), and in a pipe or a log it is only bytes: a
    // picture of 2^28 rows would write 2.68 GB of the same status.
    if (last_status.load(std::memory_order_relaxed) == index)
        return;
    last_status.store(index, std::memory_order_relaxed);

    static const Statuses statuses;
    static const bool console = isatty(fileno(stdout)) != 0;
    if (console) {
        // A console shows every status at once.
        fputs(statuses.text[index], stdout);
        fflush(stdout);
        return;
    }
    // A pipe or a file gets the statuses through the stream's buffer; the
    // result line that ends the run flushes them.
    fputs_unlocked(statuses.text[index], stdout);
}

std::string printable_name(const std::string &name)
{
    std::string shown;
    shown.reserve(name.size());
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            shown += ch;
            continue;
        }
        switch (c) {
        case '\a': shown += "\\a"; break;
        case '\b': shown += "\\b"; break;
        case '\t': shown += "\\t"; break;
        case '\n': shown += "\\n"; break;
        case '\v': shown += "\\v"; break;
        case '\f': shown += "\\f"; break;
        case '\r': shown += "\\r"; break;
        default: {
            char octal[5];
            snprintf(octal, sizeof octal, "\\%03o", c);
            shown += octal;
        }
        }
    }
    return shown;
}

void set_warnings_shown(bool shown)
{
    warnings_on.store(shown, std::memory_order_relaxed);
}

bool warnings_shown()
{
    return warnings_on.load(std::memory_order_relaxed);
}

void warn_about_file(const std::string &name, const std::string &text)
{
    if (!warnings_shown())
        return;
    const std::string line = "Warning: '" + printable_name(name) + "': " + text + "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

void show_rows_progress(int64_t first, int64_t end, int64_t rows)
{
    for (int64_t r = first; r < end;) {
        const int64_t percent = r * 100 / rows;
        show_progress(int(percent));
        // The first row of the next status: the least r with r * 100 / rows
        // above this one.
        r = std::max(r + 1, ((percent + 1) * rows + 99) / 100);
    }
}
