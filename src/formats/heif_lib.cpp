#ifdef QUORVEL_WITH_HEIF
#include "formats/heif_lib.h"

#include <string>

#include "core/reason.h"
#include "core/shared_library.h"

namespace {

SharedLibrary library{"libheif.so.1", "libheif1"};

struct Bound {
    HeifLibrary functions{};
    const char *missing = nullptr; // the first function the library lacks
};

const Bound &bound()
{
    // Bound once, by whichever thread comes first; the others wait for it.
    static const Bound b = [] {
        Bound r;
        if (!library.open())
            return r;
#define QUORVEL_BIND(name)                                                                 \
    if (!r.missing && !library.bind(#name, r.functions.name))                              \
        r.missing = #name;
        QUORVEL_HEIF_FUNCTIONS(QUORVEL_BIND)
#undef QUORVEL_BIND
        if (!r.missing)
            r.functions.heif_init(nullptr);
        return r;
    }();
    return b;
}

} // namespace

const HeifLibrary *heif_library()
{
    const Bound &b = bound();
    if (!library.open())
        return nullptr; // the reason names the package
    if (b.missing) {
        set_reason(std::string(library.soname()) + " has no " + b.missing);
        return nullptr;
    }
    return &b.functions;
}
#endif
