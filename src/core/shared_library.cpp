#include "core/shared_library.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

#include "core/image.h"
#include "core/reason.h"

namespace {

// One lock for every library: opening happens once per library and run, so
// there is nothing to gain from more.
std::mutex opening;

} // namespace

int SharedLibrary::open()
{
    std::lock_guard<std::mutex> hold(opening);
    if (!tried_) {
        tried_ = 1;
        // RTLD_NOW: every symbol it needs is resolved here, not at some later
        // call in the middle of a picture. RTLD_LOCAL: its symbols serve only
        // the calls made through this handle.
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle_) {
        set_reason(std::string(soname_) + " is not installed (Debian package " + package_ + ")");
        return 0;
    }
    return YES;
}

void *SharedLibrary::symbol(const char *name)
{
    if (!open())
        return nullptr;
    void *address = dlsym(handle_, name);
    if (!address)
        set_reason(std::string(soname_) + " has no " + name);
    return address;
}
