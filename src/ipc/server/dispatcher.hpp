#pragma once
// The request dispatcher: one parsed request in, at most one reply out.
// Everything the methods share happens here: a request without id is
// neither executed nor answered; every other one runs with the engine
// locked, is matched by exact name, refused while the show lock is on when
// it is an editing method (before any parameter is read), opens its
// correlated command when it is a transport method, and ends with its
// outcome as result or error. The lock is released before the reply is
// handed back, so every event the method raised is queued ahead of it.

#include <optional>

#include "ipc/server/engine_handle.hpp"
#include "ipc/server/method_table.hpp"
#include "ipc/types/json_rpc.hpp"

namespace tiberlin::ipc::server {

std::optional<JsonRpcResponse> dispatch(const MethodTable& table, const EngineHandle& engine, JsonRpcRequest request);

}  // namespace tiberlin::ipc::server
