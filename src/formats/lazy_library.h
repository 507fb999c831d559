// Forwarding functions for a library that is opened on first use instead of
// linked (core/shared_library.h). The code that uses the library is written
// against its ordinary API and compiled with its headers; one file per
// library defines each function that code calls under the same name, with
// hidden visibility (the program exports nothing, and no other library binds
// to these), forwarding to the real function, bound on the first call.
#pragma once

#include <atomic>

#include "core/shared_library.h"

// The real function, bound on the first call from any thread (two threads
// that race both find the same address).
template <typename Function>
Function *real_function(SharedLibrary &library, std::atomic<Function *> &slot, const char *name)
{
    Function *function = slot.load(std::memory_order_acquire);
    if (!function && library.bind(name, function))
        slot.store(function, std::memory_order_release);
    return function;
}

// Defines `name` with the parameters `params`: calls the real function of
// `library` with `args`, or gives `failed` when the library cannot be opened.
#define LAZY_FORWARD(library, result, name, params, args, failed)                  \
    extern "C" __attribute__((visibility("hidden"))) result name params            \
    {                                                                              \
        static std::atomic<decltype(&::name)> real{nullptr};                       \
        decltype(&::name) function = real_function(library, real, #name);          \
        return function ? function args : failed;                                  \
    }
