#pragma once
// Drives a grandMA3 lighting console over OSC on UDP: a state bundle with
// every published snapshot, transport events (take_next included) as they
// happen, and semantic events when the current cue or its semantics change.
// Trigger targets send single messages through it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cue/types/control_protocol.hpp"
#include "outputs/control_outputs.hpp"
#include "outputs/ma3/mapping.hpp"
#include "outputs/osc/console_sender.hpp"
#include "outputs/osc/osc_packet.hpp"
#include "showfeed/publisher.hpp"
#include "showfeed/snapshot.hpp"

namespace tiberlin::outputs::ma3 {

struct Ma3Config {
    std::string host = "127.0.0.1";  // as entered, not trimmed
    std::uint16_t port = 8000;
    bool enabled = false;
    bool send_transport = true;
    bool send_semantics = true;  // "IntensityChanged" included
    bool send_intensity = true;  // kept with the settings; nothing reads it yet
    bool send_markers = false;   // kept with the settings; nothing reads it yet
};

struct Ma3SenderStatus {
    bool enabled = false;
    bool connected = false;  // enabled and holding a socket; the console never answers
    std::string host;
    std::uint16_t port = 0;
    std::uint64_t packets_sent = 0;
    std::optional<std::uint64_t> last_send_ms;
    std::optional<std::string> last_error;
    std::optional<std::string> last_semantic_event;   // the stored current cue's id
    std::optional<std::string> last_transport_event;  // also when its datagram failed
};

class Ma3Sender final : public showfeed::SnapshotSubscriber, public osc::ConsoleSender<Ma3Config> {
public:
    // Never fails: a host that does not resolve leaves no destination and its
    // resolver text in `last_error`.
    explicit Ma3Sender(Ma3Config config = {});

    void send_transport(std::string_view event);
    void send_semantic(std::string_view event, std::string_view cue_id);
    Ma3SenderStatus status() const;

    void on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) override;
    bool follows_show() const override { return settings().enabled; }
    json::Value status_value() const override;

private:
    // What the sender follows of the show; only updated while enabled.
    struct Follow {
        std::optional<showfeed::ShowFeedSnapshot> previous;
        mapping::SemanticState semantic;
    };
    mutable std::mutex follow_mutex_;
    Follow follow_;
};

}  // namespace tiberlin::outputs::ma3

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(outputs::ma3::Ma3SenderStatus, "Ma3SenderStatus",
                       member("enabled", &T::enabled),
                       member("connected", &T::connected),
                       member("host", &T::host),
                       member("port", &T::port),
                       member("packets_sent", &T::packets_sent),
                       member("last_send_ms", &T::last_send_ms),
                       member("last_error", &T::last_error),
                       member("last_semantic_event", &T::last_semantic_event),
                       member("last_transport_event", &T::last_transport_event));

}  // namespace tiberlin::json

// Compiled once, in sender.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::outputs::ma3::Ma3SenderStatus)
