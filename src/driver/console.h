// The progress indicator on standard output.
#pragma once

// Writes a five-character status followed by five backspaces, so that the
// next status overwrites it: "Busy" above 100, a percentage for 1 to 100,
// "Idle" for 0 and below.
void show_progress(int n);
