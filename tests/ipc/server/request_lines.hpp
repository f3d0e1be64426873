#pragma once
// Requests served in this process as the server serves a line: the request
// written as JSON-RPC text, its reply line returned.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include "ipc/server/dispatcher.hpp"
#include "ipc/server/method_table.hpp"
#include "ipc/types/json_rpc.hpp"

namespace tiberlin::ipc::server::testing {

// Both steps of a request on the calling thread: its locked part, then its
// wait; the reply, or none for a request without id.
inline std::optional<JsonRpcResponse> dispatch(const MethodTable& table, const EngineHandle& engine,
                                               JsonRpcRequest request) {
    Dispatched dispatched = dispatch_request(table, engine, std::move(request));
    if (auto* reply = std::get_if<JsonRpcResponse>(&dispatched)) return std::move(*reply);
    if (auto* waiting = std::get_if<WaitingRequest>(&dispatched)) {
        return finish_waiting(std::move(*waiting), engine, std::stop_token());
    }
    return std::nullopt;
}

// The reply line to request `id` of `method` with `params` (JSON text, or
// none when empty); "<none>" when no reply is made.
inline std::string call_line(const EngineHandle& handle, std::uint64_t id, const std::string& method,
                             const std::string& params = "") {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
    if (!params.empty()) line += ",\"params\":" + params;
    line += "}";
    auto request = parse_request(line);
    EXPECT_TRUE(request.has_value()) << line;
    if (!request) return "<unparsed>";
    auto reply = dispatch(method_table(), handle, std::move(*request));
    return reply ? to_line(*reply) : "<none>";
}

}  // namespace tiberlin::ipc::server::testing
