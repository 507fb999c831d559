// JPEG files, through libjpeg.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "core/image.h"
#include "formats/write_options.h"
#include "core/picture_sink.h"

// Decodes a grey, colour or CMYK JPEG file into the sink, row by row (the
// size arguments, which only RAW files need, are not used).
int read_jpeg(const char *name, PictureSink &sink, int width, int height);

// Encodes a picture of any type as a baseline JPEG file; quality 0 to 100.
// The write_ forms write the picture into an open stream and say whether
// every write succeeded (the caller flushes and closes it); the save_ forms
// save a named file through save_safely (formats/safe_save.h).
int write_jpeg(FILE *f, const PlanarImage &img, int quality);
int write_jpeg(FILE *f, const PlanarImage &img, const WriteOptions &options);
int save_jpeg(const char *name, const PlanarImage &img, int quality);

// The library's error manager with the jump target behind it: the library
// hands its fatal-error routine nothing but the object, whose err pointer
// leads here, so the target has to live in the same record.
struct JpegErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf target;
};

// One for each thread, set up afresh by every read and write: a thread has
// one JPEG read or write in progress at a time, and threads never share one.
extern thread_local JpegErrorTrap jpeg_error_trap;

// Replaces the library's error_exit: jumps back to the trap's target with 1
// and prints nothing, so the reader or writer can clean up and return 0.
[[noreturn]] void on_jpeg_error(j_common_ptr cinfo);
