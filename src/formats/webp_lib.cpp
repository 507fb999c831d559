/*
 * Binds the WebP libraries at run time: the first request for either table opens that library and
 * looks up its functions, and later requests reuse the result, which usable_functions checks
 * against the library.
 */
#ifdef QUORVEL_WITH_WEBP
#include "formats/webp_lib.h"

#include "core/shared_library.h"

namespace {

SharedLibrary webp{"libwebp.so.7", "libwebp7"};
SharedLibrary demux{"libwebpdemux.so.2", "libwebpdemux2"};

// Expands only where the locals r and library are in scope, so both lambdas must keep those names.
#define QUORVEL_BIND(name) QUORVEL_BIND_INTO(r, library, name)

const BoundFunctions<WebpLibrary> &bound_webp()
{
    // The static's initialiser runs once, even with threads racing here, so a failed open is
    // remembered too.
    static const BoundFunctions<WebpLibrary> b = [] {
        BoundFunctions<WebpLibrary> r;
        SharedLibrary &library = webp;
        if (library.open()) {
            QUORVEL_WEBP_FUNCTIONS(QUORVEL_BIND)
        }
        return r;
    }();
    return b;
}

const BoundFunctions<WebpDemuxLibrary> &bound_demux()
{
    static const BoundFunctions<WebpDemuxLibrary> b = [] {
        BoundFunctions<WebpDemuxLibrary> r;
        SharedLibrary &library = demux;
        if (library.open()) {
            QUORVEL_WEBPDEMUX_FUNCTIONS(QUORVEL_BIND)
        }
        return r;
    }();
    return b;
}

#undef QUORVEL_BIND

} // namespace

const WebpLibrary *webp_library()
{
    return usable_functions(webp, bound_webp());
}

const WebpDemuxLibrary *webp_demux_library()
{
    return usable_functions(demux, bound_demux());
}
#endif
