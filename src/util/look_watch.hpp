#pragma once
// A look at the world outside the engine that can take long (a device that
// hangs in its driver, a MIDI system's round trips, a file on a network mount
// that hangs), made on the watch's own thread, one at a time, never under the
// engine lock: the tick asks for a look at its own pace and applies what was
// found once it is done. Its end waits a bounded time for a look under way.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "util/joiner.hpp"
#include "util/wake_hold.hpp"

namespace tiberlin::util {

template <class Ask, class Found>
class LookWatch {
public:
    // Runs on the watch's thread. It must not throw, and reads nothing but
    // what it holds itself: the watch's thread starts before the owner of
    // the watch is complete, and may outlive it (below).
    using Look = std::function<Found(Ask)>;
    // How long the watch's end waits for a look under way. A look into a
    // device or a mount that stopped answering may not return for long:
    // its thread is then left to the process's late threads, with the
    // state it uses.
    static constexpr std::chrono::milliseconds kEndWait{500};

    explicit LookWatch(Look look) : state_(std::make_shared<State>(std::move(look))) {
        thread_ = std::thread([state = state_] { state->run(); });
    }
    // Ends the thread, waiting for a look under way at most kEndWait.
    ~LookWatch() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->changed.notify_all();
        std::vector<ThreadEnds::Ending> ending;
        ending.push_back({std::move(thread_), state_->ended});
        state_->ends.join_within(std::move(ending), kEndWait);
    }
    LookWatch(const LookWatch&) = delete;
    LookWatch& operator=(const LookWatch&) = delete;

    // Starts a look for `ask`; false while one is under way or what it found
    // has not been taken yet.
    bool request(Ask ask) {
        State& s = *state_;
        {
            std::lock_guard lock(s.mutex);
            if (s.wanted || s.looking || s.found) return false;
            s.wanted = std::move(ask);
            if (s.wake_holds != 0) {
                s.wake_owed = true;
                return true;
            }
        }
        s.changed.notify_all();
        return true;
    }
    // What the finished look found, once.
    std::optional<Found> take() {
        std::lock_guard lock(state_->mutex);
        return std::exchange(state_->found, std::nullopt);
    }
    // Whether a look was asked for and what it found is not taken yet.
    bool pending() {
        std::lock_guard lock(state_->mutex);
        return state_->wanted || state_->looking || state_->found;
    }
    // Waits for the look asked for or under way, if any (tests).
    void wait_idle() {
        State& s = *state_;
        std::unique_lock lock(s.mutex);
        // A wake held back is given now, or the wait would be for ever.
        if (std::exchange(s.wake_owed, false)) s.changed.notify_all();
        s.changed.wait(lock, [&] { return !s.looking && !s.wanted; });
    }
    // While a copy of one lives, a request leaves the watch's thread asleep
    // (awake, it leaves the look alone); the last hold to go wakes it. A
    // holder of the engine lock keeps one in its AfterUnlock: woken at
    // once, the thread would take the holder's processor while every GO
    // waits for the lock.
    std::shared_ptr<const void> hold_wakes() {
        State& s = *state_;
        return util::hold_wakes(s.mutex, s.wake_holds, s.wake_owed, s.changed, state_);
    }

private:
    // Shared with the thread, which may outlive the watch.
    struct State {
        explicit State(Look l) : look(std::move(l)) {}

        void run() {
            std::unique_lock lock(mutex);
            for (;;) {
                changed.wait(lock, [&] { return stopping || (wanted.has_value() && !wake_owed); });
                if (stopping) break;
                Ask ask = std::move(*wanted);
                wanted.reset();
                looking = true;
                lock.unlock();
                Found look_found = look(std::move(ask));
                lock.lock();
                found = std::move(look_found);
                looking = false;
                changed.notify_all();
            }
            lock.unlock();
            ends.tell(ended);
        }

        Look look;
        std::mutex mutex;
        std::condition_variable_any changed;
        std::optional<Ask> wanted;
        bool looking = false;
        bool stopping = false;
        ThreadEnds ends;
        ThreadEnds::Flag ended = ThreadEnds::make_flag();
        std::optional<Found> found;
        int wake_holds = 0;
        bool wake_owed = false;  // a request came while held: woken by the last hold
    };

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tiberlin::util
