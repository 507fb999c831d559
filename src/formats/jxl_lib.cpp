/*
 * Opens libjxl on the first request and binds its functions into one table that later requests
 * share.
 */
#ifdef QUORVEL_WITH_JXL
#include "formats/jxl_lib.h"

#include "core/shared_library.h"

namespace {

SharedLibrary library{"libjxl.so.0.7", "libjxl0.7"};

using Bound = BoundFunctions<JxlLibrary>;

const Bound &bound()
{
    // Runs once even when threads race, so a failed open leaves this table unfilled for good.
    static const Bound b = [] {
        Bound r;
        if (!library.open())
            return r;
#define QUORVEL_BIND(name) QUORVEL_BIND_INTO(r, library, name)
        QUORVEL_JXL_FUNCTIONS(QUORVEL_BIND)
#undef QUORVEL_BIND
        return r;
    }();
    return b;
}

} // namespace

const JxlLibrary *jxl_library()
{
    return usable_functions(library, bound());
}
#endif
