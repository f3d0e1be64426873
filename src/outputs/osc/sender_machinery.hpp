#pragma once
// What every long-lived OSC sender shares (the general OSC output, QLab and
// the console adapters): its settings record, the settings check, the UDP
// socket bound once to the wildcard address of the destination's family, and
// the wall-clock stamp of a successful send.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/describe.hpp"
#include "outputs/osc/socket_address.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tiberlin::diagnostics {
class Log;
}

namespace tiberlin::outputs::osc {

// The settings of one OSC destination. The host is kept as entered (not
// trimmed), so a configure operation that leaves it out reads it back as is.
struct OscOutputConfig {
    std::string host;
    std::uint16_t port = 0;
    bool enabled = false;
    bool operator==(const OscOutputConfig&) const = default;
};

// "Host cannot be empty" (blank after trimming), then "Port cannot be 0".
Result<void> check_sender_settings(std::string_view host, std::uint16_t port);

// A UDP socket bound to "0.0.0.0:0" or "[::]:0"; closed with the object.
class UdpSenderSocket {
public:
    // Binds for `family` (AF_INET or AF_INET6) and logs "<name> output bound
    // to {local address}" at info, or "<name> output failed to bind UDP
    // socket: {error}" at warn and gives none.
    static std::optional<UdpSenderSocket> bind_for(int family, std::string_view output_name,
                                                   const diagnostics::Log& log);
    // The same without the log lines: the system's error text on failure.
    static Result<UdpSenderSocket> open(int family);

    // One datagram; the system's error text on failure.
    Result<void> send_to(const SocketAddress& destination, std::span<const std::uint8_t> bytes) const;

    // "0.0.0.0:41234", or "unknown" when the system cannot say.
    std::string local_address_text() const;
    int family() const { return family_; }

private:
    UdpSenderSocket(util::UniqueFd fd, int family) : fd_(std::move(fd)), family_(family) {}
    util::UniqueFd fd_;
    int family_ = 0;
};

// The counters a sender's status shows. A success stamps the time, counts
// and clears the last error; a failure only records its text.
struct OscSendCounters {
    std::uint64_t packets_sent = 0;  // never reset
    std::optional<std::uint64_t> last_send_ms;
    std::optional<std::string> last_error;

    void record_success();
    // Records `text` as the last error and returns it as the failure.
    Result<void> record_failure(std::string text);
};

// The socket rule on reconfiguration: disabled holds no socket; enabled
// keeps the current one when the sender was enabled with the same host text
// and port (and the destination's family did not change), else binds anew
// for `family`, closing the old one (none when the bind fails).
void apply_socket_rule(std::optional<UdpSenderSocket>& socket, const OscOutputConfig& current,
                       const OscOutputConfig& next, int family, std::string_view output_name,
                       const diagnostics::Log& log);

}  // namespace tiberlin::outputs::osc

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(outputs::osc::OscOutputConfig, "OscOutputConfig",
                       member("host", &T::host),
                       member("port", &T::port),
                       member("enabled", &T::enabled));

}  // namespace tiberlin::json

// Compiled once, in sender_machinery.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::outputs::osc::OscOutputConfig)
