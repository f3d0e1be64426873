#pragma once
// One live OSC destination: its settings, the address resolved from them, a
// UDP socket held while it is enabled, and the counters its status shows.
// Not synchronised: its owner (OscSender) keeps it behind a mutex.

#include <optional>

#include "outputs/osc/osc_packet.hpp"
#include "outputs/osc/sender_machinery.hpp"
#include "outputs/osc/socket_address.hpp"
#include "util/result.hpp"

namespace tiberlin::outputs::osc {

struct OscProfileSender {
    OscOutputConfig config;
    std::optional<SocketAddress> target;   // none: the host did not resolve
    std::optional<UdpSenderSocket> socket;  // only while enabled, resolved and bound
    OscSendCounters counters;

    // Resolves and, when enabled, binds; never fails (a resolver failure
    // stays in `last_error`). May block in the resolver for a host name.
    static OscProfileSender make(OscOutputConfig config);

    // The socket rule for new settings resolved to `family`.
    void rebind(const OscOutputConfig& next, int family);

    // Encodes and sends one datagram, keeping the counters.
    Result<void> send_packet(const OscPacket& packet);
};

}  // namespace tiberlin::outputs::osc
