#pragma once
// What a holder of the engine lock owes once it has let the lock go: the
// one hand-off of requests, the tick and listener callbacks alike (the
// engine README's "Threads and the engine lock").

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/logging.hpp"
#include "util/joiner.hpp"

namespace tiberlin::core {

class Engine;

// Taken with the lock (`hold`), filled as the lock is let go (`take`), done
// when it goes, in this order: the event writer woken; the wakes of the
// engine's own workers given (woken under the lock, a worker would take the
// holder's processor while every GO waits: each worker's `hold_wakes`, an
// owner whose last copy gives the wake kept back); what the engine let go
// of freed (lists made on the job threads' memory pools, replaced published
// sections: megabytes for a large show); the owners whose going joins a
// thread handed to the joiner (cancelled already; the thread may be in a
// read of a file that hangs); then the media work's log lines and the lines
// the holder's thread wrote below error (the log sink's lock is the job
// threads' too); last the file writes its edits left
// (`Engine::leave_file_writes`), before the request that made them answers.
class AfterUnlock {
public:
    using LogLine = std::pair<diagnostics::LogLevel, std::string>;
    using Owners = std::vector<std::shared_ptr<const void>>;

    AfterUnlock() = default;
    // What the engine left (`Engine::take_after_unlock`).
    AfterUnlock(Owners released, std::vector<LogLine> log_lines, Owners joined = {},
                std::shared_ptr<util::Joiner> joiner = nullptr)
        : released_(std::move(released)),
          joined_(std::move(joined)),
          joiner_(std::move(joiner)),
          log_lines_(std::move(log_lines)) {}
    AfterUnlock(AfterUnlock&& other) noexcept;
    // What this held is done first.
    AfterUnlock& operator=(AfterUnlock&& other) noexcept;
    AfterUnlock(const AfterUnlock&) = delete;
    AfterUnlock& operator=(const AfterUnlock&) = delete;
    ~AfterUnlock() { finish(); }

    // A holder's, begun as it has taken the lock: the lines its thread
    // writes below error, the events it raises and the wakes of the
    // engine's workers are held until this is done.
    static AfterUnlock hold(Engine& engine);
    // As the holder lets go: takes what the engine left meanwhile and queues
    // the events raised, in lock order. The writer is woken once this is
    // done; without `wake_writer`, by the reply that follows.
    void take(Engine& engine, bool wake_writer = true);

    // The holder's lines stay held once this is done: whoever takes them
    // lets go of them (diagnostics::let_go_of_lines) when it is ready to
    // write them. False when no hold was taken, and nothing is to let go.
    bool hand_over_lines() { return std::exchange(lines_held_, false); }

    // A file write the holder's edits left, done last.
    void write_after(std::function<void()> write) { writes_.push_back(std::move(write)); }

    // Nothing to free, join, log or write (held wakes and lines aside).
    bool empty() const { return released_.empty() && joined_.empty() && log_lines_.empty() && writes_.empty(); }
    // Does everything in order (without a joiner the owners go here);
    // nothing is left.
    void finish() noexcept;

private:
    std::shared_ptr<const void> writer_wake_;
    Owners wakes_;
    Owners released_;
    Owners joined_;
    std::shared_ptr<util::Joiner> joiner_;
    std::vector<LogLine> log_lines_;
    bool lines_held_ = false;  // diagnostics::hold_lines took
    std::vector<std::function<void()>> writes_;
};

}  // namespace tiberlin::core
