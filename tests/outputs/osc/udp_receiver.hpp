/*
 * Gives a test a real socket to send to and hands over the bytes that arrived. The constructor
 * binds to loopback and stores the port the system chose; a test passes port() to the sender under
 * test and then calls receive(), which waits for one datagram. Datagrams queue in the socket
 * meanwhile, so a test may send several before it reads the first.
 */
#pragma once
// A UDP socket on a loopback address and an ephemeral port, for tests that
// send real datagrams.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tiberlin::outputs::osc::test {

class UdpReceiver {
public:
    // Binds 127.0.0.1 (or ::1 with `ipv6`); ok() tells whether that worked.
    explicit UdpReceiver(bool ipv6 = false) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        int rc = -1;
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        // The bind asked for port 0, so the system picked a free one; getsockname is the way to
        // learn which.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        if (rc != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    ~UdpReceiver() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

    struct Datagram {
        std::vector<std::uint8_t> bytes;
        sockaddr_storage from{};
    };

    // The next datagram; none if nothing came within `wait` (a hang guard).
    std::optional<Datagram> receive(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        // poll returns 0 on a timeout and -1 on an error, and the caller gets no datagram in both
        // cases.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        Datagram d;
        // Larger than a UDP payload can be, so a datagram is not cut off; the vector is shrunk to
        // the received length afterwards.
        d.bytes.resize(65536);
        socklen_t length = sizeof d.from;
        const ssize_t n =
            ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &length);
        if (n < 0) return std::nullopt;
        d.bytes.resize(static_cast<std::size_t>(n));
        return d;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tiberlin::outputs::osc::test
