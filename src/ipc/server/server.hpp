#pragma once
// The running process around the engine: the JSON-RPC server over standard
// input and output. It owns the one engine lock and runs five threads: the
// calling thread serves requests one at a time, a keeper moves replies and
// events from the engine's channel into the outgoing queue as they come
// (outgoing_queue.hpp), a writer puts them on standard output in the order
// they were queued, a reader turns standard input into request lines, and
// the tick thread advances time in the engine. It returns once every thread
// has ended, after standard input has closed, standard output has failed, or
// a stop was requested.
//
// A front end that stops reading holds the engine back: while a few
// megabytes of output wait for the writer, the request loop takes no further
// line, the reader's queue fills, the reader stops reading, and the front
// end's own pipe fills. Events raised meanwhile (the tick's) are queued all
// the same, the per-input ones folded per source; nothing waits for room
// with the engine locked.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "ipc/server/engine_handle.hpp"
#include "ipc/types/json_rpc.hpp"

namespace tiberlin::ipc::server {

struct ServerOptions {
    int input_fd = 0;   // request lines
    int output_fd = 1;  // replies and events, one line each
    // One periodic tick with the engine locked, in place of the whole of the
    // engine's own (core::run_tick) when set. A tick that throws is logged
    // and poisons the lock; ticking goes on.
    std::function<void(core::Engine&)> tick;
    // The pause after each tick; the engine's own when empty.
    std::function<std::chrono::milliseconds(const core::Engine&)> tick_pause;
    // Once requested, the server shuts down as at the end of input: the
    // lines already written to the input are read and answered, without
    // waiting for more (a termination signal).
    std::stop_token stop;
};

class IpcServer {
public:
    // Serves `engine` over standard input and output until input closes,
    // output fails or a stop is requested.
    static void run(std::unique_ptr<core::Engine> engine, ServerOptions options);

    // Executes one request with the engine locked and gives its reply; none
    // for a request without id (which is not executed either).
    static std::optional<JsonRpcResponse> handle_request(const EngineHandle& engine, JsonRpcRequest request);
};

}  // namespace tiberlin::ipc::server
