#pragma once
// A read that hangs, as one of a file on a share that stopped answering
// does, until the test lets it go: for tests of what must not wait for such
// a read, and of what the thread in it does once it returns.
//
//   auto gate = std::make_shared<ReadGate>();
//   ... on the thread: gate->read();   // hangs until let_go
//   gate->wait_reading();              // the thread is in its read
//   gate->let_go();

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tiberlin::testing {

struct ReadGate {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t reading = 0;  // reads begun
    bool open = false;

    // Returns once the gate is let go; no cancel reaches it.
    void read() {
        std::unique_lock lock(mutex);
        ++reading;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    // Until `count` reads have begun.
    void wait_reading(std::size_t count = 1) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reading >= count; });
    }
    void let_go() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

}  // namespace tiberlin::testing
