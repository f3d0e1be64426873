// The counting behind call_counter.hpp. Under a sanitizer, which owns the
// heap, its allocator hooks see every allocation and free; otherwise the C
// library's heap functions are replaced by counting ones that hand on to
// glibc's own (__libc_malloc and friends), which needs no symbol look-up and
// so cannot recurse. The system call entry points are replaced by counting
// ones that hand on to the next definition (the sanitizer's interceptor or
// the C library's). syscall() and sched_yield() are left alone: the C
// library declares them noexcept, and a thread cancelled inside a noexcept
// wrapper (a JACK client thread) would end the process.

#include "support/call_counter.hpp"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

#include "support/next_symbol.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TIBERLIN_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TIBERLIN_HEAP_HOOKS 1
#endif
#endif

#ifdef TIBERLIN_HEAP_HOOKS
// The sanitizer runtime's (sanitizer/allocator_interface.h, not always
// installed with the compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                        void (*free_hook)(const volatile void*));
#endif

namespace {

thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_frees = 0;
thread_local std::size_t t_system_calls = 0;

}  // namespace

namespace tiberlin::testing {

CallCounts thread_call_counts() { return {t_allocations, t_frees, t_system_calls}; }

}  // namespace tiberlin::testing

#ifdef TIBERLIN_HEAP_HOOKS

namespace {

void on_allocation(const volatile void*, std::size_t) { ++t_allocations; }
void on_free(const volatile void* pointer) {
    if (pointer != nullptr) ++t_frees;
}

// Installed before main, so every allocation of the tests is seen.
const int installed = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_free);

}  // namespace

#else

extern "C" {

void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* pointer, std::size_t size) noexcept;
void __libc_free(void* pointer) noexcept;

void* malloc(std::size_t size) noexcept {
    ++t_allocations;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    ++t_allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) noexcept {
    ++t_allocations;
    return __libc_realloc(pointer, size);
}

void free(void* pointer) noexcept {
    if (pointer != nullptr) ++t_frees;
    __libc_free(pointer);
}

}  // extern "C"

#endif

extern "C" {

ssize_t write(int fd, const void* data, std::size_t size) {
    static std::atomic<ssize_t (*)(int, const void*, std::size_t)> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "write");
    ++t_system_calls;
    return next(fd, data, size);
}

ssize_t read(int fd, void* data, std::size_t size) {
    static std::atomic<ssize_t (*)(int, void*, std::size_t)> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "read");
    ++t_system_calls;
    return next(fd, data, size);
}

int nanosleep(const timespec* duration, timespec* left) {
    static std::atomic<int (*)(const timespec*, timespec*)> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "nanosleep");
    ++t_system_calls;
    return next(duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* until, timespec* left) {
    static std::atomic<int (*)(clockid_t, int, const timespec*, timespec*)> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "clock_nanosleep");
    ++t_system_calls;
    return next(clock, flags, until, left);
}

int poll(pollfd* fds, nfds_t count, int timeout) {
    static std::atomic<int (*)(pollfd*, nfds_t, int)> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "poll");
    ++t_system_calls;
    return next(fds, count, timeout);
}

}  // extern "C"
