#pragma once
// A wake-up call for a thread that sleeps between rounds of work: any thread
// may ring it, and the sleeper's wait under way (or its next one) ends at
// once. A ring while nobody waits is kept, so none falls between two rounds;
// several rings before a wait count as one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace tiberlin::util {

class Wakeup {
public:
    // Any thread, any time; never blocks for long.
    void notify() {
        {
            std::lock_guard lock(mutex_);
            rung_ = true;
        }
        rung_cv_.notify_one();
    }

    // Waits until rung, stopped or `timeout` has passed; true when rung (the
    // ring is used up).
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout, const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        rung_cv_.wait_for(lock, stop, timeout, [this] { return rung_; });
        return std::exchange(rung_, false);
    }

private:
    std::mutex mutex_;
    std::condition_variable_any rung_cv_;
    bool rung_ = false;
};

}  // namespace tiberlin::util
