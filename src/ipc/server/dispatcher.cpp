#include "ipc/server/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>

#include "core/engine/engine.hpp"
#include "core/engine/show/show_document.hpp"
#include "diagnostics/lock_holds.hpp"
#include "diagnostics/logging.hpp"
#include "runtime_events/runtime_event.hpp"

namespace tiberlin::ipc::server {

namespace {

constexpr std::string_view kShowLockedText = "Show is locked";

Outcome execute(const MethodTable& table, MethodCall& call, std::string_view name) {
    const Method* method = table.find(name);
    if (!method) return Outcome::error(error_code::method_not_found, fmt::format("Method not found: {}", name));

    // The gate comes before any parameter is read.
    if (method->gate == Gate::show_lock && call.engine().show().show_locked()) {
        return Outcome::error(error_code::show_locked, std::string(kShowLockedText));
    }

    // Opened before the method reads anything else, so the command's runtime
    // event goes out even when the request is then refused.
    if (!method->correlation_detail.empty()) {
        if (auto correlation_id = call.params().text("correlation_id")) {
            // The id is kept in the runtime-event log and sent back with
            // every state: a long one is refused before anything is kept.
            constexpr std::size_t kMaxCorrelationIdBytes = 1024;
            if (correlation_id->size() > kMaxCorrelationIdBytes) {
                return Outcome::error(error_code::invalid_params, "correlation_id too long");
            }
            call.engine().begin_correlated_command(runtime_events::RuntimeEventSource::operator_,
                                                   method->correlation_detail, *correlation_id);
        }
    }

    return method->handler(call);
}

constexpr std::string_view kUnknownMethod = "unknown method";

std::string_view owner_name(const MethodTable& table, std::string_view name) {
    const Method* method = table.find(name);
    return method ? method->name : kUnknownMethod;
}

// What `run` answers; an exception it throws is logged and answered as an
// internal error.
template <class Run>
Outcome answered(std::string_view method, Run&& run) {
    try {
        return run();
    } catch (const std::exception& e) {
        diagnostics::logger("tiberlin::ipc::server")->error("Request {} failed: {}", method, e.what());
        return Outcome::error(error_code::internal_error, fmt::format("Internal error: {}", e.what()));
    } catch (...) {
        diagnostics::logger("tiberlin::ipc::server")->error("Request {} failed", method);
        return Outcome::error(error_code::internal_error, "Internal error");
    }
}

// The method's prepare step, run before the engine lock is taken.
std::any prepare(const MethodTable& table, const JsonRpcRequest& request) {
    const Method* method = table.find(request.method);
    if (!method || !method->prepare) return {};
    return method->prepare(Params(request.params));
}

// Held while a request is executed (prepare steps aside).
std::mutex& request_turn() {
    static std::mutex turn;
    return turn;
}

}  // namespace

std::unique_lock<std::mutex> between_requests() { return std::unique_lock(request_turn()); }

Dispatched dispatch_request(const MethodTable& table, const EngineHandle& engine, JsonRpcRequest request) {
    if (!request.id) return std::monostate{};
    const std::uint64_t id = *request.id;
    const std::string_view method = owner_name(table, request.method);
    const diagnostics::LockHoldOwnerScope owner({"request", method});

    // A failure unwinds through the lock and marks it poisoned; the front
    // end still gets its answer and the next request is served.
    Outcome outcome = answered(request.method, [&] {
        std::any prepared = prepare(table, request);
        const std::lock_guard turn(request_turn());
        MethodCall call(engine, lock_engine(engine), request.params, std::move(prepared));
        Outcome executed = execute(table, call, request.method);
        if (call.holds_lock()) call.engine().ask_armed_preload();
        // The lock goes with `call`, before the reply is built.
        return executed;
    });
    if (auto waiting = outcome.take_waiting()) return WaitingRequest{id, method, std::move(waiting)};
    return std::move(outcome).into_response(id);
}

JsonRpcResponse finish_waiting(WaitingRequest request, const EngineHandle& engine, std::stop_token stop) {
    const diagnostics::LockHoldOwnerScope owner({"request", request.method});
    Outcome outcome = answered(request.method, [&] { return request.waiting->wait(engine, std::move(stop)); });
    // A wait gives a final outcome, never another wait.
    return std::move(outcome).into_response(request.id);
}

std::optional<JsonRpcResponse> dispatch(const MethodTable& table, const EngineHandle& engine, JsonRpcRequest request) {
    Dispatched dispatched = dispatch_request(table, engine, std::move(request));
    if (auto* reply = std::get_if<JsonRpcResponse>(&dispatched)) return std::move(*reply);
    if (auto* waiting = std::get_if<WaitingRequest>(&dispatched)) {
        return finish_waiting(std::move(*waiting), engine, std::stop_token());
    }
    return std::nullopt;
}

}  // namespace tiberlin::ipc::server
