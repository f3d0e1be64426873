/*
 * Sets up one OSC destination and sends packets to it. Creation resolves the address first,
 * because the socket is bound for that address's family. Sending needs both socket and target,
 * then encodes, transmits and updates the counters that the status is read from.
 */
#include "outputs/osc/profile.hpp"

#include <fmt/format.h>

#include <utility>

#include "diagnostics/logging.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/osc_codec.hpp"

namespace tiberlin::outputs::osc {

namespace {
const diagnostics::Log& sender_log() {
    static const diagnostics::Log instance = diagnostics::logger("tiberlin::outputs::osc::sender");
    return instance;
}
}  // namespace

OscProfileSender OscProfileSender::make(OscOutputConfig config) {
    OscProfileSender sender;
    auto resolved = resolve_target(config.host, config.port);
    if (!resolved) {
        sender.counters.last_error = std::move(resolved.error());
    } else {
        sender.target = *resolved;
        if (config.enabled) sender.socket = UdpSenderSocket::bind_for(resolved->family(), "OSC", sender_log());
    }
    // Moved last, since the host, port and enabled flag are read above; the settings are stored
    // even when resolving failed.
    sender.config = std::move(config);
    return sender;
}

void OscProfileSender::rebind(const OscOutputConfig& next, int family) {
    // Passes the stored config as the settings in force, so callers must replace it only
    // afterwards.
    apply_socket_rule(socket, config, next, family, "OSC", sender_log());
}

Result<void> OscProfileSender::send_packet(const OscPacket& packet) {
    const auto& last_error = counters.last_error;
    // Returns the earlier error where there is one, without recording another failure.
    if (!socket) return fail(last_error ? *last_error : std::string("OSC socket not available"));
    if (!target) return fail(last_error ? *last_error : std::string("OSC destination unavailable"));
    auto bytes = encode_packet(packet);
    if (!bytes) {
        auto text = fmt::format("OSC encode error: {}", bytes.error());
        sender_log().debug("{}", text);
        return counters.record_failure(std::move(text));
    }
    if (auto sent = socket->send_to(*target, *bytes); !sent) {
        auto text = fmt::format("OSC send error: {}", sent.error());
        sender_log().debug("{}", text);
        return counters.record_failure(std::move(text));
    }
    counters.record_success();
    return {};
}

}  // namespace tiberlin::outputs::osc
