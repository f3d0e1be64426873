#pragma once
// The WebSocket show feed's settings and status records, and the status cell
// that the sender and its server thread share.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "json/describe.hpp"
#include "util/change_stamp.hpp"

namespace tiberlin::outputs::websocket {

struct WebSocketConfig {
    std::string host;
    std::uint16_t port = 0;  // 0: any free port
    bool enabled = false;
    bool operator==(const WebSocketConfig&) const = default;
};

struct WebSocketStatus {
    bool enabled = false;  // the server thread listens (set by the thread)
    std::string target;    // configured "{host}:{port}", then the bound address
    std::uint64_t connected_clients = 0;
    std::uint64_t packets_sent = 0;  // snapshots broadcast, whatever the number of clients
    std::uint64_t bytes_sent = 0;    // their text lengths, once per snapshot
    std::optional<std::uint64_t> last_send_ms;
    std::optional<std::string> last_error;
    std::uint64_t uptime_ms = 0;
};

// Shared by the sender and its server thread; each side holds the lock only
// to copy or update the record, and every update moves the stamp.
struct WebSocketStatusCell {
    mutable std::mutex mutex;
    WebSocketStatus value;
    util::SharedChangeStamp stamp;

    WebSocketStatus copy() const {
        std::lock_guard lock(mutex);
        return value;
    }
    template <class F>
    void update(F&& change) {
        std::lock_guard lock(mutex);
        change(value);
        stamp.touch();
    }

    // The server thread whose updates count: a stopped one may still be on
    // its way out (its joining is left until the engine lock is let go),
    // and nothing it does then shows.
    std::uint64_t serving = 0;
    // A new server thread's number, which stops the older ones' updates.
    std::uint64_t serve_next() {
        std::lock_guard lock(mutex);
        return ++serving;
    }
};

// A server thread's hold on the status cell: its updates count while it is
// the one serving.
class ServingStatus {
public:
    ServingStatus(std::shared_ptr<WebSocketStatusCell> cell, std::uint64_t server)
        : cell_(std::move(cell)), server_(server) {}
    template <class F>
    void update(F&& change) {
        std::lock_guard lock(cell_->mutex);
        if (server_ != cell_->serving) return;
        change(cell_->value);
        cell_->stamp.touch();
    }

private:
    std::shared_ptr<WebSocketStatusCell> cell_;
    std::uint64_t server_;
};

}  // namespace tiberlin::outputs::websocket

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(outputs::websocket::WebSocketStatus, "WebSocketStatus",
                       member("enabled", &T::enabled),
                       member("target", &T::target),
                       member("connected_clients", &T::connected_clients),
                       member("packets_sent", &T::packets_sent),
                       member("bytes_sent", &T::bytes_sent),
                       member("last_send_ms", &T::last_send_ms),
                       member("last_error", &T::last_error),
                       member("uptime_ms", &T::uptime_ms));

}  // namespace tiberlin::json

// Compiled once, in websocket_status.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::outputs::websocket::WebSocketStatus)
