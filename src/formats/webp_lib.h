// libwebp and libwebpdemux, opened on the first WebP file read or written
// (core/shared_library.h): the functions the reader and writer call, bound
// from the system's libwebp.so.7 and libwebpdemux.so.2. The program is
// compiled against libwebp-dev's headers but not linked with the libraries,
// so a run that touches no WebP file never loads them. The headers' inline
// helpers (WebPInitDecoderConfig, WebPConfigInit, ...) call the "Internal"
// functions with the headers' ABI version; the code here calls those
// directly, through the table.
#pragma once

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#define QUORVEL_WEBP_FUNCTIONS(F)                                                          \
    F(WebPGetFeaturesInternal)                                                             \
    F(WebPINewDecoder)                                                                     \
    F(WebPIAppend)                                                                         \
    F(WebPIDecGetRGB)                                                                      \
    F(WebPIDelete)                                                                         \
    F(WebPConfigInitInternal)                                                              \
    F(WebPValidateConfig)                                                                  \
    F(WebPPictureInitInternal)                                                             \
    F(WebPPictureImportRGB)                                                                \
    F(WebPPictureImportRGBA)                                                               \
    F(WebPPictureFree)                                                                     \
    F(WebPEncode)

#define QUORVEL_WEBPDEMUX_FUNCTIONS(F)                                                     \
    F(WebPDemuxInternal)                                                                   \
    F(WebPDemuxGetI)                                                                       \
    F(WebPDemuxGetChunk)                                                                   \
    F(WebPDemuxReleaseChunkIterator)                                                       \
    F(WebPDemuxDelete)                                                                     \
    F(WebPAnimDecoderOptionsInitInternal)                                                  \
    F(WebPAnimDecoderNewInternal)                                                          \
    F(WebPAnimDecoderGetInfo)                                                              \
    F(WebPAnimDecoderGetNext)                                                              \
    F(WebPAnimDecoderDelete)

#define QUORVEL_MEMBER(name) decltype(&::name) name;
struct WebpLibrary {
    QUORVEL_WEBP_FUNCTIONS(QUORVEL_MEMBER)
};
struct WebpDemuxLibrary {
    QUORVEL_WEBPDEMUX_FUNCTIONS(QUORVEL_MEMBER)
};
#undef QUORVEL_MEMBER

// Each library with every function bound, opened on the first call; null,
// with a reason naming the missing package or function, when it cannot be
// had. The demuxer (the container's chunks, animations) is opened only for
// the files that need it.
const WebpLibrary *webp_library();
const WebpDemuxLibrary *webp_demux_library();
