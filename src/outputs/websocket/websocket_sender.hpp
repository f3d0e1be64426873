#pragma once
// The WebSocket show feed as an output: every published snapshot is offered
// as compact JSON to a server thread through a queue of two texts (a full
// queue drops the newest, so publishing never waits), and the thread pushes
// it to every connected client.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "outputs/control_outputs.hpp"
#include "outputs/websocket/websocket_status.hpp"
#include "showfeed/publisher.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::websocket {

inline constexpr std::size_t kSnapshotQueueCapacity = 2;

struct ServerEnd;

class WebSocketSender final : public showfeed::SnapshotSubscriber, public core::OutputSender {
public:
    // Starts the server thread at once when `config` is enabled.
    explicit WebSocketSender(WebSocketConfig config);
    // Stops the server thread and joins it and the stopped ones not taken.
    ~WebSocketSender() override;
    WebSocketSender(const WebSocketSender&) = delete;
    WebSocketSender& operator=(const WebSocketSender&) = delete;

    // Restarts the server with the new settings (clients must reconnect);
    // "Host cannot be empty" changes nothing. The status is taken right after
    // the start, before the thread has bound. The stopped thread is not
    // waited for (its host lookup may wait on the network): the new one
    // binds once it has ended, and nothing it still does shows in the
    // status. It is kept until taken (take_stopped).
    Result<WebSocketStatus> reconfigure(WebSocketConfig config);
    // The server threads stopped, each joined as it goes; the caller
    // holding the engine lock lets go of them after it.
    std::vector<std::shared_ptr<const void>> take_stopped();
    WebSocketStatus status() const;
    WebSocketConfig settings() const;

    // Never blocks: offers the snapshot text to the queue or drops it.
    void on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) override;
    bool follows_show() const override;
    json::Value status_value() const override;
    std::uint64_t status_stamp() const override { return status_->stamp.value(); }

private:
    void start_server_thread(const WebSocketConfig& config);
    void stop_server_thread();
    void set_last_error(std::string text);

    std::shared_ptr<WebSocketStatusCell> status_;
    mutable std::mutex config_mutex_;
    WebSocketConfig config_;
    std::mutex snapshot_tx_mutex_;
    util::BoundedSender<std::string> snapshot_tx_;
    std::mutex snapshot_rx_mutex_;
    std::optional<util::Receiver<std::string>> snapshot_rx_;
    std::mutex thread_mutex_;
    std::thread thread_;
    std::optional<util::Sender<std::monostate>> stop_tx_;
    // Set by the running thread as it ends, once its port is closed; the
    // next thread waits for it before it binds.
    std::shared_ptr<ServerEnd> thread_end_;
    std::vector<std::shared_ptr<const void>> stopped_;
};

}  // namespace tiberlin::outputs::websocket
