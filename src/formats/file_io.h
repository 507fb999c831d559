// Small helpers the readers and writers share for their file streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/buffer.h"

struct FileCloser {
    void operator()(FILE *f) const
    {
        if (f)
            fclose(f);
    }
};
// Closes the stream on every path out of a reader or writer.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens a stream; a failure keeps the system's reason (core/reason.h).
FilePtr open_file(const char *name, const char *mode);

// An input file read through a larger buffer than stdio's 4 KiB, so that a
// reader's small reads cost a system call per INPUT_BUFFER_BYTES. Measured on
// a 36 MB file in the page cache, reads of 32 to 64 KiB cost a third of
// reads of 4 KiB and a quarter of reads of 128 KiB or more, whose copies
// no longer stay in the cache. The buffer is declared first and so outlives
// the stream that uses it.
constexpr size_t INPUT_BUFFER_BYTES = size_t(64) << 10;
struct InputFile {
    ByteBuffer buffer;
    FilePtr file; // null when the file cannot be opened
    explicit InputFile(const char *name);
};

// Ends a written file: flushes and closes it, and says whether every write,
// the flush and the close succeeded (YES) or not (0). Always closes.
int finish_write(FilePtr file);

// The length of an open file in bytes, or -1 when it cannot be told. Leaves
// the position at the start of the file.
int64_t file_length(FILE *f);
