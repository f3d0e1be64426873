// The trigger listeners on loopback sockets: one OSC datagram with 1, 8 or
// 32 arguments from `sendto` to its entry in the trigger queue; a burst of
// 10,000 datagrams into our listener and, beside it, into liblo's `oscdump`
// (how many each received, and how long it took); webhook requests per
// second on one kept-alive connection and on a fresh connection each.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inputs/manager.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "util/channel.hpp"

namespace tiberlin::inputs {
namespace {

using namespace std::chrono_literals;
namespace osc = outputs::osc;
using triggers::TriggerInputConfig;
using triggers::TriggerInputQueueEntry;

// A running set of trigger listeners with the receiving end of their queue. The constructor keeps
// the receiver and hands the sender to the manager, whose entries then come out of rx. rx is
// declared before manager and so destroyed after it, which keeps the receiving end alive while the
// manager shuts down. The default capacity, 1 << 15 = 32,768, lets a burst of 10,000 queue up with
// nobody reading.
struct Inputs {
    TriggerQueueReceiver rx;
    std::unique_ptr<TriggerInputManager> manager;
    explicit Inputs(TriggerInputConfig config, std::size_t capacity = 1 << 15) {
        auto [tx, receiver] = util::BoundedChannel<TriggerInputQueueEntry>::make(capacity);
        rx = std::move(receiver);
        manager = std::make_unique<TriggerInputManager>(std::move(config), TriggerInputManager::Options{});
        manager->start(std::move(tx));
    }
};

// Port 0 asks the system for a free port, so callers must read the real one from
// status().osc.bound_port once the manager has started.
TriggerInputConfig osc_config() {
    TriggerInputConfig config;
    config.osc.enabled = true;
    config.osc.bind_address = "127.0.0.1";
    config.osc.port = 0;
    return config;
}

class UdpSender {
public:
    explicit UdpSender(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(port);
    }
    ~UdpSender() { ::close(fd_); }
    // The result of sendto is not checked: a datagram that goes missing shows up on the receiving
    // side, as a timeout or a lower count.
    void send(const std::vector<std::uint8_t>& bytes) const {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }

private:
    int fd_;
    sockaddr_in to_{};
};

// A message whose first argument counts up, so that no two are the same
// input with the same value.
std::vector<std::uint8_t> numbered_message(std::int32_t number, std::size_t arguments) {
    osc::OscMessage message{"/bench/fader", {}};
    message.arguments.push_back(osc::OscType::of_int(number));
    // Starts at 1 because the counter is already the first argument: 8 gives one int and seven
    // floats, 1 gives the counter alone.
    for (std::size_t i = 1; i < arguments; ++i) message.arguments.push_back(osc::OscType::of_float(0.5F));
    return *osc::encode_message(message);
}

// One datagram is in flight at a time, so this measures the delay from send to queue entry, not
// throughput; encoding the message is timed too.
void BM_OscDatagramToQueueEntry(benchmark::State& state) {
    const auto arguments = static_cast<std::size_t>(state.range(0));
    Inputs inputs(osc_config());
    UdpSender sender(*inputs.manager->status().osc.bound_port);
    std::int32_t number = 0;
    for (auto _ : state) {
        sender.send(numbered_message(number++, arguments));
        auto entry = inputs.rx.recv_for(2s);
        if (!entry) {
            state.SkipWithError("no entry within 2 s");
            break;
        }
        benchmark::DoNotOptimize(entry->candidate.payload_summary);
    }
    state.SetLabel(fmt::format("{} arguments", arguments));
}
BENCHMARK(BM_OscDatagramToQueueEntry)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int kBurst = 10000;

void BM_OscBurstOurListener(benchmark::State& state) {
    std::int64_t received = 0;
    for (auto _ : state) {
        Inputs inputs(osc_config());
        UdpSender sender(*inputs.manager->status().osc.bound_port);
        // Reset per iteration, so the counter reports the last burst, not the sum of the three.
        received = 0;
        for (int i = 0; i < kBurst; ++i) sender.send(numbered_message(i, 1));
        while (inputs.rx.recv_for(200ms)) ++received;
    }
    state.counters["received"] = static_cast<double>(received);
    state.SetLabel("10,000 datagrams, the last 200 ms of quiet included");
}
BENCHMARK(BM_OscBurstOurListener)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// liblo's `oscdump` on a port, each printed line one message received.
void BM_OscBurstOscdump(benchmark::State& state) {
    // oscdump is a separate process that takes its port on the command line, so the port is fixed
    // here instead of being read back.
    const std::uint16_t port = 47123;
    std::int64_t received = 0;
    for (auto _ : state) {
        int out[2];
        if (::pipe(out) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            // With -L oscdump flushes line by line although its output is a pipe; otherwise lines
            // could sit in its buffer past the 200 ms wait. If exec fails, _exit ends the child
            // without running the parent's exit handlers.
            const std::string port_text = std::to_string(port);
            ::execlp("oscdump", "oscdump", "-L", port_text.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::this_thread::sleep_for(300ms);  // let it bind
        UdpSender sender(port);
        received = 0;
        for (int i = 0; i < kBurst; ++i) sender.send(numbered_message(i, 1));
        char chunk[65536];
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) break;
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            // End of file comes when the child has exited, for instance because oscdump could not
            // be started. It depends on the parent having closed its own copy of the write end.
            if (n <= 0) break;
            // Counting newlines instead of splitting lines means that a line cut across two reads
            // still counts once.
            for (ssize_t i = 0; i < n; ++i) received += chunk[i] == '\n' ? 1 : 0;
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(out[0]);
    }
    state.counters["received"] = static_cast<double>(received);
    state.SetLabel("10,000 datagrams, start-up and the last 200 ms of quiet included");
}
BENCHMARK(BM_OscBurstOscdump)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The caller owns the returned socket. A refused connection is not reported here but makes the
// following round_trip return false.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

// Sends one request and reads its (bodiless) response head.
bool round_trip(int fd, const std::string& request) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would end
    // the process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    std::string head;
    char chunk[1024];
    // Searches all the bytes so far, since the blank line may be split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        head.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

void BM_WebhookRequests(benchmark::State& state) {
    const bool keep_alive = state.range(0) != 0;
    TriggerInputConfig config;
    config.http.enabled = true;
    config.http.port = 0;
    Inputs inputs(config);
    const std::uint16_t port = *inputs.manager->status().http.bound_port;
    // HTTP/1.1 keeps a connection open unless told otherwise, so the same text serves both modes.
    // Content-Length must stay equal to the 5 bytes of "hello".
    const std::string request = "POST /cue/go HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
    int fd = keep_alive ? connect_to(port) : -1;
    for (auto _ : state) {
        if (!keep_alive) fd = connect_to(port);
        if (!round_trip(fd, request)) {
            state.SkipWithError("request failed");
            break;
        }
        if (!keep_alive) ::close(fd);
        // Takes out queued entries without waiting, so that they do not pile up over many
        // iterations.
        while (inputs.rx.try_recv()) {
        }
    }
    if (keep_alive) ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(keep_alive ? "one kept-alive connection" : "a fresh connection per request");
}
BENCHMARK(BM_WebhookRequests)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tiberlin::inputs
