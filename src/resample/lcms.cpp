/*
 * Loads Little CMS at run time and hands out its calls as one table, all bound or none.
 */
#include "resample/lcms.h"

#include <mutex>

#include "core/shared_library.h"

namespace {

SharedLibrary library{"liblcms2.so.2", "liblcms2-2"};

struct Bound {
    LcmsCalls calls{};
    bool complete = false;
};

Bound bind_all()
{
    Bound b;
    bool all = library.open() != 0;
// After the first failure && skips the remaining binds, leaving those pointers null.
#define QUORVEL_LCMS_BIND(name) all = all && library.bind("cms" #name, b.calls.name);
    QUORVEL_LCMS_CALLS(QUORVEL_LCMS_BIND)
#undef QUORVEL_LCMS_BIND
    b.complete = all;
    return b;
}

} // namespace

const LcmsCalls *lcms()
{
    // Bound once, by whichever thread asks first.
    static const Bound bound = bind_all();
    // The static keeps a failure too, so later calls return null without retrying.
    return bound.complete ? &bound.calls : nullptr;
}
