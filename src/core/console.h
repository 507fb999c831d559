// The progress indicator on standard output, and the few things every part
// of the program writes to the console the same way: names made safe to
// print, and the warnings that --verbose shows.
#pragma once

#include <cstdint>
#include <string>

// Writes a five-character status followed by five backspaces, so that the
// next status overwrites it: "Busy" above 100, a percentage for 1 to 100,
// "Idle" for 0 and below. A status equal to the one written last is not
// written again.
void show_progress(int n);

// Forgets the status written last, so that the next one is written even when
// it is the same: for output that starts afresh (the tests capture the
// statuses of each operation on their own).
void restart_progress();

// Whether show_progress writes anything, for the whole process (on by
// default): off for --quiet and for the pictures of a batch.
void set_progress_shown(bool shown);

// The status before row `row` of `rows` (rows > 0): 100 * row / rows percent,
// rounded down, as every reader and writer shows it.
inline void show_row_progress(int64_t row, int64_t rows)
{
    show_progress(int(row * 100 / rows));
}

// The statuses show_row_progress shows before each of the rows from `first`
// up to `end` of `rows`, one call for each status that changes: a reader
// skipping millions of rows makes at most a hundred calls.
void show_rows_progress(int64_t first, int64_t end, int64_t rows);

// A name as the messages print it: every control character (a line end, a
// tab, an escape, DEL) written as ls -b writes it (\n, \t, \033, \177), so
// that a file name cannot forge a line of the program's output or move the
// console's cursor. Every other byte is kept.
std::string printable_name(const std::string &name);

// Whether warnings are shown (off by default; --verbose turns them on), for
// the whole process.
void set_warnings_shown(bool shown);
bool warnings_shown();

// "Warning: 'name': text" and a line end on standard error, when warnings
// are shown; the name printable_name made safe.
void warn_about_file(const std::string &name, const std::string &text);
