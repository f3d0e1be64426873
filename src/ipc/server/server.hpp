#pragma once
// The running process around the engine: the JSON-RPC server over standard
// input and output. It owns the one engine lock and runs four threads: the
// calling thread serves requests one at a time, a writer puts replies and
// events on standard output in the order they were queued, a reader turns
// standard input into request lines, and the tick thread advances time in
// the engine. It returns once standard input has closed and every thread
// has ended.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ipc/server/engine_handle.hpp"
#include "ipc/types/json_rpc.hpp"

namespace tiberlin::ipc::server {

struct ServerOptions {
    int input_fd = 0;   // request lines
    int output_fd = 1;  // replies and events, one line each
    // One periodic tick with the engine locked; the engine's own tick when
    // empty. A tick that throws is logged and poisons the lock; ticking goes on.
    std::function<void(core::Engine&)> tick;
    // The pause after each tick; the engine's own when empty.
    std::function<std::chrono::milliseconds(const core::Engine&)> tick_pause;
};

class IpcServer {
public:
    // Serves `engine` over standard input and output until input closes.
    static void run(std::unique_ptr<core::Engine> engine);
    static void run(std::unique_ptr<core::Engine> engine, ServerOptions options);

    // Takes the engine lock; a poisoned lock is taken over with a warning.
    static EngineGuard lock_engine(const EngineHandle& engine);

    // Executes one request with the engine locked and gives its reply; none
    // for a request without id (which is not executed either).
    static std::optional<JsonRpcResponse> handle_request(const EngineHandle& engine, JsonRpcRequest request);
};

}  // namespace tiberlin::ipc::server
