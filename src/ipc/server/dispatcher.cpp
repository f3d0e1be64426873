#include "ipc/server/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>

#include "core/engine/engine.hpp"
#include "diagnostics/logging.hpp"
#include "runtime_events/runtime_event.hpp"

namespace tiberlin::ipc::server {

namespace {

constexpr std::string_view kShowLockedText = "Show is locked";

Outcome execute(const MethodTable& table, MethodCall& call, std::string_view name) {
    const Method* method = table.find(name);
    if (!method) return Outcome::error(error_code::method_not_found, fmt::format("Method not found: {}", name));

    // The gate comes before any parameter is read.
    if (method->gate == Gate::show_lock && call.engine().show_locked()) {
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

// The method's prepare step, run before the engine lock is taken.
std::any prepare(const MethodTable& table, const JsonRpcRequest& request) {
    const Method* method = table.find(request.method);
    if (!method || !method->prepare) return {};
    return method->prepare(Params(request.params));
}

}  // namespace

std::optional<JsonRpcResponse> dispatch(const MethodTable& table, const EngineHandle& engine, JsonRpcRequest request) {
    if (!request.id) return std::nullopt;
    const std::uint64_t id = *request.id;

    std::optional<Outcome> outcome;
    try {
        std::any prepared = prepare(table, request);
        MethodCall call(engine, lock_engine(engine), request.params, std::move(prepared));
        outcome.emplace(execute(table, call, request.method));
        // The lock goes with `call`, before the reply is built.
    } catch (const std::exception& e) {
        // The failure unwound through the lock and marked it poisoned; the
        // front end still gets its answer and the next request is served.
        diagnostics::logger("tiberlin::ipc::server")->error("Request {} failed: {}", request.method, e.what());
        outcome.emplace(Outcome::error(error_code::internal_error, fmt::format("Internal error: {}", e.what())));
    } catch (...) {
        diagnostics::logger("tiberlin::ipc::server")->error("Request {} failed", request.method);
        outcome.emplace(Outcome::error(error_code::internal_error, "Internal error"));
    }
    return std::move(*outcome).into_response(id);
}

}  // namespace tiberlin::ipc::server
