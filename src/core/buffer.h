// Scratch buffers released on every path out of a function.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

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
