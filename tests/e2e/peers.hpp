#pragma once
// Peers of the engine's listeners on 127.0.0.1 for end-to-end tests: a free
// port, a raw TCP client, and a record of every stdout line the test saw.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.hpp"

namespace tiberlin::e2e {

// A loopback port that was free a moment ago (SOCK_DGRAM or SOCK_STREAM).
inline std::uint16_t free_loopback_port(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One TCP connection to 127.0.0.1:port, closed when dropped.
class TcpPeer {
public:
    explicit TcpPeer(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~TcpPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // The bytes up to and including `end` (an HTTP head: "\r\n\r\n"), or
    // none when the peer closes or nothing more comes within the wait.
    std::optional<std::string> read_until(std::string_view end,
                                          std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        for (;;) {
            if (const auto at = buffer_.find(end); at != std::string::npos) {
                std::string out = buffer_.substr(0, at + end.size());
                buffer_.erase(0, out.size());
                return out;
            }
            if (!fill(wait)) return std::nullopt;
        }
    }
    // Whether the other end closed (or reset) the connection within the wait.
    bool closed(std::chrono::milliseconds wait) {
        while (fill(wait)) {
        }
        return eof_;
    }

private:
    bool fill(std::chrono::milliseconds wait) {
        if (eof_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string buffer_;
};

// A request line and head for the webhook listener, with a body.
inline std::string http_request(std::string_view method, std::string_view target, std::string_view body = {},
                                std::string_view extra_headers = {}) {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

// Every stdout line a test has seen, requests and events alike.
class StdoutLines {
public:
    explicit StdoutLines(EngineProcess& engine) : engine_(engine) {}

    std::optional<std::string> request(std::uint64_t id, const std::string& method, const std::string& params = "") {
        auto line = engine_.request(id, method, params);
        take_events();
        if (line) lines_.push_back(*line);
        return line;
    }
    // Whether a line from position `from` on satisfies `wanted`, reading
    // more lines until one does; false after the timeout.
    bool wait_for(const std::function<bool(const std::string&)>& wanted, std::size_t from = 0,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        take_events();
        for (std::size_t i = from; i < lines_.size(); ++i) {
            if (wanted(lines_[i])) return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = engine_.read_line(std::chrono::milliseconds(200));
            if (!line) continue;
            lines_.push_back(*line);
            if (wanted(*line)) return true;
        }
        return false;
    }
    bool wait_for_text(const std::string& part, std::size_t from = 0) {
        return wait_for([&](const std::string& line) { return line.find(part) != std::string::npos; }, from);
    }
    // The position the next line will take.
    std::size_t mark() {
        take_events();
        return lines_.size();
    }
    const std::vector<std::string>& lines() {
        take_events();
        return lines_;
    }

private:
    void take_events() {
        for (const auto& line : engine_.events()) lines_.push_back(line);
        engine_.clear_events();
    }

    EngineProcess& engine_;
    std::vector<std::string> lines_;
};

}  // namespace tiberlin::e2e
