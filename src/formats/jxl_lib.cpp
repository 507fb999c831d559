#ifdef QUORVEL_WITH_JXL
#include "formats/jxl_lib.h"

#include <string>

#include "core/reason.h"
#include "core/shared_library.h"

namespace {

SharedLibrary library{"libjxl.so.0.7", "libjxl0.7"};

struct Bound {
    JxlLibrary functions{};
    const char *missing = nullptr; // the first function the library lacks
};

const Bound &bound()
{
    static const Bound b = [] {
        Bound r;
        if (!library.open())
            return r;
#define QUORVEL_BIND(name)                                                                 \
    if (!r.missing && !library.bind(#name, r.functions.name))                              \
        r.missing = #name;
        QUORVEL_JXL_FUNCTIONS(QUORVEL_BIND)
#undef QUORVEL_BIND
        return r;
    }();
    return b;
}

} // namespace

const JxlLibrary *jxl_library()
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
