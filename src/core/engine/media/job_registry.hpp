#pragma once
// The owner of every media background thread (waveform, beat-grid and
// first-beat jobs, preloads, the waveform disk-cache writer): each runs on
// a thread kept here until it is joined, so none outlives the engine. A job
// that finished is joined by the next reap (or the starter's next start), or
// taken out to be joined once the engine lock is let go; stop_and_join
// raises every job's cancel flag and waits for all of them, a bounded time:
// a job in a read that never returns (a file on a share that stopped
// answering) is left to the process's late threads, and owns, through what
// its closure holds, everything it still touches.
//
// Making a thread can take milliseconds on a busy machine, too long for a
// caller holding the engine lock: such callers queue their jobs, and one
// long-lived starter thread of the registry starts them, one at a time, in
// the order queued. Waking the starter can hand it the caller's processor
// at once, and the threads it makes run there before the caller gets it
// back: a caller holding the engine lock holds the starter's wakes
// (hold_wakes) and lets them go once the lock is released.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/joiner.hpp"

namespace tiberlin::core {

struct MediaWorkTestView;

// How a job's thread is scheduled. Decoding and analysing whole files, and
// writing the waveform disk cache, is background work: the tick and the
// request loop, descheduled while they hold the engine lock, would make
// every GO wait behind it. A preload readies the armed cue for GO and keeps
// the engine's own priority.
enum class JobPriority { normal, background };

class MediaJobRegistry {
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;
    // Makes the thread that runs `body`; throws std::system_error when it
    // cannot. For tests, which see here the order threads are made in.
    using ThreadStart = std::function<std::thread(std::function<void()> body)>;
    // What a queued job does in place of running when it gets no thread:
    // `failure` is null when its cancel flag was raised before its start,
    // else why its thread could not start. Called once, on the starter
    // thread (or the caller of queue or stop_and_join), never under a lock
    // of the registry.
    using NotStarted = std::function<void(const std::exception* failure)>;

    // How long stop_and_join waits for the jobs running. A cancelled job
    // tests its flag per block it decodes or analyses, and the disk-cache
    // writer has only the saves sent before the stop: a second is ample,
    // only a read or open that hangs outlasts it.
    static constexpr std::chrono::milliseconds kEndWait{1000};

    // Empty: std::thread.
    explicit MediaJobRegistry(ThreadStart thread_start = {});
    MediaJobRegistry(const MediaJobRegistry&) = delete;
    MediaJobRegistry& operator=(const MediaJobRegistry&) = delete;
    ~MediaJobRegistry() { stop_and_join(); }

    // Runs `job` on a new owned thread; `cancel` (may be null) is raised by
    // stop_and_join. Throws std::system_error when the thread cannot start
    // (the job is then not run). Joins nothing: a caller may hold the
    // engine lock.
    void start(std::function<void()> job, CancelFlag cancel = nullptr, JobPriority priority = JobPriority::normal);
    // Hands `job` to the starter thread, which runs it as start does, after
    // every job queued before it. A job whose flag is raised before its turn
    // never runs; `not_started` (may be empty) then stands in for it, as it
    // does when the thread cannot start. Makes no thread but the starter,
    // the first time.
    void queue(std::function<void()> job, CancelFlag cancel, JobPriority priority, NotStarted not_started);
    // Joins the threads whose jobs have returned; never waits on a running one.
    void reap();
    // The threads whose jobs have returned, taken out: joined when the
    // returned owner goes (none when no job has returned). A holder of the
    // engine lock lets them go once it has let the lock go.
    std::shared_ptr<const void> take_finished();
    // Stops the starter; the jobs still queued never run (their flags
    // raised, their not_started called). Then raises every running job's
    // cancel flag and joins every thread. Jobs test their flag per block, so
    // this takes as long as one block of the slowest job; a thread that has
    // not ended within the end wait is left to the process's late threads.
    // The registry may be used again afterwards.
    void stop_and_join();

    // While a copy of one lives, queue leaves the starter asleep (awake, it
    // leaves the queued work alone); when the last hold goes, the starter is
    // woken if it was given work meanwhile. The registry must outlive it.
    std::shared_ptr<const void> hold_wakes();

private:
    friend struct MediaWorkTestView;

    struct Entry {
        std::thread thread;
        CancelFlag cancel;
        util::ThreadEnds::Flag finished;
    };
    struct Queued {
        std::function<void()> job;
        CancelFlag cancel;
        JobPriority priority = JobPriority::normal;
        NotStarted not_started;
    };

    // Takes the finished threads' entries out.
    std::vector<Entry> take_done();
    void run_starter();
    void wake_starter();
    void start_queued(Queued queued);
    static void tell_not_started(Queued& queued, const std::exception* failure);

    ThreadStart thread_start_;
    // Shared with the job threads, which may outlive the registry.
    std::shared_ptr<util::ThreadEnds> ends_ = std::make_shared<util::ThreadEnds>();
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::deque<Queued> queue_;
    std::condition_variable queue_changed_;
    std::thread starter_;
    bool stop_starter_ = false;
    int wake_holds_ = 0;
    bool wake_owed_ = false;  // work came while held: woken by the last hold
};

}  // namespace tiberlin::core
