// libtiff, opened only when a TIFF file is first read (or written) the
// libtiff way, instead of linked into the program.
//
// Linked, libtiff brings the libraries of its codecs (webp, zstd, lzma,
// Lerc, jbig, deflate, zlib) and the C++ runtime that Lerc needs, and the
// dynamic linker would load and relocate them all at the start of every
// run, about 2 ms of each JPEG run that never touches a TIFF file. Opened by
// its soname through SharedLibrary, it is still the system's own
// libtiff.so.6, which Debian's security updates reach.
//
// The TIFF code is written against libtiff's ordinary API: each function it
// calls is defined here (formats/lazy_library.h) and forwards to the real
// one. The variadic TIFFGetField, TIFFGetFieldDefaulted and TIFFSetField
// forward to their va_list forms. When libtiff is missing, every call fails
// the way libtiff reports a failure (a null TIFF, 0, -1) and the reason names
// the Debian package, so a TIFF file is refused with the program's usual
// message. A function the TIFF code calls needs its line here, or the
// program does not link.

#include <cstdarg>

#include <tiffio.h>

#include "formats/lazy_library.h"

namespace {

SharedLibrary libtiff{"libtiff.so.6", "libtiff6"};

} // namespace

#define FORWARD(result, name, params, args, failed) \
    LAZY_FORWARD(libtiff, result, name, params, args, failed)

// The variadic getters and setter, through the va_list form.
#define FORWARD_VARIADIC(name, va_name)                                            \
    extern "C" __attribute__((visibility("hidden"))) int name(TIFF *tif, uint32_t tag, ...) \
    {                                                                              \
        static std::atomic<decltype(&::va_name)> real{nullptr};                    \
        decltype(&::va_name) function = real_function(libtiff, real, #va_name);    \
        if (!function)                                                             \
            return 0;                                                              \
        va_list ap;                                                                \
        va_start(ap, tag);                                                         \
        const int result = function(tif, tag, ap);                                 \
        va_end(ap);                                                                \
        return result;                                                             \
    }

// Opening and closing.
FORWARD(TIFFOpenOptions *, TIFFOpenOptionsAlloc, (void), (), nullptr)
FORWARD(void, TIFFOpenOptionsFree, (TIFFOpenOptions * o), (o), void())
FORWARD(void, TIFFOpenOptionsSetMaxSingleMemAlloc, (TIFFOpenOptions * o, tmsize_t n), (o, n),
        void())
FORWARD(void, TIFFOpenOptionsSetErrorHandlerExtR,
        (TIFFOpenOptions * o, TIFFErrorHandlerExtR h, void *data), (o, h, data), void())
FORWARD(void, TIFFOpenOptionsSetWarningHandlerExtR,
        (TIFFOpenOptions * o, TIFFErrorHandlerExtR h, void *data), (o, h, data), void())
FORWARD(TIFFErrorHandler, TIFFSetErrorHandler, (TIFFErrorHandler h), (h), nullptr)
FORWARD(TIFFErrorHandler, TIFFSetWarningHandler, (TIFFErrorHandler h), (h), nullptr)
FORWARD(TIFF *, TIFFClientOpenExt,
        (const char *name, const char *mode, thandle_t h, TIFFReadWriteProc read,
         TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
         TIFFMapFileProc map, TIFFUnmapFileProc unmap, TIFFOpenOptions *o),
        (name, mode, h, read, write, seek, close, size, map, unmap, o), nullptr)
FORWARD(void, TIFFClose, (TIFF * tif), (tif), void())

// Tags.
FORWARD_VARIADIC(TIFFGetField, TIFFVGetField)
FORWARD_VARIADIC(TIFFGetFieldDefaulted, TIFFVGetFieldDefaulted)
FORWARD_VARIADIC(TIFFSetField, TIFFVSetField)
FORWARD(int, TIFFVGetField, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap), 0)
FORWARD(int, TIFFVGetFieldDefaulted, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap), 0)
FORWARD(int, TIFFVSetField, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap), 0)

