// Shared by the fuzz targets: a scratch file per process for the input bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// A path in the temporary folder, unique to this process, ending in ext.
inline std::string fuzz_temp_path(const std::string &stem, const std::string &ext)
{
    const char *base = getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/quorvel-fuzz-" + stem + "-" +
           std::to_string(getpid()) + ext;
}

inline bool write_bytes(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size; // an empty input has no buffer
    return fclose(f) == 0 && ok;
}

// The progress indicator would flood the fuzzer's output.
inline void quiet_stdout()
{
    static bool done = false;
    if (!done && freopen("/dev/null", "w", stdout))
        done = true;
}
