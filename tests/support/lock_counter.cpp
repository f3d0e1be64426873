// Replaces the pthread lock functions of the test binary with counting ones
// that hand the call on to the C library's (std::mutex, std::shared_mutex
// and condition variables all come through these).

#include "support/lock_counter.hpp"

#include <pthread.h>

#include <atomic>

#include "support/next_symbol.hpp"

namespace {

// Each replacement looks up the next definition of its function through next_symbol, adds one to
// the calling thread's counter and returns that definition's result unchanged. The state is
// thread_local, so counting needs no lock of its own and other threads' locking stays out of the
// figures.
thread_local std::size_t t_test_locks = 0;
thread_local const void* t_last_mutex = nullptr;

using MutexFunction = int (*)(pthread_mutex_t*);
using RwlockFunction = int (*)(pthread_rwlock_t*);
using SpinFunction = int (*)(pthread_spinlock_t*);

}  // namespace

namespace tiberlin::testing {

std::size_t thread_lock_count() { return t_test_locks; }

// Only an address to compare: the mutex may have been unlocked or destroyed since.
const void* last_mutex_locked() { return t_last_mutex; }

}  // namespace tiberlin::testing

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    // Constant-initialised, so the first call runs no static-initialisation guard inside a lock
    // function.
    static std::atomic<MutexFunction> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "pthread_mutex_lock");
    ++t_test_locks;
    t_last_mutex = mutex;
    return next(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    static std::atomic<MutexFunction> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "pthread_mutex_trylock");
    // A failed try counts too, as the result is not looked at; t_last_mutex stays as it was.
    ++t_test_locks;
    return next(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    static std::atomic<RwlockFunction> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "pthread_rwlock_rdlock");
    ++t_test_locks;
    return next(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    static std::atomic<RwlockFunction> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "pthread_rwlock_wrlock");
    ++t_test_locks;
    return next(lock);
}

int pthread_spin_lock(pthread_spinlock_t* lock) {
    static std::atomic<SpinFunction> slot{nullptr};
    const auto next = tiberlin::testing::next_symbol(slot, "pthread_spin_lock");
    // Goes into the same total as mutexes and read-write locks, so a count does not tell the kinds
    // apart.
    ++t_test_locks;
    return next(lock);
}

}  // extern "C"
