#include "ipc/server/engine_handle.hpp"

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
    : guard_(std::move(guard)), acquired_(std::chrono::steady_clock::now()) {
    after_unlock_ = core::AfterUnlock::hold(engine());
}

EngineGuard::EngineGuard(EngineGuard&& other) noexcept
    : after_unlock_(std::move(other.after_unlock_)),
      guard_(std::move(other.guard_)),
      acquired_(other.acquired_),
      owns_(std::exchange(other.owns_, false)) {}

EngineGuard::~EngineGuard() {
    if (!owns_) return;
    // The events are queued now, in lock order; the reply that follows
    // wakes the writer, or the guard does once the lock is let go.
    after_unlock_.take(engine(), !ReplyFollows::active());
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
