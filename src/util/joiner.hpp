#pragma once
// A thread of its own that lets go of owners whose going joins a thread
// (a decode thread that may be in a read of a file that hangs), so that
// whoever hands them over waits for none of them: not the engine lock's
// holder, not the request loop, not the tick. Its thread starts with the
// first hand-over. Going, it waits a bounded time for what it still holds;
// what has not gone by then is left to its thread, which becomes one of the
// process's late threads (util/late_threads.hpp) and goes on letting go, so
// a read that never returns keeps neither the engine's end nor the
// process's for good, and nothing is detached.
//
//   worker.cancel();                       // under the lock
//   gone.push_back(make_shared<Worker>(std::move(worker)));
//   ...                                    // the lock let go
//   joiner.hand_over(std::move(gone));     // joined there, in order

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tiberlin::util {

class Joiner {
public:
    // A cancelled decode thread ends within a packet's decode: a second is
    // ample; only a read that hangs outlasts it.
    static constexpr std::chrono::milliseconds kEndWait{1000};

    explicit Joiner(std::chrono::milliseconds end_wait = kEndWait);
    // Waits up to the end wait for everything handed over to go, then joins
    // the thread; past it, adopts the thread as a late one.
    ~Joiner();
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;

    // Let go of on the joiner's thread, in the order handed over; here when
    // that thread cannot start.
    void hand_over(std::vector<std::shared_ptr<const void>> owners);
    // Waits until everything handed over so far has gone (tests).
    void wait_idle();

private:
    // Shared with the thread, which may outlive the joiner.
    struct State;

    std::chrono::milliseconds end_wait_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tiberlin::util
