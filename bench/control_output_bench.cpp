// The control outputs: an HTTP test request to a loopback server (the median
// of 200 single requests, the number to set beside `curl -w '%{time_total}'`
// against the same server), and `configure_osc` switching the feed on until
// its first bundle arrives at a loopback receiver.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/engine/outputs/adapters/control_outputs.hpp"
#include "cue/types/control_protocol.hpp"
#include "engine_show.hpp"
#include "outputs/http/http_client.hpp"
#include "outputs/osc/sender.hpp"

namespace tiberlin::core::bench {
namespace {

// Binds a TCP or UDP socket, as type says, to 127.0.0.1. The zeroed address leaves the port at 0,
// so the system picks a free one and getsockname reads it back into port in host byte order. The
// caller owns the returned descriptor; on failure the result is -1 and port is left as it was.
int loopback_socket(int type, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Answers every request with an empty 200 and closes the connection.
class EmptyOkServer {
public:
    // The thread starts only once the socket listens, so a joinable thread is what ok() takes as
    // proof of a working server.
    EmptyOkServer() {
        fd_ = loopback_socket(SOCK_STREAM, port_);
        if (fd_ < 0 || ::listen(fd_, 16) != 0) return;
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The wait ends after 20 ms at the latest, so that an idle loop looks at stop_
                // again and the destructor's join can return.
                if (::poll(&p, 1, 20) <= 0) continue;
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                std::string head;
                char buffer[1024];
                // The head may come in several pieces, and the blank line that ends it may be
                // split between two of them, so the search runs over all that was read so far.
                while (head.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    head.append(buffer, static_cast<std::size_t>(n));
                }
                static constexpr std::string_view kReply =
                    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(client, kReply.data(), kReply.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~EmptyOkServer() {
        stop_ = true;
        // Joined before the close, because the thread still polls and accepts on fd_ until it
        // ends.
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/go"; }
    bool ok() const { return thread_.joinable(); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_HttpTestRequest(benchmark::State& state) {
    EmptyOkServer server;
    if (!server.ok()) {
        state.SkipWithError("no loopback server");
        return;
    }
    const std::string url = server.url();
    for (auto _ : state) {
        auto response = outputs::http::send_http_request(url, cue::HttpMethod::get, {}, "", 3000);
        if (!response || !response->success) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(response);
    }
}
// One iteration per repetition makes each of the 200 samples a single request, so the reported
// median is over requests and not over averages. Real time counts the waiting on the socket, which
// CPU time would miss.
BENCHMARK(BM_HttpTestRequest)->Iterations(1)->Repetitions(200)->ReportAggregatesOnly(true)->UseRealTime();

void BM_OscConfigureToFirstBundle(benchmark::State& state) {
    auto engine = make_bench_engine();
    engine->environment().output_senders = std::make_shared<DefaultOutputSenders>();
    engine->initialize_outputs();
    std::uint16_t port = 0;
    const int receiver = loopback_socket(SOCK_DGRAM, port);
    if (receiver < 0) {
        state.SkipWithError("no loopback receiver");
        return;
    }
    OutputConfigureRequest on;
    on.enabled = true;
    on.port = port;
    OutputConfigureRequest off;
    off.enabled = false;
    // Larger than the biggest UDP payload over IPv4, 65,507 bytes, so no datagram is cut off.
    char datagram[65536];
    for (auto _ : state) {
        if (!engine->configure_osc(on)) state.SkipWithError("configure failed");
        pollfd p{receiver, POLLIN, 0};
        // Gives up after five seconds without a datagram, so a silent feed ends the run with an
        // error instead of blocking in recv.
        if (::poll(&p, 1, 5000) <= 0 || ::recv(receiver, datagram, sizeof datagram, 0) <= 0) {
            state.SkipWithError("no bundle");
            break;
        }
        // Switching the feed off again is kept out of the measured time.
        state.PauseTiming();
        (void)engine->configure_osc(off);
        state.ResumeTiming();
    }
    ::close(receiver);
}
BENCHMARK(BM_OscConfigureToFirstBundle)->UseRealTime();

}  // namespace
}  // namespace tiberlin::core::bench
