#pragma once
// One resolved UDP destination (IPv4 or IPv6), kept in the form the socket
// calls take. The OSC senders resolve a host once and send to it many times.

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace tiberlin::outputs::osc {

class SocketAddress {
public:
    SocketAddress() = default;  // an unspecified address: family AF_UNSPEC

    // A copy of a socket address of family AF_INET or AF_INET6; anything else
    // (or a length that does not fit) gives the unspecified address.
    static SocketAddress from(const sockaddr* address, socklen_t length);

    bool is_ipv4() const { return storage_.ss_family == AF_INET; }
    bool is_ipv6() const { return storage_.ss_family == AF_INET6; }
    int family() const { return storage_.ss_family; }
    std::uint16_t port() const;

    const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t size() const { return length_; }

    // "127.0.0.1" or "::1" (no brackets, no port).
    std::string ip_text() const;
    // "127.0.0.1:53000" or "[::1]:53000".
    std::string to_string() const;

private:
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};

}  // namespace tiberlin::outputs::osc
