/*
 * Accepts connections on a thread of its own and deals with them strictly one at a time: read a
 * request, record it, ask the responder, send the bytes, then close or keep the socket. The
 * constructor has the port listening before it returns, so a test can connect as soon as ok() is
 * true. The record is shared with the test's thread under a mutex. The destructor stops and joins
 * the thread before it closes the sockets the thread was using.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 and an ephemeral port, for tests of
// the HTTP client: it records every request (head lines in order, body) and
// answers with whatever bytes the test's responder gives, closing the
// connection after each answer unless told to hold it open.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tiberlin::outputs::http::test {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;

    // Header names are compared without regard to case, as HTTP requires. The casts are needed
    // because tolower is undefined for negative char values.
    static bool same_name(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
                return false;
            }
        }
        return true;
    }
    // Returns the value of every header of that name in the order sent, so a test can tell one
    // header from a repeated one.
    std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> found;
        for (const auto& [n, v] : headers) {
            if (same_name(n, name)) found.push_back(v);
        }
        return found;
    }
    // A header with an empty value still counts as present, since the list then holds one empty
    // string.
    bool has(std::string_view name) const { return !values(name).empty(); }
};

struct Reply {
    std::string bytes;       // sent as they are
    bool hold_open = false;  // keep the connection until the server stops
};

// A complete response with Content-Length and "Connection: close".
inline std::string response(int status, std::string_view extra_headers = "", std::string_view body = "") {
    // Each extra header must bring its own line end, as in "Location: /loop\r\n", because only the
    // blank line that closes the head is added after them. The length is taken from the body, so
    // response(204) announces 0.
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

class LoopbackHttpServer {
public:
    using Responder = std::function<Reply(const ReceivedRequest&)>;

    explicit LoopbackHttpServer(Responder responder) : responder_(std::move(responder)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which asks the system to choose a free one.
        // getsockname then reports which port it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            // On failure port_ stays 0 and no thread is started, which is what ok() reports. The
            // destructor copes with this half-built state.
            return;
        }
        port_ = ntohs(a.sin_port);
        // Started last, when the socket is listening and all members exist. The thread keeps the
        // this pointer, so the object must stay at its address, and copying is deleted.
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackHttpServer() {
        // The order counts: once the thread is joined nobody else touches held_ or the listening
        // socket, so both can be closed without a lock.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const int fd : held_) ::close(fd);
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    std::vector<ReceivedRequest> requests() const {
        // Hands out a copy, so the caller can read it while the server thread goes on adding
        // requests.
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // Waits at most 20 ms at a time, so that stop_ is noticed soon even when no client
            // connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto request = read_request(fd);
            if (!request) {
                ::close(fd);
                continue;
            }
            {
                // Recorded before the answer goes out, so a client that has its response will find
                // its request in requests(). The lock is released before the responder runs, which
                // may take its time.
                std::lock_guard lock(mutex_);
                requests_.push_back(*request);
            }
            const Reply reply = responder_(*request);
            std::size_t sent = 0;
            // send may take only part of the bytes, so the loop goes on from where it stopped.
            // MSG_NOSIGNAL turns a client that has gone away into an error here and not a signal
            // that ends the process.
            while (sent < reply.bytes.size()) {
                const ssize_t n = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (reply.hold_open) {
                // The socket is parked and the loop moves on, so an unanswered client does not
                // keep the next one from being served.
                held_.push_back(fd);
            } else {
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            }
        }
    }

    // Reads one request head and its Content-Length body; none when the
    // client goes away first or sends nothing for two seconds.
    static std::optional<ReceivedRequest> read_request(int fd) {
        std::string data;
        std::size_t head_end = std::string::npos;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            // A true result means at least one byte was added, so data.front() on the next line
            // has something to look at.
            if (!read_more(fd, data)) return std::nullopt;
            if (data.front() < 'A' || data.front() > 'Z') return std::nullopt;  // not HTTP (a TLS hello): hang up
        }
        ReceivedRequest request;
        std::size_t content_length = 0;
        std::size_t line_start = 0;
        bool first = true;
        // head_end is where the blank line's first line break starts, so the last header line ends
        // exactly there and the loop stops after it.
        while (line_start < head_end) {
            const std::size_t line_end = data.find("\r\n", line_start);
            const std::string line = data.substr(line_start, line_end - line_start);
            line_start = line_end + 2;
            if (first) {
                first = false;
                const auto space1 = line.find(' ');
                const auto space2 = line.find(' ', space1 + 1);
                request.method = line.substr(0, space1);
                // For "GET /ok HTTP/1.1" the spaces are at 3 and 7, so the target starts at 4 and
                // is 7 - 3 - 1 = 3 characters long.
                request.target = line.substr(space1 + 1, space2 - space1 - 1);
                continue;
            }
            const auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            if (ReceivedRequest::same_name(name, "Content-Length")) content_length = std::stoul(value);
            request.headers.emplace_back(std::move(name), std::move(value));
        }
        // Part or all of the body may have arrived together with the head, so only what is still
        // lacking is read. The 4 is the length of the blank line's "\r\n\r\n".
        while (data.size() < head_end + 4 + content_length) {
            if (!read_more(fd, data)) return std::nullopt;
        }
        request.body = data.substr(head_end + 4, content_length);
        return request;
    }

    static bool read_more(int fd, std::string& data) {
        pollfd p{fd, POLLIN, 0};
        // The two seconds apply to each wait and not to the request as a whole. A time-out, a
        // closed connection and an error all return false.
        if (::poll(&p, 1, 2000) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        data.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    Responder responder_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> held_;  // touched by the server thread only, until it is joined
    // Mutable so that requests() can lock it while being const.
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
};

}  // namespace tiberlin::outputs::http::test
