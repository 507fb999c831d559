// libjxl, opened on the first JPEG XL file (core/shared_library.h): the
// functions the reader calls, bound from the system's libjxl.so.0.7. The
// program is compiled against libjxl-dev's headers but not linked with the
// library, so a run that reads no such file never loads it (nor its Brotli
// and Highway libraries).
#pragma once

#include <jxl/decode.h>

#define QUORVEL_JXL_FUNCTIONS(F)                                                           \
    F(JxlDecoderCreate)                                                                    \
    F(JxlDecoderDestroy)                                                                   \
    F(JxlDecoderSubscribeEvents)                                                           \
    F(JxlDecoderSetKeepOrientation)                                                        \
    F(JxlDecoderSetUnpremultiplyAlpha)                                                     \
    F(JxlDecoderSetInput)                                                                  \
    F(JxlDecoderCloseInput)                                                                \
    F(JxlDecoderProcessInput)                                                              \
    F(JxlDecoderGetBasicInfo)                                                              \
    F(JxlDecoderGetColorAsEncodedProfile)                                                  \
    F(JxlDecoderGetICCProfileSize)                                                         \
    F(JxlDecoderGetColorAsICCProfile)                                                      \
    F(JxlDecoderImageOutBufferSize)                                                        \
    F(JxlDecoderSetImageOutBuffer)

#define QUORVEL_MEMBER(name) decltype(&::name) name;
struct JxlLibrary {
    QUORVEL_JXL_FUNCTIONS(QUORVEL_MEMBER)
};
#undef QUORVEL_MEMBER

// The library with every function bound, opened on the first call; null,
// with a reason naming the missing package or function, when it cannot be
// had.
const JxlLibrary *jxl_library();
