#pragma once
// OSC messages to a QLab workspace over UDP, for trigger targets of the qlab
// family. It follows the show feed like the other senders but sends nothing
// from it: QLab receives no feed.

#include <cstdint>
#include <optional>
#include <string>

#include "cue/types/control_protocol.hpp"
#include "outputs/control_outputs.hpp"
#include "outputs/osc/console_sender.hpp"
#include "outputs/osc/sender_machinery.hpp"
#include "showfeed/publisher.hpp"

namespace tiberlin::outputs::qlab {

struct QlabSenderStatus {
    bool enabled = false;
    bool connected = false;  // enabled and holding a socket
    std::string host;
    std::uint16_t port = 0;
    std::uint64_t packets_sent = 0;
    std::optional<std::uint64_t> last_send_ms;
    std::optional<std::string> last_error;
    bool operator==(const QlabSenderStatus&) const = default;
};

class QlabSender final : public showfeed::SnapshotSubscriber, public osc::ConsoleSender<osc::OscOutputConfig> {
public:
    explicit QlabSender(osc::OscOutputConfig config = {"127.0.0.1", 53000, false});

    QlabSenderStatus status() const;

    void on_snapshot(const showfeed::ShowFeedSnapshot&) override {}
    // Nothing of the show is sent to QLab.
    bool follows_show() const override { return false; }
    json::Value status_value() const override;
};

}  // namespace tiberlin::outputs::qlab

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(outputs::qlab::QlabSenderStatus, "QlabSenderStatus",
                       member("enabled", &T::enabled),
                       member("connected", &T::connected),
                       member("host", &T::host),
                       member("port", &T::port),
                       member("packets_sent", &T::packets_sent),
                       member("last_send_ms", &T::last_send_ms),
                       member("last_error", &T::last_error));

}  // namespace tiberlin::json

// Compiled once, in qlab_sender.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::outputs::qlab::QlabSenderStatus)
