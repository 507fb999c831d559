// A shared library that the program opens only when it first needs it, by
// its soname, so that a run that never reads or writes a format pays nothing
// for that format's library (and its dependencies) at start-up, while the
// library stays the system's own, which its security updates reach.
#pragma once

#include <string>

#include "core/reason.h"

class SharedLibrary {
public:
    // soname: the name the system's linker knows it by ("libtiff.so.6");
    // package: the Debian package that installs it, for the message when it
    // is missing.
    constexpr SharedLibrary(const char *soname, const char *package)
        : soname_(soname), package_(package)
    {
    }
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // Opens the library on the first call, from any thread; later calls give
    // the first call's answer. YES when it is open. When it cannot be opened
    // the reason (core/reason.h) names the library and its package.
    int open();

    // The address of one of its symbols, or null (and a reason) when the
    // library is not open or has no such symbol.
    void *symbol(const char *name);

    // Resolves a symbol into a function pointer of the caller's type; YES
    // when it was found.
    template <typename Function>
    int bind(const char *name, Function *&function)
    {
        function = reinterpret_cast<Function *>(symbol(name));
        return function != nullptr;
    }

    const char *soname() const { return soname_; }
    const char *package() const { return package_; }

private:
    const char *soname_;
    const char *package_;
    void *handle_ = nullptr;
    int tried_ = 0;
};

// A library's functions as one table of pointers, bound together the first
// time any of them is wanted. Fill it with QUORVEL_BIND_INTO for each name.
template <typename Functions>
struct BoundFunctions {
    Functions functions{};
    const char *missing = nullptr; // the first function the library lacks
};

// Binds `name` into the table's member of that name, unless a function is
// missing already; notes the first one the library lacks.
#define QUORVEL_BIND_INTO(table, library, name)                                    \
    if (!(table).missing && !(library).bind(#name, (table).functions.name))        \
        (table).missing = #name;

// The bound table, or null when the library cannot be opened or lacks one of
// the functions (the reason says which).
template <typename Functions>
const Functions *usable_functions(SharedLibrary &library, const BoundFunctions<Functions> &table)
{
    if (!library.open())
        return nullptr; // the reason names the package
    if (table.missing) {
        set_reason(std::string(library.soname()) + " has no " + table.missing);
        return nullptr;
    }
    return &table.functions;
}
