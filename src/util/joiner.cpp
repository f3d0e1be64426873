#include "util/joiner.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include "util/late_threads.hpp"

namespace tiberlin::util {

struct Joiner::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<const void>> queue;
    bool busy = false;
    bool stopping = false;
    bool ended = false;  // the thread has let go of everything and returns

    // The thread's whole work; it touches nothing but this state.
    static void run(const std::shared_ptr<State>& state) {
        // Linux keeps 15 bytes of a thread's name.
        pthread_setname_np(pthread_self(), "stream-joiner");
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            if (state->queue.empty()) break;  // stopping, and everything has gone
            std::shared_ptr<const void> next = std::move(state->queue.front());
            state->queue.pop_front();
            state->busy = true;
            lock.unlock();
            next.reset();
            lock.lock();
            state->busy = false;
            if (state->queue.empty()) state->changed.notify_all();
        }
        state->ended = true;
        state->changed.notify_all();
    }
};

Joiner::Joiner(std::chrono::milliseconds end_wait) : end_wait_(end_wait), state_(std::make_shared<State>()) {}

Joiner::~Joiner() {
    if (!thread_.joinable()) {
        // Nothing is queued unless the thread never ran.
        state_->queue.clear();
        return;
    }
    bool ended = false;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
        ended = state_->changed.wait_for(lock, end_wait_, [this] { return state_->ended; });
    }
    if (ended) {
        thread_.join();
        return;
    }
    // An owner still waits on its thread (a read that does not return). The
    // joiner's thread goes on letting go of what it holds, on its own state;
    // the process joins it at its end, within its own bound.
    adopt_late_thread(std::move(thread_));
}

void Joiner::hand_over(std::vector<std::shared_ptr<const void>> owners) {
    if (owners.empty()) return;
    {
        std::unique_lock lock(state_->mutex);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([state = state_] { State::run(state); });
            } catch (const std::system_error&) {
                // No thread to wait on them: they go here, as they would
                // have without a joiner.
                lock.unlock();
                owners.clear();
                return;
            }
        }
        for (std::shared_ptr<const void>& owner : owners) state_->queue.push_back(std::move(owner));
    }
    state_->changed.notify_all();
}

void Joiner::wait_idle() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->queue.empty() && !state_->busy; });
}

}  // namespace tiberlin::util
