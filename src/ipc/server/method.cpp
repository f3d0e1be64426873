#include "ipc/server/method.hpp"

#include <thread>

#include "core/engine/engine.hpp"

namespace tiberlin::ipc::server {

void MethodCall::pause_for_waiters() {
    const bool wanted = handle_->has_waiters();
    const std::uint64_t grants = handle_->grants();
    guard_.reset();
    if (wanted) {
        // The waiter has been woken; this thread stands aside until it has
        // the lock, or a moment has passed (a waiter that gave up, a busy
        // machine that does not run it).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (handle_->grants() == grants && handle_->has_waiters() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
    }
    guard_.emplace(lock_engine(handle_));
}

Outcome edit_written_after_unlock(MethodCall& call, Outcome (*edit)(MethodCall&)) {
    // Off again under the lock it was set under: another holder's edits
    // write at once.
    const auto stop_leaving = [&call] {
        if (call.holds_lock()) call.engine().leave_file_writes(false);
    };
    call.engine().leave_file_writes(true);
    try {
        Outcome outcome = edit(call);
        stop_leaving();
        // The writes left are done with the rest of the lock's after-work.
        return call.run(Staged{.taken = std::move(outcome), .release = [](Outcome& done) { return std::move(done); }});
    } catch (...) {
        stop_leaving();
        throw;
    }
}

std::shared_ptr<Waiting> Outcome::take_waiting() {
    auto* waiting = std::get_if<std::shared_ptr<Waiting>>(&data_);
    return waiting ? std::move(*waiting) : nullptr;
}

JsonRpcResponse Outcome::into_response(std::uint64_t id) && {
    if (std::holds_alternative<std::shared_ptr<Waiting>>(data_)) {
        // The dispatcher runs every wait before it answers.
        return JsonRpcResponse::failure(id, error_code::internal_error, "Internal error");
    }
    if (auto* e = std::get_if<JsonRpcError>(&data_))
        return JsonRpcResponse::failure(id, e->code, std::move(e->message));
    if (auto* rendered = std::get_if<Rendered>(&data_))
        return JsonRpcResponse::success_json(id, std::move(rendered->text));
    return JsonRpcResponse::success(id, std::move(std::get<json::Value>(data_)));
}

}  // namespace tiberlin::ipc::server
