// Replaces the global operator new and new[] of the test binary with
// counting ones that hand the request on to the definitions they replace
// (the sanitizer's, or the C++ library's), so allocation checks, sizes and
// mismatches are reported as before.

#include "support/alloc_counter.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t t_test_allocations = 0;
thread_local std::size_t t_test_allocated_bytes = 0;

using NewFunction = void* (*)(std::size_t);

NewFunction next_new(const char* symbol) {
    auto* found = reinterpret_cast<NewFunction>(::dlsym(RTLD_NEXT, symbol));
    if (found == nullptr) std::abort();
    return found;
}

}  // namespace

namespace tiberlin::testing {

std::size_t thread_allocation_count() { return t_test_allocations; }
std::size_t thread_allocated_bytes() { return t_test_allocated_bytes; }

}  // namespace tiberlin::testing

void* operator new(std::size_t size) {
    static const NewFunction next = next_new("_Znwm");
    ++t_test_allocations;
    t_test_allocated_bytes += size;
    return next(size);
}

void* operator new[](std::size_t size) {
    static const NewFunction next = next_new("_Znam");
    ++t_test_allocations;
    t_test_allocated_bytes += size;
    return next(size);
}
