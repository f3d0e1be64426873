#pragma once
// A thread of its own that lets go of owners whose going joins a thread
// (a decode thread that may be in a read of a file that hangs), so that
// whoever hands them over waits for none of them: not the engine lock's
// holder, not the request loop, not the tick. Its thread starts with the
// first hand-over; going, it lets go of everything handed over, then joins
// it, so no thread outlives it.
//
//   worker.cancel();                       // under the lock
//   gone.push_back(make_shared<Worker>(std::move(worker)));
//   ...                                    // the lock let go
//   joiner.hand_over(std::move(gone));     // joined there, in order

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tiberlin::util {

class Joiner {
public:
    Joiner() = default;
    ~Joiner();
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;

    // Let go of on the joiner's thread, in the order handed over; here when
    // that thread cannot start.
    void hand_over(std::vector<std::shared_ptr<const void>> owners);
    // Waits until everything handed over so far has gone (tests).
    void wait_idle();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<const void>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tiberlin::util
