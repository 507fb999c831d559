// Small helpers the readers and writers share for their file streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

struct FileCloser {
    void operator()(FILE *f) const
    {
        if (f)
            fclose(f);
    }
};
// Closes the stream on every path out of a reader or writer.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

inline FilePtr open_file(const char *name, const char *mode)
{
    return FilePtr(fopen(name, mode));
}

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
// A scratch buffer (a row, a colour table) released on every path out.
using ByteBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// n bytes, uninitialised; null when they cannot be had.
inline ByteBuffer alloc_bytes(size_t n)
{
    return ByteBuffer(static_cast<uint8_t *>(malloc(n ? n : 1)));
}

// Ends a written file: flushes and closes it, and says whether every write,
// the flush and the close succeeded (YES) or not (0). Always closes.
int finish_write(FilePtr file);

// The length of an open file in bytes, or -1 when it cannot be told. Leaves
// the position at the start of the file.
int64_t file_length(FILE *f);
