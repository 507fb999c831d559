// Writing a file so that a failed write never damages what was there, and
// so that nobody else who may write to its folder can turn the save against
// the person running it.
#pragma once

#include <cstdio>
#include <string>

#include "core/image.h"
#include "formats/write_options.h"

// Writes one picture into an open stream; YES when every write succeeded.
// The caller flushes and closes the stream.
using FileWriter = int (*)(FILE *f, const PlanarImage &img, const WriteOptions &options);

// Saves a picture through a writer. The writer writes a new file in the
// output's folder, made unnamed where the file system can (or under a random
// hidden name), which replaces the output only once it is complete, so a
// failed save leaves an existing file as it was. The new file is reached
// only through the descriptor that created it, its folder only through a
// descriptor of the folder: the only operation by name is the final rename.
// The kernel resolves every path the way a plain fopen would, so what it
// refuses to fopen (a file its user may not write, a link the kernel's link
// protection refuses to follow) is refused here. The output keeps its owner
// and permissions (a new one gets what fopen would give it); a symlink stays
// a link and the file it leads to is replaced (a dangling link gets the file
// it names); a FIFO or device is written directly; an existing file in a
// folder where no new file can be made is written in place, as fopen would.
// SIGTERM, SIGINT and SIGHUP during the save remove the unfinished file
// before they end the process.
int save_safely(const std::string &name, FileWriter write, const PlanarImage &img,
                const WriteOptions &options);
