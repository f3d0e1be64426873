/*
 * Opens and binds the UDP sockets that carry OSC packets, sends datagrams through them and keeps
 * the send counters. On reconfiguration apply_socket_rule decides whether a socket survives; a new
 * one comes from bind_for, which wraps open in log lines. The sockets are not connected, so the
 * destination is passed with each send and a new address of the same family needs no new socket.
 */
#include "outputs/osc/sender_machinery.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "diagnostics/logging.hpp"
#include "util/file_stamp.hpp"
#include "util/unicode.hpp"

namespace tiberlin::outputs::osc {

namespace {
std::string socket_error_text(int error) { return std::system_category().message(error); }
}  // namespace

// The host is trimmed for the test only: a blank "  " fails, while " desk " passes and stays as
// entered.
Result<void> check_sender_settings(std::string_view host, std::uint16_t port) {
    if (util::trim_white_space(host).empty()) return fail("Host cannot be empty");
    if (port == 0) return fail("Port cannot be 0");
    return {};
}

Result<UdpSenderSocket> UdpSenderSocket::open(int family) {
    // The descriptor has an owner from here on, so the early returns below close it. SOCK_CLOEXEC
    // keeps it out of programs started with exec.
    util::UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(socket_error_text(errno));
    int rc = 0;
    if (family == AF_INET6) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else {
        // The port stays 0 from the zero initialisation, which lets the system pick a free one at
        // bind.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    if (rc != 0) return fail(socket_error_text(errno));
    return UdpSenderSocket(std::move(fd), family);
}

std::optional<UdpSenderSocket> UdpSenderSocket::bind_for(int family, std::string_view output_name,
                                                         const diagnostics::Log& log) {
    auto socket = open(family);
    if (!socket) {
        log.warn("{} output failed to bind UDP socket: {}", output_name, socket.error());
        return std::nullopt;
    }
    log.info("{} output bound to {}", output_name, socket->local_address_text());
    return std::move(*socket);
}

Result<void> UdpSenderSocket::send_to(const SocketAddress& destination, std::span<const std::uint8_t> bytes) const {
    // MSG_DONTWAIT turns a full send buffer into an error instead of blocking the caller.
    const ssize_t sent = ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT, destination.data(),
                                  destination.size());
    if (sent < 0) return fail(socket_error_text(errno));
    return {};
}

void OscSendCounters::record_success() {
    last_send_ms = util::wall_clock_ms();
    ++packets_sent;
    last_error.reset();
}

Result<void> OscSendCounters::record_failure(std::string text) {
    // Copied here because the next line moves the text into the returned failure.
    last_error = text;
    return fail(std::move(text));
}

void apply_socket_rule(std::optional<UdpSenderSocket>& socket, const OscOutputConfig& current,
                       const OscOutputConfig& next, int family, std::string_view output_name,
                       const diagnostics::Log& log) {
    if (!next.enabled) {
        socket.reset();
        return;
    }
    const bool keep = socket && current.enabled && current.host == next.host && current.port == next.port &&
                      socket->family() == family;
    if (keep) return;
    socket = UdpSenderSocket::bind_for(family, output_name, log);
}

std::string UdpSenderSocket::local_address_text() const {
    // Large enough for either family; getsockname fills in the port the system chose.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return "unknown";
    const auto address = SocketAddress::from(reinterpret_cast<const sockaddr*>(&local), length);
    if (address.family() == AF_UNSPEC) return "unknown";
    return address.to_string();
}

}  // namespace tiberlin::outputs::osc

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::outputs::osc::OscOutputConfig)
