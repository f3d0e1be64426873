#pragma once
// Sending to listeners of the process under test on 127.0.0.1, and ports
// for them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <vector>

namespace tiberlin::testing {

// One UDP datagram from a fresh socket to 127.0.0.1:port.
inline void send_udp(std::uint16_t port, std::span<const std::uint8_t> bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

// A socket of the test on 127.0.0.1 holding a port (UDP or TCP).
struct HeldPort {
    int fd = -1;
    std::uint16_t port = 0;
    explicit HeldPort(int type) {
        fd = ::socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (type == SOCK_STREAM) ::listen(fd, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~HeldPort() { release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// A port that was free a moment ago.
inline std::uint16_t free_udp_port() { return HeldPort(SOCK_DGRAM).port; }

// "/go" with no arguments, as OSC bytes; `suffix` makes "/gX".
inline std::vector<std::uint8_t> osc_go(char suffix = 'o') {
    return {'/', 'g', static_cast<std::uint8_t>(suffix), 0, ',', 0, 0, 0};
}

}  // namespace tiberlin::testing
