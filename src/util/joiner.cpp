#include "util/joiner.hpp"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>

namespace tiberlin::util {

namespace {

struct LateThreads {
    std::mutex mutex;
    std::vector<std::thread> threads;

    void join_all() {
        for (;;) {
            std::vector<std::thread> taken;
            {
                std::lock_guard lock(mutex);
                if (threads.empty()) return;
                taken.swap(threads);
            }
            // Joined without the lock: an ending thread may hand over another.
            for (std::thread& thread : taken) thread.join();
        }
    }

    ~LateThreads() { join_all(); }
};

LateThreads& late_threads() {
    static LateThreads instance;
    return instance;
}

bool has_ended(const ThreadEnds::Ending& ending) { return ending.ended->load(std::memory_order_acquire); }

}  // namespace

void ThreadEnds::tell(const Flag& ended) {
    {
        // Raised under the lock, so that a waiter between its look and its
        // sleep cannot miss it.
        const std::lock_guard lock(mutex_);
        ended->store(true, std::memory_order_release);
    }
    told_.notify_all();
}

void ThreadEnds::join_within(std::vector<Ending> threads, std::chrono::milliseconds wait) {
    {
        std::unique_lock lock(mutex_);
        told_.wait_for(lock, wait, [&] { return std::ranges::all_of(threads, has_ended); });
    }
    for (Ending& ending : threads) {
        if (!ending.thread.joinable()) continue;
        if (!has_ended(ending)) {
            adopt_late_thread(std::move(ending.thread));
            continue;
        }
        try {
            ending.thread.join();
        } catch (const std::system_error&) {
            // Only a thread joining itself fails; no owner's thread ends it.
        }
    }
}

struct Joiner::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<const void>> queue;
    bool busy = false;
    bool stopping = false;
    ThreadEnds ends;
    ThreadEnds::Flag ended = ThreadEnds::make_flag();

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
        lock.unlock();
        state->ends.tell(state->ended);
    }
};

Joiner::Joiner(std::chrono::milliseconds end_wait) : end_wait_(end_wait), state_(std::make_shared<State>()) {}

Joiner::~Joiner() {
    if (!thread_.joinable()) {
        // Nothing is queued unless the thread never ran.
        state_->queue.clear();
        return;
    }
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    std::vector<ThreadEnds::Ending> ending;
    ending.push_back({std::move(thread_), state_->ended});
    state_->ends.join_within(std::move(ending), end_wait_);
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

void adopt_late_thread(std::thread thread) {
    if (!thread.joinable()) return;
    LateThreads& late = late_threads();
    std::lock_guard lock(late.mutex);
    late.threads.push_back(std::move(thread));
}

void join_late_threads() { late_threads().join_all(); }

bool join_late_threads_within(std::chrono::milliseconds limit) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool joined = false;
    };
    auto done = std::make_shared<Done>();
    std::thread joiner([done] {
        late_threads().join_all();
        std::lock_guard lock(done->mutex);
        done->joined = true;
        done->changed.notify_all();
    });
    {
        std::unique_lock lock(done->mutex);
        if (!done->changed.wait_for(lock, limit, [&] { return done->joined; })) {
            // Kept reachable for the rest of the process, which ends without
            // unwinding (see the header).
            static auto* const left = new std::vector<std::thread>();
            left->push_back(std::move(joiner));
            return false;
        }
    }
    joiner.join();
    return true;
}

}  // namespace tiberlin::util