// Layout.
FORWARD(int, TIFFIsTiled, (TIFF * tif), (tif), 0)
FORWARD(uint64_t, TIFFScanlineSize64, (TIFF * tif), (tif), 0)
FORWARD(tmsize_t, TIFFScanlineSize, (TIFF * tif), (tif), 0)
FORWARD(uint64_t, TIFFStripSize64, (TIFF * tif), (tif), 0)
FORWARD(tmsize_t, TIFFStripSize, (TIFF * tif), (tif), 0)
FORWARD(uint64_t, TIFFTileSize64, (TIFF * tif), (tif), 0)
FORWARD(tmsize_t, TIFFTileSize, (TIFF * tif), (tif), 0)
FORWARD(uint64_t, TIFFTileRowSize64, (TIFF * tif), (tif), 0)
FORWARD(tmsize_t, TIFFTileRowSize, (TIFF * tif), (tif), 0)
FORWARD(uint32_t, TIFFNumberOfStrips, (TIFF * tif), (tif), 0)
FORWARD(uint32_t, TIFFComputeStrip, (TIFF * tif, uint32_t row, uint16_t sample),
        (tif, row, sample), 0)
FORWARD(uint32_t, TIFFNumberOfTiles, (TIFF * tif), (tif), 0)
FORWARD(uint32_t, TIFFComputeTile, (TIFF * tif, uint32_t x, uint32_t y, uint32_t z, uint16_t s),
        (tif, x, y, z, s), 0)

// Directories.
FORWARD(int, TIFFReadDirectory, (TIFF * tif), (tif), 0)
FORWARD(int, TIFFSetDirectory, (TIFF * tif, tdir_t dir), (tif, dir), 0)
FORWARD(tdir_t, TIFFNumberOfDirectories, (TIFF * tif), (tif), 0)
FORWARD(int, TIFFIsByteSwapped, (TIFF * tif), (tif), 0)

// Reading samples.
FORWARD(int, TIFFReadScanline, (TIFF * tif, void *buf, uint32_t row, uint16_t sample),
        (tif, buf, row, sample), -1)
FORWARD(tmsize_t, TIFFReadTile,
        (TIFF * tif, void *buf, uint32_t x, uint32_t y, uint32_t z, uint16_t s),
        (tif, buf, x, y, z, s), -1)
FORWARD(tmsize_t, TIFFReadEncodedStrip, (TIFF * tif, uint32_t strip, void *buf, tmsize_t size),
        (tif, strip, buf, size), -1)
FORWARD(tmsize_t, TIFFReadEncodedTile, (TIFF * tif, uint32_t tile, void *buf, tmsize_t size),
        (tif, tile, buf, size), -1)

// Writing.
FORWARD(TIFF *, TIFFClientOpen,
        (const char *name, const char *mode, thandle_t h, TIFFReadWriteProc read,
         TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
         TIFFMapFileProc map, TIFFUnmapFileProc unmap),
        (name, mode, h, read, write, seek, close, size, map, unmap), nullptr)
FORWARD(int, TIFFWriteScanline, (TIFF * tif, void *buf, uint32_t row, uint16_t sample),
        (tif, buf, row, sample), -1)
FORWARD(tmsize_t, TIFFWriteEncodedStrip, (TIFF * tif, uint32_t strip, void *data, tmsize_t cc),
        (tif, strip, data, cc), -1)
FORWARD(int, TIFFWriteDirectory, (TIFF * tif), (tif), 0)
FORWARD(uint32_t, TIFFDefaultStripSize, (TIFF * tif, uint32_t request), (tif, request), 0)

// The RGBA interface.
FORWARD(int, TIFFRGBAImageOK, (TIFF * tif, char message[1024]), (tif, message), 0)
FORWARD(int, TIFFRGBAImageBegin, (TIFFRGBAImage * img, TIFF *tif, int stop, char message[1024]),
        (img, tif, stop, message), 0)
FORWARD(int, TIFFRGBAImageGet, (TIFFRGBAImage * img, uint32_t *raster, uint32_t w, uint32_t h),
        (img, raster, w, h), 0)
FORWARD(void, TIFFRGBAImageEnd, (TIFFRGBAImage * img), (img), void())
FORWARD(int, TIFFReadRGBAStrip, (TIFF * tif, uint32_t row, uint32_t *raster), (tif, row, raster), 0)
FORWARD(int, TIFFReadRGBATile, (TIFF * tif, uint32_t x, uint32_t y, uint32_t *raster),
        (tif, x, y, raster), 0)
FORWARD(int, TIFFReadRGBAImageOriented,
        (TIFF * tif, uint32_t w, uint32_t h, uint32_t *raster, int orientation, int stop),
        (tif, w, h, raster, orientation, stop), 0)
