#ifdef QUORVEL_WITH_WEBP
#include "formats/webp_lib.h"

#include <string>

#include "core/reason.h"
#include "core/shared_library.h"

namespace {

SharedLibrary webp{"libwebp.so.7", "libwebp7"};
SharedLibrary demux{"libwebpdemux.so.2", "libwebpdemux2"};

template <typename Functions>
struct Bound {
    Functions functions{};
    const char *missing = nullptr; // the first function the library lacks
};

#define QUORVEL_BIND(name)                                                                 \
    if (!r.missing && !library.bind(#name, r.functions.name))                              \
        r.missing = #name;

const Bound<WebpLibrary> &bound_webp()
{
    static const Bound<WebpLibrary> b = [] {
        Bound<WebpLibrary> r;
        SharedLibrary &library = webp;
        if (library.open()) {
            QUORVEL_WEBP_FUNCTIONS(QUORVEL_BIND)
        }
        return r;
    }();
    return b;
}

const Bound<WebpDemuxLibrary> &bound_demux()
{
    static const Bound<WebpDemuxLibrary> b = [] {
        Bound<WebpDemuxLibrary> r;
        SharedLibrary &library = demux;
        if (library.open()) {
            QUORVEL_WEBPDEMUX_FUNCTIONS(QUORVEL_BIND)
        }
        return r;
    }();
    return b;
}

#undef QUORVEL_BIND

template <typename Functions>
const Functions *usable(SharedLibrary &library, const Bound<Functions> &b)
{
    if (!library.open())
        return nullptr; // the reason names the package
    if (b.missing) {
        set_reason(std::string(library.soname()) + " has no " + b.missing);
        return nullptr;
    }
    return &b.functions;
}

} // namespace

const WebpLibrary *webp_library()
{
    return usable(webp, bound_webp());
}

const WebpDemuxLibrary *webp_demux_library()
{
    return usable(demux, bound_demux());
}
#endif
