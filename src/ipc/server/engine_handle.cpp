#include "ipc/server/engine_handle.hpp"

#include <exception>
#include <utility>

#include "core/engine/engine.hpp"
#include "diagnostics/lock_holds.hpp"
#include "diagnostics/logging.hpp"

namespace tiberlin::ipc::server {

namespace {
thread_local bool reply_follows = false;
}  // namespace

ReplyFollows::ReplyFollows() : outer_(!std::exchange(reply_follows, true)) {}
ReplyFollows::~ReplyFollows() {
    if (outer_) reply_follows = false;
}
bool ReplyFollows::active() { return reply_follows; }

EngineHandle make_engine_handle(std::unique_ptr<core::Engine> engine) {
    return std::make_shared<EngineCell>(std::move(engine));
}

EngineGuard::EngineGuard(EngineCell::Guard guard)
    : log_lines_(diagnostics::LinesHeld::hold()),
      guard_(std::move(guard)),
      acquired_(std::chrono::steady_clock::now()) {
    engine().hold_events();
    wakes_ = engine().hold_wakes();
}

EngineGuard::EngineGuard(EngineGuard&& other) noexcept
    : log_lines_(std::move(other.log_lines_)),
      after_unlock_(std::move(other.after_unlock_)),
      wakes_(std::move(other.wakes_)),
      writer_wake_(std::move(other.writer_wake_)),
      guard_(std::move(other.guard_)),
      acquired_(other.acquired_),
      owns_(std::exchange(other.owns_, false)) {}

EngineGuard::~EngineGuard() {
    if (!owns_) return;
    after_unlock_ = engine().take_after_unlock();
    try {
        // Queued now, in lock order; the reply that follows wakes the
        // writer, or the guard does once the lock is let go.
        if (ReplyFollows::active()) {
            engine().release_events(false);
        } else {
            writer_wake_ = engine().release_events_waking_later();
        }
    } catch (const std::exception& e) {
        // Only an allocation can fail here; the held events are lost with it.
        diagnostics::logger("tiberlin::ipc::server")->error("Failed to send held events: {}", e.what());
    } catch (...) {
    }
    diagnostics::record_lock_hold(diagnostics::current_lock_hold_owner(), std::chrono::steady_clock::now() - acquired_);
}

EngineGuard lock_engine(const EngineHandle& handle) {
    EngineGuard guard(handle->lock());
    if (guard.was_poisoned()) {
        diagnostics::logger("tiberlin::ipc::server")->warn("Engine mutex was poisoned; recovering data");
    }
    return guard;
}

}  // namespace tiberlin::ipc::server
