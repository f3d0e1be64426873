// The show-feed outputs: the OSC feed bundle built and encoded for 100 and
// 1,000 current cues (beside liblo encoding the same messages), a 1,000-cue
// snapshot written as the WebSocket JSON text, and one 200 KB text broadcast
// to 50 WebSocket clients on loopback (ms until every client has it).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outputs/osc/feed_bundle.hpp"
#include "outputs/osc/osc_codec.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "showfeed/snapshot.hpp"

#if TIBERLIN_HAVE_LIBLO
#include <lo/lo.h>
#endif

namespace tiberlin::outputs {
namespace {

// Builds the same feed for the same arguments. Times differ from cue to cue but stay consistent:
// cue 5 has 1005 ms elapsed and 2000 ms remaining of 3005 ms. A larger title_size grows the text
// without adding cues.
showfeed::ShowFeedSnapshot feed_of(std::size_t cues, std::size_t title_size = 24) {
    showfeed::ShowFeedSnapshot s;
    s.timestamp_ms = 1'700'000'000'500;
    s.armed_cue_id = "cue-0";
    for (std::size_t i = 0; i < cues; ++i) {
        showfeed::ShowFeedCue c;
        c.id = cue::CueId("cue-" + std::to_string(i));
        c.title = std::string(title_size, 't');
        c.cue_type = i % 2 == 0 ? cue::CueType::audio : cue::CueType::video;
        c.status = showfeed::ShowFeedCueStatus::running;
        c.elapsed_ms = 1000 + i;
        c.remaining_ms = 2000;
        c.duration_ms = 3000 + i;
        c.energy = 0.5f;
        c.audio_bus_id = "main";
        c.semantic_tags = {cue::SemanticTag::intro, cue::SemanticTag::drop};
        s.current_cues.push_back(std::move(c));
        // The id is built again because c has just been moved from. Every cue is listed twice, as
        // a current cue and as a running one.
        s.running_cue_ids.push_back("cue-" + std::to_string(i));
    }
    return s;
}

void BM_OscFeedBundleEncode(benchmark::State& state) {
    const auto snapshot = feed_of(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the label gives the size of one feed and not the sum over
        // the run.
        bytes = 0;
        // One snapshot can yield several bundles, whose sizes are added up. Building the bundles
        // is timed here together with encoding them.
        for (const auto& bundle : osc::feed_bundles(snapshot)) bytes += osc::encode_packet(bundle).value().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(std::to_string(state.range(0)) + " cues, " + std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_OscFeedBundleEncode)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

#if TIBERLIN_HAVE_LIBLO
// liblo building and serialising the same messages (split the same way).
void BM_LibloFeedBundleEncode(benchmark::State& state) {
    const auto snapshot = feed_of(static_cast<std::size_t>(state.range(0)));
    // Made before the loop, so the timed part covers only what liblo does with the finished
    // messages. front() below needs at least one bundle; its time tag is used for all of them.
    const auto bundles = osc::feed_bundles(snapshot);
    const auto tag = bundles.front().time;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const auto& bundle : bundles) {
            lo_bundle b = lo_bundle_new(lo_timetag{tag.seconds, tag.fraction});
            for (const auto& p : bundle.content) {
                // Expects flat bundles: std::get throws if an element holds anything but a
                // message, such as a nested bundle.
                const auto& m = std::get<osc::OscMessage>(p.value);
                lo_message message = lo_message_new();
                for (const auto& a : m.arguments) {
                    // Tries the argument types in turn and ends with bool, where std::get throws
                    // for any other type, so a new argument type needs a branch here. OSC booleans
                    // have separate true and false type tags and carry no data, hence the two
                    // calls.
                    if (const auto* i = std::get_if<std::int32_t>(&a.value)) lo_message_add_int32(message, *i);
                    else if (const auto* f = std::get_if<float>(&a.value)) lo_message_add_float(message, *f);
                    else if (const auto* s = std::get_if<std::string>(&a.value)) lo_message_add_string(message, s->c_str());
                    else if (std::get<bool>(a.value)) lo_message_add_true(message);
                    else lo_message_add_false(message);
                }
                lo_bundle_add_message(b, m.address.c_str(), message);
            }
            std::size_t size = 0;
            // With a null destination liblo allocates the buffer and stores its length in size;
            // the caller has to free it.
            void* data = lo_bundle_serialise(b, nullptr, &size);
            bytes += size;
            std::free(data);
            // The recursive form also frees the messages added above, which is why none is freed
            // on its own.
            lo_bundle_free_recursive(b);
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetLabel(std::to_string(state.range(0)) + " cues, " + std::to_string(bytes) + " bytes (liblo)");
}
BENCHMARK(BM_LibloFeedBundleEncode)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
#endif

void BM_ShowFeedJsonText(benchmark::State& state) {
    // Built once outside the loop, so only the writing of the text is timed.
    const auto snapshot = feed_of(1000);
    std::size_t size = 0;
    for (auto _ : state) {
        const auto text = showfeed::to_json_text(snapshot);
        size = text.size();
        benchmark::DoNotOptimize(size);
    }
    state.SetLabel("1000 cues, " + std::to_string(size) + " bytes");
}
BENCHMARK(BM_ShowFeedJsonText)->Unit(benchmark::kMicrosecond);

// A WebSocket client that counts the frames it reads on a thread of its own.
class CountingClient {
public:
    // Connects, does the WebSocket handshake on the calling thread and only then starts the reader
    // thread, so two threads never read the socket at once.
    CountingClient(std::uint16_t port, std::atomic<std::uint64_t>& frames) : frames_(frames) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect leaves thread_ unstarted; the destructor's joinable() test covers that
        // case.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        // Read one byte at a time up to the blank line. A larger read could swallow the start of
        // the first frame, and run() would then begin in the middle of it.
        std::string reply;
        char c;
        while (reply.find("\r\n\r\n") == std::string::npos && read(&c, 1)) reply += c;
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: shutdown wakes a reader waiting in poll, join waits for it to leave, and
    // only then is the descriptor closed. Closing first could let its number be reused while the
    // thread still reads from it.
    ~CountingClient() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }

private:
    // Fills all n bytes or returns false, looping because recv may deliver fewer than asked. A
    // closed connection, an error or 5 seconds without data ends it; the 5 seconds start again
    // after each piece.
    bool read(char* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t r = ::recv(fd_, out + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    void run() {
        std::vector<char> payload;
        for (;;) {
            unsigned char head[2];
            if (!read(reinterpret_cast<char*>(head), 2)) return;
            // The low seven bits hold the length up to 125; 126 means two more length bytes follow
            // and 127 means eight, high byte first. A payload of 200,000 bytes needs the long
            // form, ending in 03 0D 40: 3 × 256 + 13 = 781, then 781 × 256 + 64 = 200,000. Frames
            // from a server are not masked, so the payload comes straight after.
            std::uint64_t length = head[1] & 0x7f;
            if (length >= 126) {
                unsigned char ext[8];
                const std::size_t n = length == 126 ? 2 : 8;
                if (!read(reinterpret_cast<char*>(ext), n)) return;
                length = 0;
                for (std::size_t i = 0; i < n; ++i) length = (length << 8) | ext[i];
            }
            // The vector keeps its capacity between frames, so it allocates only when a frame is
            // larger than those before.
            payload.resize(length);
            if (length > 0 && !read(payload.data(), length)) return;
            // Opcode 8 is a close frame: the thread ends without counting it. The payload has
            // already been read at this point.
            if ((head[0] & 0x0f) == 0x8) return;
            // Counted only after the whole payload has arrived. The release pairs with the acquire
            // load in the benchmark's wait loop.
            frames_.fetch_add(1, std::memory_order_release);
        }
    }

    int fd_ = -1;
    // Shared by all clients and owned by the benchmark, so it must outlive them.
    std::atomic<std::uint64_t>& frames_;
    std::thread thread_;
};

void BM_WebSocketBroadcast(benchmark::State& state) {
    constexpr std::size_t kClients = 50;
    // Port 0 lets the system choose a free port, which is read back from the sender's status once
    // it is enabled.
    websocket::WebSocketSender sender(websocket::WebSocketConfig{"127.0.0.1", 0, true});
    while (!sender.status().enabled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto target = sender.status().target;
    // Takes what follows the last colon, so a target ending in ":45123" gives 45123 even if a
    // scheme with its own colon stands in front.
    const auto port = static_cast<std::uint16_t>(std::stoi(target.substr(target.rfind(':') + 1)));
    // Declared before the clients so that it is destroyed after them; their threads write to it
    // until they are joined.
    std::atomic<std::uint64_t> frames{0};
    std::vector<std::unique_ptr<CountingClient>> clients;
    for (std::size_t i = 0; i < kClients; ++i) clients.push_back(std::make_unique<CountingClient>(port, frames));
    while (sender.status().connected_clients < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // About 200 KB of JSON.
    auto snapshot = feed_of(330, 200);
    const auto size = showfeed::to_json_text(snapshot).size();
    std::uint64_t expected = 0;
    for (auto _ : state) {
        // Gives every broadcast a different snapshot.
        ++snapshot.timestamp_ms;
        // The frame counter is never reset, so the target grows with it: after the third broadcast
        // the loop waits for 150 frames.
        expected += kClients;
        const auto start = std::chrono::steady_clock::now();
        sender.on_snapshot(snapshot);
        while (frames.load(std::memory_order_acquire) < expected) std::this_thread::yield();
        // Covers the span from handing over the snapshot until the last client has read its frame.
        // Preparing the snapshot is left out.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The count of clients still connected shows in the result whether any dropped out during the
    // run.
    state.SetLabel(std::to_string(kClients) + " clients, " + std::to_string(size) + " bytes, " +
                   std::to_string(sender.status().connected_clients) + " still connected");
}
BENCHMARK(BM_WebSocketBroadcast)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace tiberlin::outputs
