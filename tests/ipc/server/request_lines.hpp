#pragma once
// Requests served in this process as the server serves a line: the request
// written as JSON-RPC text, its reply line returned.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ipc/server/server.hpp"
#include "ipc/types/json_rpc.hpp"

namespace tiberlin::ipc::server::testing {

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
    auto reply = IpcServer::handle_request(handle, std::move(*request));
    return reply ? to_line(*reply) : "<none>";
}

}  // namespace tiberlin::ipc::server::testing
