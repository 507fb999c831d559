/*
 * Opens, measures and closes stdio streams: a failed open records the system's reason, and FilePtr
 * owns the stream until finish_write takes it over.
 */
#include "formats/file_io.h"

#include <cerrno>
#include <sys/stat.h>

#include "core/image.h"
#include "core/reason.h"

FilePtr open_file(const char *name, const char *mode)
{
    FilePtr file(fopen(name, mode));
    if (!file)
        set_system_reason(errno);
    return file;
}

InputFile::InputFile(const char *name) : file(fopen(name, "rb"))
{
    if (!file) {
        set_system_reason(errno);
        return;
    }
    // A folder opens for reading, and then reads as an empty file.
    struct stat st;
    if (fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        set_system_reason(EISDIR);
        file.reset();
        return;
    }
    // Without the buffer the stream keeps its own.
    buffer = alloc_bytes(INPUT_BUFFER_BYTES);
    // setvbuf has to come before the first read; fstat above works on the descriptor only.
    if (buffer)
        setvbuf(file.get(), reinterpret_cast<char *>(buffer.get()), _IOFBF, INPUT_BUFFER_BYTES);
}

int finish_write(FilePtr file)
{
    // Released because FileCloser would discard the result of fclose.
    FILE *f = file.release();
    if (!f)
        return 0;
    bool ok = fflush(f) == 0;
    // Catches an earlier failed write that a successful flush does not report.
    ok = !ferror(f) && ok;
    // fclose stands left of && so that it runs even after a failure.
    ok = (fclose(f) == 0) && ok;
    return ok ? YES : 0;
}

int64_t file_length(FILE *f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    off_t end = ftello(f);
    if (fseeko(f, 0, SEEK_SET) != 0)
        return -1;
    return end < 0 ? -1 : int64_t(end);
}
