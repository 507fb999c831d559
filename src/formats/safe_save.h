// Writing a file so that a failed write never damages what was there.
#pragma once

#include <string>

#include "core/image.h"

// Writes one picture into the named file.
using FileWriter = int (*)(const char *file, const PlanarImage &img);

// Saves a picture through a writer. The writer writes a temporary file beside
// the output, which replaces the output only once it is complete, so a failed
// save leaves an existing file as it was. The output keeps its owner and
// permissions (a new one gets what fopen would give it); a symlink stays a
// link and the file it leads to is replaced; a FIFO or device is written
// directly. A file its user may not write is not replaced.
int save_safely(const std::string &name, FileWriter write, const PlanarImage &img);
