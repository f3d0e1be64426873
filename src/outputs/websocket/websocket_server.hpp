#pragma once
// The WebSocket show-feed server thread: listens on the configured address,
// completes RFC 6455 handshakes on any path, and broadcasts each queued
// snapshot text as one text frame to every client. It never reads from a
// client after the handshake; a client whose frame cannot be written within
// 50 ms is dropped. At most 64 clients and 16 handshakes under way: a
// connection beyond them is closed at once. Running out of descriptors or
// memory pauses accepting for 100 ms; it never ends the server. The
// networking library stays inside the .cpp.

#include <memory>
#include <string>
#include <variant>

#include "outputs/websocket/websocket_status.hpp"
#include "util/channel.hpp"

namespace tiberlin::outputs::websocket {

// Runs until a message (or the disconnect) on `stop`, the disconnect of
// `snapshots`, or a listener failure, keeping `status` current. Never throws.
void run_websocket_server(WebSocketConfig config, util::Receiver<std::string> snapshots,
                          util::Receiver<std::monostate> stop, std::shared_ptr<ServingStatus> status);

}  // namespace tiberlin::outputs::websocket
