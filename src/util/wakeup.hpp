#pragma once
// The one wake-up call of a thread that sleeps between rounds of work. Any
// thread may ring it, a signal handler included, and the sleeper's wait
// under way (or its next one) ends at once. It is a descriptor too: a thread
// that waits in poll() on its sockets watches `fd()` beside them, readable
// from the first ring until a `wait_for` uses the rings up (a poller that
// never calls it sees a ring for good, as a request to stop should be).
// Several rings before a wait count as one; none falls between two rounds.
// Only an audio callback, which must not make a system call, rings a
// `util::Doorbell` instead.

#include <chrono>
#include <stop_token>

namespace tiberlin::util {

class Wakeup {
public:
    // Throws std::system_error when no pipe can be made.
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Poll it for POLLIN.
    int fd() const { return read_end_; }
    // Any thread, any time, any number of times; async-signal-safe.
    void notify() const noexcept;
    // Waits until rung, stopped or `timeout` has passed; true when rung
    // (the rings are used up) and not stopped.
    bool wait_for(std::chrono::nanoseconds timeout, const std::stop_token& stop = {});

private:
    int read_end_ = -1;
    int write_end_ = -1;
};

}  // namespace tiberlin::util
