// The progress indicator on standard output.
#pragma once

#include <cstdint>

// Writes a five-character status followed by five backspaces, so that the
// next status overwrites it: "Busy" above 100, a percentage for 1 to 100,
// "Idle" for 0 and below.
void show_progress(int n);

// Whether show_progress writes anything, for the whole process (on by
// default): off for --quiet and for the pictures of a batch.
void set_progress_shown(bool shown);

// The status before row `row` of `rows` (rows > 0): 100 * row / rows percent,
// rounded down, as every reader and writer shows it.
inline void show_row_progress(int64_t row, int64_t rows)
{
    show_progress(int(row * 100 / rows));
}
