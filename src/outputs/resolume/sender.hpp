#pragma once
// Drives a Resolume media server over OSC on UDP: a state bundle with every
// published snapshot, transport events as they happen, clip and opacity
// messages when the current cue's semantics change, and layer 1's opacity
// following its intensity. Trigger targets send single messages through it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cue/types/control_protocol.hpp"
#include "outputs/control_outputs.hpp"
#include "outputs/osc/console_sender.hpp"
#include "outputs/osc/osc_packet.hpp"
#include "outputs/resolume/follow_rules.hpp"
#include "showfeed/publisher.hpp"

namespace tiberlin::outputs::resolume {

struct ResolumeConfig {
    std::string host = "127.0.0.1";  // as entered, not trimmed
    std::uint16_t port = 7000;
    bool enabled = false;
    bool send_transport = true;
    bool send_semantics = true;
    bool send_intensity = true;
    bool send_layer_controls = true;  // needed by the semantic and intensity messages too
    bool operator==(const ResolumeConfig&) const = default;
};

struct ResolumeSenderStatus {
    bool enabled = false;
    std::string host;
    std::uint16_t port = 0;
    std::uint64_t packets_sent = 0;
    std::optional<std::uint64_t> last_send_ms;
    std::optional<std::string> last_error;
    std::optional<std::string> last_semantic_event;   // the stored current cue's id
    std::optional<std::string> last_transport_event;  // also when its datagram failed
    float last_intensity_value = -1.0f;               // -1 until an intensity went out
};

class ResolumeSender final : public showfeed::SnapshotSubscriber, public osc::ConsoleSender<ResolumeConfig> {
public:
    // A host that does not resolve leaves no destination; sends then say so.
    explicit ResolumeSender(ResolumeConfig config = {});

    void send_transport(std::string_view event);
    ResolumeSenderStatus status() const;

    void on_snapshot(const showfeed::ShowFeedSnapshot& snapshot) override;
    bool follows_show() const override { return settings().enabled; }
    json::Value status_value() const override;

private:
    void send_semantic_triggers(const showfeed::ShowFeedCue* cue);
    void send_intensity(const showfeed::ShowFeedCue* cue);

    // What the sender follows of the show; only updated while enabled.
    struct Follow {
        std::optional<showfeed::ShowFeedSnapshot> previous;
        SemanticState semantic;
        float last_intensity = -1.0f;
    };
    mutable std::mutex follow_mutex_;
    Follow follow_;
};

}  // namespace tiberlin::outputs::resolume

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(outputs::resolume::ResolumeSenderStatus, "ResolumeSenderStatus",
                       member("enabled", &T::enabled),
                       member("host", &T::host),
                       member("port", &T::port),
                       member("packets_sent", &T::packets_sent),
                       member("last_send_ms", &T::last_send_ms),
                       member("last_error", &T::last_error),
                       member("last_semantic_event", &T::last_semantic_event),
                       member("last_transport_event", &T::last_transport_event),
                       member("last_intensity_value", &T::last_intensity_value));

}  // namespace tiberlin::json

// Compiled once, in sender.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::outputs::resolume::ResolumeSenderStatus)
