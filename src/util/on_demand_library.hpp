#pragma once
// A shared library opened the first time the engine calls into it, not when
// the process starts (libavformat and libavcodec, libcurl): kept open for the
// life of the process and bound lazily, as a linked library is. Its functions
// are looked up once into a table of the caller's; a library that cannot be
// opened, or lacks a function, leaves the table empty, and every call then
// answers a failure its caller already handles.

#include <dlfcn.h>

namespace tiberlin::util::on_demand {

// Says what could not be loaded (a library or a function) and the loader's
// reason (null when it gave none).
using Report = void (*)(const char* what, const char* reason);

// The library's handle; null, reported, when it cannot be opened.
inline void* open(const char* library, Report report) {
    void* handle = ::dlopen(library, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) report(library, ::dlerror());
    return handle;
}

// Puts the function `name` of `library` in `slot`; false, reported, when
// it is missing.
template <typename Function>
bool find(void* library, const char* name, Function& slot, Report report) {
    // Looked up in the library and its dependencies only, never in this
    // program: the name would find the program's forwarding definition.
    void* address = ::dlsym(library, name);
    if (!address) report(name, ::dlerror());
    slot = reinterpret_cast<Function>(address);
    return address != nullptr;
}

// Calls the function in `Slot` of the table `Table()` gives, or answers
// `otherwise` when the table is empty.
template <auto Table, auto Slot, typename Otherwise, typename... Args>
auto call_or(Otherwise otherwise, Args... args) {
    const auto function = Table().*Slot;
    using Answer = decltype(function(args...));
    if (!function) return static_cast<Answer>(otherwise);
    return function(args...);
}

template <auto Table, auto Slot, typename... Args>
void call(Args... args) {
    if (const auto function = Table().*Slot) function(args...);
}

}  // namespace tiberlin::util::on_demand
