#pragma once
// Inside access to the analysis service for the tests that play a job
// thread holding the memory cache's lock.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "analysis/audio_analysis_service.hpp"

namespace tiberlin::analysis {

struct AudioAnalysisServiceTestView {
    static std::mutex& memory_mutex(AudioAnalysisService& service) { return service.memory_mutex_; }
};

// The memory cache's lock, held by another thread as a job thread
// descheduled inside it holds it, until release(). A caller that waits on
// the lock meanwhile is let go when the holder gives up, long after, so
// that the test fails rather than hangs.
class HeldMemoryLock {
public:
    explicit HeldMemoryLock(AudioAnalysisService& service) {
        std::promise<void> held;
        std::future<void> is_held = held.get_future();
        holder_ = std::thread([this, &service, held = std::move(held)]() mutable {
            std::lock_guard cache(AudioAnalysisServiceTestView::memory_mutex(service));
            held.set_value();
            std::unique_lock lock(mutex_);
            gave_up_ = !released_changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
        });
        is_held.wait();
    }
    ~HeldMemoryLock() { (void)release(); }
    HeldMemoryLock(const HeldMemoryLock&) = delete;
    HeldMemoryLock& operator=(const HeldMemoryLock&) = delete;

    // True when the lock was still held until now: no caller waited on it
    // until the holder gave up.
    bool release() {
        if (!holder_.joinable()) return !gave_up_;
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_changed_.notify_all();
        holder_.join();
        return !gave_up_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
    bool gave_up_ = false;
    std::thread holder_;
};

}  // namespace tiberlin::analysis
