#include "core/engine/media/job_registry.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "util/background_priority.hpp"
#include "util/wake_hold.hpp"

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

}  // namespace

void MediaJobRegistry::tell_not_started(Queued& queued, const std::exception* failure) {
    if (!queued.not_started) return;
    try {
        queued.not_started(failure);
    } catch (const std::exception&) {
        // It only reports on a channel; a report that cannot be made is lost
        // with the job, the way its thread's last message would be.
    }
}

MediaJobRegistry::MediaJobRegistry(ThreadStart thread_start) : thread_start_(std::move(thread_start)) {}

void MediaJobRegistry::start(std::function<void()> job, CancelFlag cancel, JobPriority priority) {
    util::ThreadEnds::Flag finished = util::ThreadEnds::make_flag();
    // Holds nothing of the registry but the shared ends: a thread left to
    // the late threads may return long after the registry has gone.
    auto body = [job = std::move(job), finished, ends = ends_, priority]() mutable {
        if (priority == JobPriority::background) util::run_in_background();
        job();
        // The last thing the thread does, so a reap that sees it joins at once.
        ends->tell(finished);
    };
    std::thread thread = thread_start_ ? thread_start_(std::move(body)) : std::thread(std::move(body));
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(thread), std::move(cancel), std::move(finished)});
}

void MediaJobRegistry::queue(std::function<void()> job, CancelFlag cancel, JobPriority priority,
                             NotStarted not_started) {
    std::optional<Queued> unqueued;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Queued{std::move(job), std::move(cancel), priority, std::move(not_started)});
        if (!starter_.joinable()) {
            try {
                starter_ = std::thread([this] { run_starter(); });
            } catch (const std::system_error&) {
                // No starter: the job is started here, as start would.
                unqueued.emplace(std::move(queue_.back()));
                queue_.pop_back();
            }
        }
    }
    if (unqueued) return start_queued(std::move(*unqueued));
    wake_starter();
}

// The starter is woken now, or when the wakes held are let go.
void MediaJobRegistry::wake_starter() {
    {
        std::lock_guard lock(mutex_);
        if (wake_holds_ != 0) {
            wake_owed_ = true;
            return;
        }
    }
    queue_changed_.notify_one();
}

std::shared_ptr<const void> MediaJobRegistry::hold_wakes() {
    return util::hold_wakes(mutex_, wake_holds_, wake_owed_, queue_changed_);
}

void MediaJobRegistry::run_starter() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queue_changed_.wait(lock, [this] { return stop_starter_ || (!wake_owed_ && !queue_.empty()); });
        if (stop_starter_) return;
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        start_queued(std::move(next));
        lock.lock();
    }
}

void MediaJobRegistry::start_queued(Queued queued) {
    // On the starter, off the lock: the threads done so far go first.
    reap();
    if (queued.cancel && queued.cancel->load(std::memory_order_relaxed)) return tell_not_started(queued, nullptr);
    try {
        start(std::move(queued.job), queued.cancel, queued.priority);
    } catch (const std::exception& error) {
        tell_not_started(queued, &error);
    }
}

std::vector<MediaJobRegistry::Entry> MediaJobRegistry::take_done() {
    std::vector<Entry> done;
    std::lock_guard lock(mutex_);
    // Moved out as they are found, which a remove_if predicate may not do.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->finished->load(std::memory_order_acquire)) {
            done.push_back(std::move(*it));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

void MediaJobRegistry::reap() {
    std::vector<Entry> done = take_done();
    for (Entry& entry : done) join_quietly(entry.thread);
}

std::shared_ptr<const void> MediaJobRegistry::take_finished() {
    struct Finished {
        std::vector<std::thread> threads;
        Finished() = default;
        Finished(Finished&&) = default;
        Finished& operator=(Finished&&) = delete;
        Finished(const Finished&) = delete;
        Finished& operator=(const Finished&) = delete;
        ~Finished() {
            for (std::thread& thread : threads) join_quietly(thread);
        }
    };
    std::vector<Entry> done = take_done();
    if (done.empty()) return nullptr;
    Finished finished;
    for (Entry& entry : done) finished.threads.push_back(std::move(entry.thread));
    return std::make_shared<const Finished>(std::move(finished));
}

void MediaJobRegistry::stop_and_join() {
    // The starter first: once it is joined no thread is added behind this.
    // A starter made meanwhile by a queue on another thread is stopped too.
    std::vector<Queued> dropped;
    for (;;) {
        std::thread starter;
        {
            std::lock_guard lock(mutex_);
            for (Queued& queued : queue_) dropped.push_back(std::move(queued));
            queue_.clear();
            if (!starter_.joinable()) {
                stop_starter_ = false;
                break;
            }
            stop_starter_ = true;
            starter = std::move(starter_);
        }
        queue_changed_.notify_all();
        // Raised at once, not after the wait: whoever holds a dropped job's
        // flag sees it cancelled however long the starter takes to stop.
        for (Queued& queued : dropped)
            if (queued.cancel) queued.cancel->store(true, std::memory_order_relaxed);
        join_quietly(starter);
    }
    std::vector<Entry> all;
    {
        std::lock_guard lock(mutex_);
        all = std::exchange(entries_, {});
    }
    for (Queued& queued : dropped) {
        if (queued.cancel) queued.cancel->store(true, std::memory_order_relaxed);
        tell_not_started(queued, nullptr);
    }
    dropped.clear();
    std::vector<util::ThreadEnds::Ending> ending;
    ending.reserve(all.size());
    for (Entry& entry : all) {
        if (entry.cancel) entry.cancel->store(true, std::memory_order_relaxed);
        ending.push_back(util::ThreadEnds::Ending{std::move(entry.thread), std::move(entry.finished)});
    }
    ends_->join_within(std::move(ending), kEndWait);
}

}  // namespace tiberlin::core
