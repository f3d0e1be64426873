#include "util/late_threads.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

}  // namespace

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
