#include "core/engine/media/job_registry.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tiberlin::core {

namespace {

void join_quietly(std::thread& thread) {
    if (!thread.joinable()) return;
    try {
        thread.join();
    } catch (const std::system_error&) {
        // Only a thread joining itself fails here; no job joins the registry.
    }
}

// The nice value of background jobs: well below the engine's own threads,
// still above work the rest of the machine marks as idle.
constexpr int kBackgroundNice = 10;

// Lowers the calling thread only (on Linux a nice value is per thread); a
// thread may always lower itself, so this cannot fail for want of rights.
void run_in_background() {
#if defined(__linux__)
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0 && current < kBackgroundNice) (void)::setpriority(PRIO_PROCESS, self, kBackgroundNice);
#endif
}

}  // namespace

void MediaJobRegistry::start(std::function<void()> job, CancelFlag cancel, JobPriority priority) {
    reap();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([job = std::move(job), finished, priority]() mutable {
        if (priority == JobPriority::background) run_in_background();
        job();
        // The last thing the thread does, so a reap that sees it joins at once.
        finished->store(true, std::memory_order_release);
    });
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(thread), std::move(cancel), std::move(finished)});
}

void MediaJobRegistry::reap() {
    std::vector<Entry> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->finished->load(std::memory_order_acquire)) {
                done.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Entry& entry : done) join_quietly(entry.thread);
}

void MediaJobRegistry::stop_and_join() {
    std::vector<Entry> all;
    {
        std::lock_guard lock(mutex_);
        all = std::move(entries_);
        entries_.clear();
    }
    for (Entry& entry : all)
        if (entry.cancel) entry.cancel->store(true, std::memory_order_relaxed);
    for (Entry& entry : all) join_quietly(entry.thread);
}

std::size_t MediaJobRegistry::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace tiberlin::core
