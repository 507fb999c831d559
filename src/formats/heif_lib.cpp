/*
 * Opens the system's libheif once and binds its functions into one table, which every caller in
 * the process shares through a pointer.
 */
#ifdef QUORVEL_WITH_HEIF
#include "formats/heif_lib.h"

#include "core/shared_library.h"

namespace {

SharedLibrary library{"libheif.so.1", "libheif1"};

using Bound = BoundFunctions<HeifLibrary>;

const Bound &bound()
{
    // Bound once, by whichever thread comes first; the others wait for it.
    static const Bound b = [] {
        Bound r;
        // A failed open is kept too: the static is built once, so binding is not tried again.
        if (!library.open())
            return r;
#define QUORVEL_BIND(name) QUORVEL_BIND_INTO(r, library, name)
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
    return usable_functions(library, bound());
}
#endif
