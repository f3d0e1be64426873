// The counting behind call_counter.hpp. Under a sanitizer, which owns the
// heap, its allocator hooks see every allocation and free; otherwise the C
// library's heap functions are replaced by counting ones that hand on to
// glibc's own (__libc_malloc and friends), which needs no symbol look-up and
// so cannot recurse. The system call entry points are replaced by counting
// ones that hand on to the next definition (the sanitizer's interceptor or
// the C library's).

#include "support/call_counter.hpp"

#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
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
thread_local std::size_t t_futex_wakes = 0;

}  // namespace

namespace tiberlin::testing {

CallCounts thread_call_counts() { return {t_allocations, t_frees, t_system_calls, t_futex_wakes}; }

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

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
    ++t_allocations;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    ++t_allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    ++t_allocations;
    return __libc_realloc(pointer, size);
}

void free(void* pointer) {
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

// Futex waits and wakes (the doorbell's, and condition variables' through
// the C library's own wrappers, which the lock counter sees instead) come
// through here; six machine words is all any call takes.
long syscall(long number, ...) noexcept {
    static std::atomic<long (*)(long, ...)> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "syscall");
    std::va_list args;
    va_start(args, number);
    long a[6];
    for (long& word : a) word = va_arg(args, long);
    va_end(args);
    if (number == SYS_futex && (a[1] & FUTEX_CMD_MASK) == FUTEX_WAKE) {
        ++t_futex_wakes;
    } else {
        ++t_system_calls;
    }
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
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

int sched_yield() noexcept {
    static std::atomic<int (*)()> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "sched_yield");
    ++t_system_calls;
    return next();
}

int poll(pollfd* fds, nfds_t count, int timeout) {
    static std::atomic<int (*)(pollfd*, nfds_t, int)> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "poll");
    ++t_system_calls;
    return next(fds, count, timeout);
}

}  // extern "C"
