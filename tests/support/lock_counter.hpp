#pragma once
// Counts the locks (pthread mutex, read-write lock and spin lock
// acquisitions, tried or waited for) the calling thread takes, for tests of
// code that must never lock:
//
//   testing::ThreadLocks locks;
//   ... the code under test ...
//   EXPECT_EQ(locks.count(), 0u);

#include <cstddef>

namespace tiberlin::testing {

// Locks the calling thread has taken since it started.
std::size_t thread_lock_count();
// The pthread mutex the calling thread last waited to lock, if any.
const void* last_mutex_locked();

class ThreadLocks {
public:
    ThreadLocks() : start_(thread_lock_count()) {}
    std::size_t count() const { return thread_lock_count() - start_; }

private:
    std::size_t start_;
};

}  // namespace tiberlin::testing
