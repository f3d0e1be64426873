#pragma once
// The next definition of a function a test interposes (RTLD_NEXT), looked up
// on first use without a guarded static, whose guard could itself lock or
// look at a file; a race only looks the same function up twice.

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace tiberlin::testing {

template <class F>
F next_symbol(std::atomic<F>& slot, const char* symbol) {
    F found = slot.load(std::memory_order_acquire);
    if (found != nullptr) return found;
    found = reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
    if (found == nullptr) std::abort();
    slot.store(found, std::memory_order_release);
    return found;
}

}  // namespace tiberlin::testing
