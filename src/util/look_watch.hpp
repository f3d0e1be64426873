#pragma once
// A look at the world outside the engine that can take long (a device that
// hangs in its driver, a MIDI system's round trips, a file on a network mount
// that hangs), made on the watch's own thread, one at a time, never under the
// engine lock: the tick asks for a look at its own pace and applies what was
// found once it is done.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "util/wakes_held.hpp"

namespace tiberlin::util {

template <class Ask, class Found>
class LookWatch {
public:
    // Runs on the watch's thread. It must not throw, and reads nothing but
    // what it holds itself: the watch's thread starts before the owner of
    // the watch is complete.
    using Look = std::function<Found(Ask)>;

    explicit LookWatch(Look look)
        : look_(std::move(look)), thread_([this](const std::stop_token& stop) { run(stop); }) {}
    // Ends the thread, waiting for a look under way.
    ~LookWatch() {
        thread_.request_stop();
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    LookWatch(const LookWatch&) = delete;
    LookWatch& operator=(const LookWatch&) = delete;

    // Starts a look for `ask`; false while one is under way or what it found
    // has not been taken yet.
    bool request(Ask ask) {
        {
            std::lock_guard lock(mutex_);
            if (wanted_ || looking_ || found_) return false;
            wanted_ = std::move(ask);
            if (!wake_gate_.wake_now()) return true;
        }
        changed_.notify_all();
        return true;
    }
    // What the finished look found, once.
    std::optional<Found> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(found_, std::nullopt);
    }
    // Whether a look was asked for and what it found is not taken yet.
    bool pending() {
        std::lock_guard lock(mutex_);
        return wanted_ || looking_ || found_;
    }
    // Waits for the look asked for or under way, if any (tests).
    void wait_idle() {
        std::unique_lock lock(mutex_);
        if (wake_gate_.take_owed()) changed_.notify_all();
        changed_.wait(lock, [&] { return !looking_ && !wanted_; });
    }
    // While one lives, a request leaves the watch's thread asleep; the last
    // one to go wakes it (util/wakes_held.hpp says why).
    WakesHeld hold_wakes() { return wake_gate_.hold(); }

private:
    void run(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!changed_.wait(lock, stop, [&] { return wanted_.has_value() && !wake_gate_.owes_wake(); })) return;
            Ask ask = std::move(*wanted_);
            wanted_.reset();
            looking_ = true;
            lock.unlock();
            Found found = look_(std::move(ask));
            lock.lock();
            found_ = std::move(found);
            looking_ = false;
            changed_.notify_all();
        }
    }

    Look look_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<Ask> wanted_;
    bool looking_ = false;
    std::optional<Found> found_;
    WakeGate<std::mutex, std::condition_variable_any> wake_gate_{mutex_, changed_};
    // Last: started once everything it reads exists, joined first.
    std::jthread thread_;
};

}  // namespace tiberlin::util
