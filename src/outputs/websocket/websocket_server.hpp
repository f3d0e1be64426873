#pragma once
// The WebSocket show-feed server thread: listens on the configured address,
// completes RFC 6455 handshakes on any path, and broadcasts each queued
// snapshot text as one text frame to every client. It reads its clients:
// pings are answered with pongs, a client's close is completed, messages
// (at most 64 KiB each, a larger one ends the connection) are ignored. A
// handshake whose Origin names another site than the server's host is
// refused with 403. A client whose socket takes no more of a frame for
// 50 ms is dropped. At most 64 clients (a connection beyond them is closed at once)
// and 16 handshakes under way (a connection beyond them takes the place of
// the oldest). Running out of descriptors or memory pauses accepting for
// 100 ms; it never ends the server. The networking library stays inside
// the .cpp.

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
