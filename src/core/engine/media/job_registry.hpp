#pragma once
// The owner of every media background thread (waveform, beat-grid and
// first-beat jobs, preloads, the waveform disk-cache writer): each runs on
// a thread kept here until it is joined, so none outlives the engine. A job
// that finished is joined by the next start or reap; stop_and_join raises
// every job's cancel flag and waits for all of them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tiberlin::core {

// How a job's thread is scheduled. Decoding and analysing whole files is
// background work: the tick and the request loop, descheduled while they
// hold the engine lock, would make every GO wait behind it. A preload
// readies the armed cue for GO and keeps the engine's own priority.
enum class JobPriority { normal, background };

class MediaJobRegistry {
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    MediaJobRegistry() = default;
    MediaJobRegistry(const MediaJobRegistry&) = delete;
    MediaJobRegistry& operator=(const MediaJobRegistry&) = delete;
    ~MediaJobRegistry() { stop_and_join(); }

    // Runs `job` on a new owned thread; `cancel` (may be null) is raised by
    // stop_and_join. Throws std::system_error when the thread cannot start
    // (the job is then not run).
    void start(std::function<void()> job, CancelFlag cancel = nullptr, JobPriority priority = JobPriority::normal);
    // Joins the threads whose jobs have returned; never waits on a running one.
    void reap();
    // Raises every cancel flag and joins every thread. Jobs test their flag
    // per block, so this takes as long as one block of the slowest job.
    void stop_and_join();
    // Threads not yet joined (finished or running).
    std::size_t size() const;

private:
    struct Entry {
        std::thread thread;
        CancelFlag cancel;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace tiberlin::core
