// The giflib functions the GIF reader and writer call, defined here under
// their own names with hidden visibility: each binds the library's function
// on its first call and forwards to it. The program is not linked with
// giflib, so a run that reads or writes no GIF file never loads it; the
// symbols stay inside the executable and take no calls from other
// libraries.

#include "formats/giflib_calls.h"

#ifdef QUORVEL_HAVE_GIFLIB

#pragma GCC visibility push(hidden)
#include <gif_lib.h>
#pragma GCC visibility pop

#include "core/image.h"
#include "core/shared_library.h"

namespace {

SharedLibrary giflib{"libgif.so.7", "libgif7"};

// The library's function of that name, bound once (thread-safe, a static
// of each forwarding function); null when it cannot be had.
template <typename Function>
Function *bound(const char *name)
{
    Function *function = nullptr;
    giflib.bind(name, function);
    return function;
}

} // namespace

#define GIFLIB_FUNCTION(name) static auto *const real = bound<decltype(name)>(#name)

int giflib_open() { return giflib.open() ? YES : 0; }

GifFileType *DGifOpen(void *user, InputFunc read, int *error)
{
    GIFLIB_FUNCTION(DGifOpen);
    if (!real) {
        if (error)
            *error = D_GIF_ERR_OPEN_FAILED;
        return nullptr;
    }
    return real(user, read, error);
}

int DGifCloseFile(GifFileType *gif, int *error)
{
    GIFLIB_FUNCTION(DGifCloseFile);
    return real ? real(gif, error) : GIF_ERROR;
}

int DGifGetRecordType(GifFileType *gif, GifRecordType *type)
{
    GIFLIB_FUNCTION(DGifGetRecordType);
    return real ? real(gif, type) : GIF_ERROR;
}

int DGifGetImageDesc(GifFileType *gif)
{
    GIFLIB_FUNCTION(DGifGetImageDesc);
    return real ? real(gif) : GIF_ERROR;
}

int DGifGetLine(GifFileType *gif, GifPixelType *line, int length)
{
    GIFLIB_FUNCTION(DGifGetLine);
    return real ? real(gif, line, length) : GIF_ERROR;
}

int DGifGetExtension(GifFileType *gif, int *code, GifByteType **extension)
{
    GIFLIB_FUNCTION(DGifGetExtension);
    return real ? real(gif, code, extension) : GIF_ERROR;
}

int DGifGetExtensionNext(GifFileType *gif, GifByteType **extension)
{
    GIFLIB_FUNCTION(DGifGetExtensionNext);
    return real ? real(gif, extension) : GIF_ERROR;
}

GifFileType *EGifOpen(void *user, OutputFunc write, int *error)
{
    GIFLIB_FUNCTION(EGifOpen);
    if (!real) {
        if (error)
            *error = E_GIF_ERR_OPEN_FAILED;
        return nullptr;
    }
    return real(user, write, error);
}

int EGifCloseFile(GifFileType *gif, int *error)
{
    GIFLIB_FUNCTION(EGifCloseFile);
    return real ? real(gif, error) : GIF_ERROR;
}

void EGifSetGifVersion(GifFileType *gif, const bool gif89)
{
    GIFLIB_FUNCTION(EGifSetGifVersion);
    if (real)
        real(gif, gif89);
}

int EGifPutScreenDesc(GifFileType *gif, const int width, const int height, const int colour_resolution,
                      const int background, const ColorMapObject *map)
{
    GIFLIB_FUNCTION(EGifPutScreenDesc);
    return real ? real(gif, width, height, colour_resolution, background, map) : GIF_ERROR;
}

int EGifPutExtension(GifFileType *gif, const int code, const int length, const void *extension)
{
    GIFLIB_FUNCTION(EGifPutExtension);
    return real ? real(gif, code, length, extension) : GIF_ERROR;
}

int EGifPutImageDesc(GifFileType *gif, const int left, const int top, const int width, const int height,
                     const bool interlace, const ColorMapObject *map)
{
    GIFLIB_FUNCTION(EGifPutImageDesc);
    return real ? real(gif, left, top, width, height, interlace, map) : GIF_ERROR;
}

int EGifPutLine(GifFileType *gif, GifPixelType *line, int length)
{
    GIFLIB_FUNCTION(EGifPutLine);
    return real ? real(gif, line, length) : GIF_ERROR;
}

ColorMapObject *GifMakeMapObject(int colours, const GifColorType *map)
{
    GIFLIB_FUNCTION(GifMakeMapObject);
    return real ? real(colours, map) : nullptr;
}

void GifFreeMapObject(ColorMapObject *map)
{
    GIFLIB_FUNCTION(GifFreeMapObject);
    if (real)
        real(map);
}

#else

#include "core/reason.h"

int giflib_open()
{
    set_reason("this build reads and writes no GIF files (gif_lib.h of libgif-dev was missing)");
    return 0;
}

#endif
