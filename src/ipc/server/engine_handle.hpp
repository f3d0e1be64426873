#pragma once
// The one engine lock: the engine inside a mutex that remembers a holder
// failing while it held it, shared by every thread that may take the lock.

#include <chrono>
#include <memory>

#include "core/engine/after_unlock.hpp"
#include "util/poison_mutex.hpp"

namespace tiberlin::core {
class Engine;
}

namespace tiberlin::ipc::server {

using EngineCell = util::PoisonMutex<std::unique_ptr<core::Engine>>;
// Shared by the server, the tick thread and whoever else must reach the
// engine; the engine is released with the last handle.
using EngineHandle = std::shared_ptr<EngineCell>;

EngineHandle make_engine_handle(std::unique_ptr<core::Engine> engine);

// The engine, locked for as long as this lives, with its `AfterUnlock`:
// the events raised meanwhile go out together when the guard lets go, and
// what the holder owes is done once the lock is let go. The hold is counted
// under the thread's lock-hold owner (diagnostics/lock_holds.hpp).
class EngineGuard {
public:
    explicit EngineGuard(EngineCell::Guard guard);
    EngineGuard(EngineGuard&& other) noexcept;
    EngineGuard& operator=(EngineGuard&&) = delete;
    EngineGuard(const EngineGuard&) = delete;
    EngineGuard& operator=(const EngineGuard&) = delete;
    ~EngineGuard();

    core::Engine& engine() { return **guard_; }
    core::Engine& operator*() { return engine(); }
    core::Engine* operator->() { return &engine(); }
    // Whether an earlier holder failed while holding the lock.
    bool was_poisoned() const { return guard_.was_poisoned(); }

private:
    // Declared before the lock: done once it is let go.
    core::AfterUnlock after_unlock_;
    EngineCell::Guard guard_;
    std::chrono::steady_clock::time_point acquired_;
    bool owns_ = true;  // false once moved from
};

// While one lives on a thread, the events raised under that thread's engine
// guards are queued without waking the writer: the reply that follows wakes
// it once, and the front end reads a request's events and its reply in one
// write instead of two wake-ups. Queue order is kept, so events of other
// threads stay in lock order; a handler that waits between two locks leaves
// its earlier events for the writer's own periodic look (at most 100 ms).
// The log lines its last guard held are written as it goes, so the reply,
// sent while it lives, does not wait for them; the thread's next lock lets
// them go before it is taken.
class ReplyFollows {
public:
    ReplyFollows();
    ~ReplyFollows();
    ReplyFollows(const ReplyFollows&) = delete;
    ReplyFollows& operator=(const ReplyFollows&) = delete;

    static bool active();

private:
    bool outer_;
};

// Takes the engine lock. A poisoned lock is taken over with a warning, every
// time: the engine's data is used as it stands.
EngineGuard lock_engine(const EngineHandle& handle);

}  // namespace tiberlin::ipc::server
