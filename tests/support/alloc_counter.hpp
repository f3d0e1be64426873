#pragma once
// Counts the heap allocations (operator new and new[]) the calling thread
// makes, for tests of code that must not allocate:
//
//   testing::ThreadAllocations allocations;
//   ... the code under test ...
//   EXPECT_EQ(allocations.count(), 0u);

#include <cstddef>

namespace tiberlin::testing {

// Allocations the calling thread has made since it started, and the bytes
// they asked for.
std::size_t thread_allocation_count();
std::size_t thread_allocated_bytes();

class ThreadAllocations {
public:
    ThreadAllocations() : start_(thread_allocation_count()), start_bytes_(thread_allocated_bytes()) {}
    std::size_t count() const { return thread_allocation_count() - start_; }
    std::size_t bytes() const { return thread_allocated_bytes() - start_bytes_; }

private:
    std::size_t start_;
    std::size_t start_bytes_;
};

}  // namespace tiberlin::testing
