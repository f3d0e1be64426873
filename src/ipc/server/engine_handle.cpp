#include "ipc/server/engine_handle.hpp"

#include <utility>

#include "core/engine/engine.hpp"
#include "diagnostics/lock_holds.hpp"
#include "diagnostics/logging.hpp"

namespace tiberlin::ipc::server {

namespace {
thread_local bool reply_follows = false;
// A guard's hold of the thread's lines, kept while a reply follows.
thread_local bool lines_kept = false;

void let_go_of_kept_lines() noexcept {
    if (std::exchange(lines_kept, false)) diagnostics::let_go_of_lines();
}
}  // namespace

ReplyFollows::ReplyFollows() : outer_(!std::exchange(reply_follows, true)) {}
ReplyFollows::~ReplyFollows() {
    if (!outer_) return;
    reply_follows = false;
    let_go_of_kept_lines();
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
    after_unlock_.take(engine(), !reply_follows);
    // Written once the reply is on its way: the sink's lock and the lines'
    // formatting are not the front end's wait.
    if (reply_follows && !lines_kept) lines_kept = after_unlock_.hand_over_lines();
    diagnostics::record_lock_hold(diagnostics::current_lock_hold_owner(), std::chrono::steady_clock::now() - acquired_);
}

EngineGuard lock_engine(const EngineHandle& handle) {
    // Lines kept from this thread's last lock go before it locks again, not
    // held through the work in between.
    let_go_of_kept_lines();
    EngineGuard guard(handle->lock());
    if (guard.was_poisoned()) {
        diagnostics::logger("tiberlin::ipc::server")->warn("Engine mutex was poisoned; recovering data");
    }
    return guard;
}

}  // namespace tiberlin::ipc::server
