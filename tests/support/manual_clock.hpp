#pragma once

#include <chrono>
#include <mutex>

#include "util/saturating_time.hpp"
#include "util/time_text.hpp"

namespace tiberlin::util {

// Time that moves only when told to, for tests. Thread-safe, so a test can
// step it while the code under test reads it on another thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wall = WallTime{}, MonoTime mono = MonoTime{}) : wall_(wall), mono_(mono) {}

    WallTime now_wall() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    MonoTime now_mono() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }

    void set_wall(WallTime wall) {
        std::lock_guard lock(mutex_);
        wall_ = wall;
    }
    void set_mono(MonoTime mono) {
        std::lock_guard lock(mutex_);
        mono_ = mono;
    }
    // Moves both clocks forward (or back, for a negative step) by `step`,
    // stopping at the ends of their range.
    void advance(std::chrono::nanoseconds step) {
        std::lock_guard lock(mutex_);
        wall_ = saturating_add(wall_, step);
        mono_ = saturating_add(mono_, step);
    }

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    MonoTime mono_;
};

}  // namespace tiberlin::util
