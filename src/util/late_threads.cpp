#include "util/late_threads.hpp"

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

}  // namespace tiberlin::util
