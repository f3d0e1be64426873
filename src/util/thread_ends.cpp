#include "util/thread_ends.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "util/late_threads.hpp"

namespace tiberlin::util {

namespace {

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

}  // namespace tiberlin::util
