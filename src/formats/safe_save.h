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
// descriptor of the folder: the only operation by name is the final rename,
// checked before and after. The kernel resolves every path the way a plain
// fopen would, so what it refuses to fopen (a file its user may not write)
// is refused here. A final symbolic link, a FIFO or a device at the name is
// used only when it is ours (or root's) or its folder may be written by
// nobody else; a link is followed one step at a time, each step checked so,
// and the file at its end is replaced (a dangling link gets the file it
// names). The output keeps its owner and permissions, without the
// set-user-ID and set-group-ID bits; a new one gets what fopen would give
// it (the umask, or the folder's default ACL). A FIFO or device is written
// directly, a FIFO nobody reads being an error; an existing file in a folder
// where no new file can be made is written in place, as fopen would. Every
// signal whose default action ends the process removes the unfinished
// files of all saves in progress before it ends the process. On a failure
// the reason (core/reason.h) says why, where the save itself found it.
int save_safely(const std::string &name, FileWriter write, const PlanarImage &img,
                const WriteOptions &options);

// Removes the hidden unfinished files of every save in progress, in any
// thread; safe to call from a signal handler. For a program that blocks the
// ending signals and takes them in a thread of its own (sigwait), which
// calls this before it ends the process by the signal.
void remove_unfinished_files();
