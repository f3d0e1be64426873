/*
 * Passes snapshots as JSON text through a bounded queue to a WebSocket server on its own thread,
 * and replaces that thread on reconfiguration. on_snapshot fills the sending end;
 * start_server_thread moves the receiving end into the thread, so each start uses up a receiver
 * and stop_server_thread makes a new queue for the next. Stopping only signals the thread and
 * parks it in stopped_; the join comes when the parked entry is released. Sender and server share
 * one status cell.
 */
#include "outputs/websocket/websocket_sender.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/logging.hpp"
#include "json/json.hpp"
#include "outputs/websocket/websocket_server.hpp"
#include "showfeed/snapshot.hpp"
#include "util/unicode.hpp"

namespace tiberlin::outputs::websocket {

namespace {
// A server thread stopped: joined as this goes.
struct StoppedServer {
    std::thread thread;
    ~StoppedServer() {
        // Destroying a std::thread that is still joinable ends the program. Whoever drops the last
        // reference therefore waits here until the server thread has finished.
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

// A one-time signal from a server thread to its successor that it has finished.
struct ServerEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    void set() {
        {
            // Setting the flag under the mutex keeps a waiter from missing the change between its
            // check and its sleep.
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // Returns at once if the end came before the wait, and sleeps on after a spurious wakeup.
        changed.wait(lock, [this] { return ended; });
    }
};

WebSocketSender::WebSocketSender(WebSocketConfig config)
    : status_(std::make_shared<WebSocketStatusCell>()), config_(std::move(config)) {
    // The queue must exist before the start below, which takes its receiver out of snapshot_rx_.
    auto [tx, rx] = util::BoundedChannel<std::string>::make(kSnapshotQueueCapacity);
    snapshot_tx_ = std::move(tx);
    snapshot_rx_.emplace(std::move(rx));
    if (config_.enabled) start_server_thread(config_);
}

WebSocketSender::~WebSocketSender() {
    // Called before the lock is taken because it locks thread_mutex_ itself. Clearing the list
    // then joins the threads nobody took through take_stopped.
    stop_server_thread();
    std::lock_guard lock(thread_mutex_);
    stopped_.clear();
}

std::vector<std::shared_ptr<const void>> WebSocketSender::take_stopped() {
    std::lock_guard lock(thread_mutex_);
    // Lets the caller drop the entries, and so wait for the joins, without holding thread_mutex_.
    return std::exchange(stopped_, {});
}

Result<WebSocketStatus> WebSocketSender::reconfigure(WebSocketConfig config) {
    // Checked before anything stops, so a rejected config leaves the running server alone.
    if (util::trim_white_space(config.host).empty()) return fail("Host cannot be empty");
    stop_server_thread();
    {
        std::lock_guard lock(config_mutex_);
        config_ = config;
    }
    status_->update([&](WebSocketStatus& s) {
        if (!config.enabled) {
            s.enabled = false;
            s.connected_clients = 0;
            s.last_error.reset();
        }
        s.target = fmt::format("{}:{}", config.host, config.port);
    });
    if (config.enabled) start_server_thread(config);
    // The new thread may not have begun serving yet, so this status can still show the server as
    // not enabled.
    return status_->copy();
}

WebSocketStatus WebSocketSender::status() const { return status_->copy(); }

WebSocketConfig WebSocketSender::settings() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

void WebSocketSender::set_last_error(std::string text) {
    status_->update([&](WebSocketStatus& s) { s.last_error = std::move(text); });
}

void WebSocketSender::on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) {
    // Checked first to spare a disabled sender the serialization.
    if (!follows_show()) return;
    std::string text;
    try {
        text = showfeed::to_json_text(snapshot);
    } catch (const std::exception& error) {
        set_last_error(fmt::format("serialize: {}", error.what()));
        return;
    }
    // stop_server_thread swaps the sending end under this same mutex. The text is built beforehand
    // to keep the lock short.
    std::lock_guard lock(snapshot_tx_mutex_);
    // Does not wait for room: with a full queue this snapshot is not queued and the status records
    // why.
    switch (snapshot_tx_.try_send(std::move(text))) {
        case util::SendStatus::Sent:
            break;
        case util::SendStatus::Full:
            set_last_error("channel full (slow clients)");
            break;
        default:
            set_last_error("channel disconnected");
            break;
    }
}

bool WebSocketSender::follows_show() const {
    std::lock_guard lock(config_mutex_);
    return config_.enabled;
}

json::Value WebSocketSender::status_value() const { return json::to_value(status()); }

void WebSocketSender::start_server_thread(const WebSocketConfig& config) {
    std::optional<util::Receiver<std::string>> rx;
    {
        std::lock_guard lock(snapshot_rx_mutex_);
        // The swap leaves the slot empty, so a second start without a stop in between finds no
        // receiver and gives up.
        rx.swap(snapshot_rx_);
    }
    if (!rx) {
        diagnostics::logger("tiberlin::outputs::websocket::server")
            ->error("WebSocket server thread already started or receiver missing");
        return;
    }
    auto [stop_tx, stop_rx] = util::Channel<std::monostate>::make();
    auto status = std::make_shared<ServingStatus>(status_, status_->serve_next());
    auto end = std::make_shared<ServerEnd>();
    std::lock_guard lock(thread_mutex_);
    // The new thread itself waits for its predecessor's end, so the caller of a reconfiguration is
    // not held up by a slow shutdown.
    std::thread thread(
        [config, snapshots = std::move(*rx), stop = std::move(stop_rx), status, end, previous = thread_end_]() mutable {
            // The thread stopped before this one may still hold the port.
            if (previous) previous->wait();
            previous.reset();
            try {
                run_websocket_server(std::move(config), std::move(snapshots), std::move(stop), std::move(status));
            } catch (...) {
                // The thread's failures end it quietly; the status says what happened.
            }
            // Reached after a normal return and after an exception alike; without it the next
            // server thread would wait for ever.
            end->set();
        });
    // An older thread still here (two starts that raced) is stopped, never
    // left running.
    if (stop_tx_) (void)stop_tx_->send(std::monostate{});
    // The old thread has to be moved out first, since assigning to a joinable std::thread ends the
    // program.
    if (thread_.joinable()) stopped_.push_back(std::make_shared<const StoppedServer>(std::move(thread_)));
    thread_ = std::move(thread);
    stop_tx_ = std::move(stop_tx);
    thread_end_ = std::move(end);
}

void WebSocketSender::stop_server_thread() {
    {
        std::lock_guard lock(thread_mutex_);
        if (stop_tx_) {
            (void)stop_tx_->send(std::monostate{});
            stop_tx_.reset();
        }
        // thread_end_ is left in place on purpose: the next start hands it to the new thread to
        // wait on.
        if (thread_.joinable()) stopped_.push_back(std::make_shared<const StoppedServer>(std::move(thread_)));
    }
    // Whatever the stopped thread still does no longer shows.
    (void)status_->serve_next();
    status_->update([](WebSocketStatus& s) {
        s.enabled = false;
        s.connected_clients = 0;
        s.last_error.reset();
    });
    // A fresh queue, so a later start has a receiver; queued texts are lost.
    auto [tx, rx] = util::BoundedChannel<std::string>::make(kSnapshotQueueCapacity);
    {
        std::lock_guard lock(snapshot_tx_mutex_);
        snapshot_tx_ = std::move(tx);
    }
    // Taken only after the sender's lock is released, so the two queue mutexes are not held
    // together here.
    std::lock_guard lock(snapshot_rx_mutex_);
    snapshot_rx_.emplace(std::move(rx));
}

}  // namespace tiberlin::outputs::websocket
