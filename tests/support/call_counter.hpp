#pragma once
// Counts, for the calling thread, what real-time code must never do besides
// locking: heap allocations and frees by any route (malloc, calloc, realloc,
// free, operator new and delete), and system calls made through the C
// library's entry points that such code could reach (write, read, sleeps,
// polls). Futex calls (through syscall(), which the C library declares
// noexcept and a cancelled thread must be able to unwind through) are not
// seen: the wake-ups a callback may ring (util::Doorbell,
// std::atomic::notify_*) make one only while another thread sleeps on them:
//
//   testing::ThreadCalls calls;
//   ... the code under test ...
//   EXPECT_EQ(calls.allocations(), 0u);
//   EXPECT_EQ(calls.frees(), 0u);
//   EXPECT_EQ(calls.system_calls(), 0u);

#include <cstddef>

namespace tiberlin::testing {

struct CallCounts {
    std::size_t allocations = 0;
    std::size_t frees = 0;
    std::size_t system_calls = 0;
};

// What the calling thread has done since it started.
CallCounts thread_call_counts();

class ThreadCalls {
public:
    ThreadCalls() : start_(thread_call_counts()) {}
    std::size_t allocations() const { return thread_call_counts().allocations - start_.allocations; }
    std::size_t frees() const { return thread_call_counts().frees - start_.frees; }
    std::size_t system_calls() const { return thread_call_counts().system_calls - start_.system_calls; }

private:
    CallCounts start_;
};

}  // namespace tiberlin::testing
