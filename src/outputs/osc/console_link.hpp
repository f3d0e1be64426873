#pragma once
// The link every console sender (grandMA3, Resolume, QLab) drives: the UDP
// socket, the resolved destination and the counters its status shows. The
// sender keeps its own settings and what it follows of the show; the link
// only needs the host, port and enabled flag of those settings.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/types/control_protocol.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/osc_packet.hpp"
#include "outputs/osc/sender_machinery.hpp"
#include "outputs/osc/socket_address.hpp"
#include "util/poison_mutex.hpp"
#include "util/result.hpp"

namespace tiberlin::diagnostics {
class Log;
}

namespace tiberlin::outputs::osc {

class ConsoleLink {
public:
    // Never fails: a host that does not resolve leaves no destination and
    // the resolver's text as the last error. `output_name` ("MA3") starts
    // every error text and log line.
    ConsoleLink(std::string_view output_name, const diagnostics::Log& log, const OscOutputConfig& config);
    ConsoleLink(const ConsoleLink&) = delete;
    ConsoleLink& operator=(const ConsoleLink&) = delete;

    // Checks and resolves `next`; a refusal changes nothing. On success the
    // socket follows the socket rule from `current` and the last error clears.
    Result<void> reconfigure(const OscOutputConfig& current, const OscOutputConfig& next);

    // One packet to the destination; a failure is counted as the last error.
    // Refused, and not counted, while the link is switched off.
    Result<void> send(const OscPacket& packet);
    // A trigger target's message: refused while the sender's settings are
    // disabled or their lock was poisoned by a failed update.
    template <class Config>
    Result<void> send_trigger_message(util::PoisonMutex<Config>& settings, std::string_view address,
                                      const std::vector<cue::OscArgument>& arguments);

    bool has_socket() const;
    OscSendCounters counters() const;

private:
    Result<void> trigger_gate(bool poisoned, bool enabled) const;

    std::string name_;
    const diagnostics::Log* log_;
    mutable std::mutex link_mutex_;
    std::optional<UdpSenderSocket> socket_;
    std::optional<SocketAddress> destination_;
    bool enabled_;
    mutable std::mutex counters_mutex_;
    OscSendCounters counters_;
};

template <class Config>
Result<void> ConsoleLink::send_trigger_message(util::PoisonMutex<Config>& settings, std::string_view address,
                                               const std::vector<cue::OscArgument>& arguments) {
    bool poisoned = false;
    bool enabled = false;
    {
        auto guard = settings.lock();
        poisoned = guard.was_poisoned();
        enabled = guard->enabled;
    }
    if (auto open = trigger_gate(poisoned, enabled); !open) return open;
    return send(osc_message(address, arguments));
}

}  // namespace tiberlin::outputs::osc
