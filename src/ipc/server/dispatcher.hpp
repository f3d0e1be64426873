#pragma once
// The request dispatcher: one parsed request in, at most one reply out.
// Everything the methods share happens here: a request without id is
// neither executed nor answered; every other one runs with the engine
// locked, is matched by exact name, refused while the show lock is on when
// it is an editing method (before any parameter is read), opens its
// correlated command when it is a transport method, and ends with its
// outcome as result or error. The lock is released before the reply is
// handed back, so every event the method raised is queued ahead of it.
//
// A method that waits on the network or a device ends its locked part with
// a wait (Outcome::later): the reply is the wait's outcome, given when it is
// done, and nothing of it runs with the engine locked unless it takes the
// lock itself.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <variant>

#include "ipc/server/engine_handle.hpp"
#include "ipc/server/method_table.hpp"
#include "ipc/types/json_rpc.hpp"

namespace tiberlin::ipc::server {

// A request executed up to its wait.
struct WaitingRequest {
    std::uint64_t id = 0;
    std::string_view method;  // the method table's name
    std::shared_ptr<Waiting> waiting;
};

// Nothing (a request without id), the reply, or the request's wait.
using Dispatched = std::variant<std::monostate, JsonRpcResponse, WaitingRequest>;

// Executes the request's locked part; a wait is handed back, not run.
Dispatched dispatch_request(const MethodTable& table, const EngineHandle& engine, JsonRpcRequest request);

// Runs a request's wait, on a thread that holds no engine lock, and gives its
// reply (an exception escaping the wait is an internal error).
JsonRpcResponse finish_waiting(WaitingRequest request, const EngineHandle& engine, std::stop_token stop);

// Between two requests: waits until the request being executed (if any) is
// done and keeps the next from starting while held. A waiting request that
// edits the show takes it before the engine lock, so that its edit never
// lands between the steps of a request that edits in several holds (and
// would then be undone with it).
std::unique_lock<std::mutex> between_requests();

// Both of the above on the calling thread.
std::optional<JsonRpcResponse> dispatch(const MethodTable& table, const EngineHandle& engine, JsonRpcRequest request);

}  // namespace tiberlin::ipc::server
