// The WebSocket show feed against real clients on loopback: Beast's client,
// a hand-rolled one that sees the raw frames (and misbehaves on purpose), and
// Debian's python3-websockets as an implementation no one here wrote.

#include "outputs/websocket/websocket_sender.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "showfeed/snapshot.hpp"

namespace tiberlin::outputs::websocket {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Waits (a hang guard, not a timing check) until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds guard = 10s) {
    // The condition is tried before the clock is looked at, so one that already holds returns at
    // once. It is called about every 2 ms until it is first true and not again after that; callers
    // use this to publish, or to reap a process, inside it.
    const auto end = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The search runs from the right because the port follows the last colon, so a host that contains
// colons would not confuse it.
std::uint16_t port_of(const WebSocketStatus& status) {
    const auto colon = status.target.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(status.target.substr(colon + 1)));
}

// The number of cues and the length of the titles set the size of the JSON: 300 cues with titles
// of 300 characters are 90,000 bytes of titles alone. A fixed time makes the text repeatable.
showfeed::ShowFeedSnapshot snapshot_at(std::uint64_t ms, std::size_t cues = 1, std::size_t title_size = 8) {
    showfeed::ShowFeedSnapshot s;
    s.timestamp_ms = ms;
    for (std::size_t i = 0; i < cues; ++i) {
        showfeed::ShowFeedCue c;
        c.id = cue::CueId("cue-" + std::to_string(i));
        c.title = std::string(title_size, 't');
        s.current_cues.push_back(std::move(c));
    }
    return s;
}

// Beast's client; every operation gives up after 5 s.
class BeastClient {
public:
    bool connect(std::uint16_t port, const std::string& path) {
        bool ok = false;
        auto& lowest = beast::get_lowest_layer(ws_);
        // One deadline covers both steps, the TCP connect and the WebSocket handshake.
        lowest.expires_after(5s);
        // The handshake starts inside the connect handler, so it runs once the socket is
        // connected. If either step fails, ok stays false. Capturing locals by reference works
        // because run() below returns after both handlers are done.
        lowest.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code e) {
            if (e) return;
            ws_.async_handshake("127.0.0.1:" + std::to_string(port), path, [&](beast::error_code h) { ok = !h; });
        });
        io_.run();
        // Lifts the handshake's deadline, so that time spent between reads does not count against
        // it; read_text sets its own for each read.
        lowest.expires_never();
        return ok;
    }
    // The next message, if one came and was text.
    std::optional<std::string> read_text() {
        beast::flat_buffer buffer;
        beast::error_code error;
        beast::get_lowest_layer(ws_).expires_after(5s);
        ws_.async_read(buffer, [&](beast::error_code e, std::size_t) { error = e; });
        // The previous run() ended for lack of work and left the context stopped. Without
        // restart() the next run() would return at once and the read would not take place.
        io_.restart();
        io_.run();
        // Kept for the failure messages of the tests. A binary message also returns none, but with
        // no error here.
        last_error_ = error;
        if (error || !ws_.got_text()) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }
    beast::error_code last_error() const { return last_error_; }

private:
    // The context is declared before the stream: the stream is built on it and has to be destroyed
    // first.
    net::io_context io_;
    beast::websocket::stream<beast::tcp_stream> ws_{io_};
    beast::error_code last_error_;
};

// A client on a plain socket, to see the bytes on the wire and to misbehave.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect(), since the receive window's scaling is agreed while the connection
        // is opened. A small buffer makes the server's writes back up sooner; 0 leaves the
        // system's default.
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() {
        // The descriptor belongs to this object alone, which is why copying is deleted: a copy
        // would close it a second time.
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // Without MSG_NOSIGNAL, writing to a connection the server has already ended would raise
    // SIGPIPE and stop the whole test program.
    void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Each extra header has to bring its own line ending, because the return adds just the blank
    // line that ends the request. Leaving out the key makes a request that is complete HTTP but no
    // valid WebSocket handshake.
    static std::string request(bool with_key = true, std::string_view extra_headers = {}) {
        std::string r =
            "GET /feed HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\n";
        if (with_key) r += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        return r + std::string(extra_headers) + "\r\n";
    }
    // The opening handshake; the server's reply header.
    std::optional<std::string> handshake(std::string_view extra_headers = {}) {
        send(request(true, extra_headers));
        std::string reply;
        while (reply.find("\r\n\r\n") == std::string::npos) {
            // Read byte by byte to stop right after the blank line. A larger read could swallow
            // the start of a frame that follows the header, and read_frame would then begin in the
            // middle of it.
            auto byte = read_exact(1);
            if (!byte) return std::nullopt;
            reply += *byte;
        }
        return reply;
    }
    // Exactly n bytes, or none at the end of the stream or after `guard`.
    std::optional<std::string> read_exact(std::size_t n, std::chrono::milliseconds guard = 5s) {
        std::string out;
        // TCP may deliver the bytes in pieces, so this collects until n are there. The guard
        // applies to each wait for more data and not to the whole read. If the stream ends early,
        // the part already read is dropped.
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(guard.count())) <= 0) return std::nullopt;
            char chunk[65536];
            // Asks for no more than is still missing, so the bytes of the next frame stay in the
            // socket.
            const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, n - out.size()), 0);
            if (got <= 0) return std::nullopt;
            out.append(chunk, static_cast<std::size_t>(got));
        }
        return out;
    }
    // Whether the server ended the stream (closed or reset) before sending anything.
    bool closed_without_a_byte() {
        pollfd p{fd_, POLLIN, 0};
        // Running out of time means the connection is still open, hence false. Once readable,
        // recv() gives 0 for an orderly end and -1 for a reset, and both count as closed; a byte
        // of data does not.
        if (::poll(&p, 1, 5000) <= 0) return false;
        char c;
        return ::recv(fd_, &c, 1, 0) <= 0;
    }
    struct Frame {
        unsigned char first = 0;  // FIN, RSV and opcode
        bool masked = false;
        std::string payload;
    };
    std::optional<Frame> read_frame() {
        // The first two bytes are there in every frame. The second holds the mask bit on top and
        // seven bits of length, where 126 and 127 announce a longer length in the next 2 or 8
        // bytes.
        auto head = read_exact(2);
        if (!head) return std::nullopt;
        Frame f;
        f.first = static_cast<unsigned char>((*head)[0]);
        f.masked = (static_cast<unsigned char>((*head)[1]) & 0x80) != 0;
        std::uint64_t length = static_cast<unsigned char>((*head)[1]) & 0x7f;
        if (length >= 126) {
            auto ext = read_exact(length == 126 ? 2 : 8);
            if (!ext) return std::nullopt;
            length = 0;
            // The extended length has its highest byte first: 0x01 0x2C gives 1 * 256 + 44 = 300.
            // The cast matters, since a plain char of 0x80 or more may be negative and would fill
            // the upper bits with ones.
            for (const char c : *ext) length = (length << 8) | static_cast<unsigned char>(c);
        }
        // A frame without payload, such as an empty close, is complete after its header.
        if (length > 0) {
            auto payload = read_exact(static_cast<std::size_t>(length));
            if (!payload) return std::nullopt;
            f.payload = std::move(*payload);
        }
        return f;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A masked client frame (clients must mask).
std::string client_frame(unsigned char first, std::string_view payload) {
    // The first byte is passed whole: 0x81 is a final text frame, 0x01 a text frame to be
    // continued, 0x80 the final continuation, 0x88 a close and 0x89 a ping.
    std::string f;
    f += static_cast<char>(first);
    // The shortest length form, as the protocol requires.
    if (payload.size() < 126) {
        // 0x80 is the mask bit, so a payload of 5 bytes gives 0x85.
        f += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() <= 0xffff) {
        f += static_cast<char>(0x80 | 126);
        // Highest byte first: 1000 is written as 0x03 0xE8.
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xff);
    } else {
        f += static_cast<char>(0x80 | 127);
        // Eight bytes from the highest down: 65537 gives five zero bytes, then 1, 0 and 1.
        for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((payload.size() >> shift) & 0xff);
    }
    const char mask[4] = {1, 2, 3, 4};
    f.append(mask, 4);
    // Each byte is XORed with the key byte at its position modulo 4, and the server undoes it with
    // the same step. 'h' (0x68) at position 0 becomes 0x69. A constant key is enough for a test.
    for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return f;
}

class WebSocketFeed : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // sender is held by pointer so that a test can end the server before the fixture goes.
    std::unique_ptr<WebSocketSender> sender = std::make_unique<WebSocketSender>(WebSocketConfig{"127.0.0.1", 0, true});

    std::uint16_t listening_port() {
        // The socket is bound on the server's own thread, so the constructor returns earlier. Once
        // enabled is true, the target holds the port actually bound and not the configured 0.
        EXPECT_TRUE(eventually([&] { return sender->status().enabled; }));
        return port_of(sender->status());
    }
    void wait_for_clients(std::uint64_t n) {
        // A client may see its handshake finished before the server counts it. Tests wait here
        // before they publish, or the new client could miss the snapshot.
        EXPECT_TRUE(eventually([&] { return sender->status().connected_clients == n; }))
            << sender->status().connected_clients;
    }
    // Publishes and waits until the server has broadcast it.
    void publish(const showfeed::ShowFeedSnapshot& s) {
        // on_snapshot just queues; the server thread sends later. The count is read beforehand so
        // that the rise cannot be missed. Waiting for it also keeps successive calls from filling
        // the queue.
        const auto before = sender->status().packets_sent;
        sender->on_snapshot(s);
        EXPECT_TRUE(eventually([&] { return sender->status().packets_sent > before; }));
    }
};

TEST_F(WebSocketFeed, EachSnapshotIsOneTextFrameOfItsJsonOnAnyPath) {
    const auto port = listening_port();
    EXPECT_NE(port, 0);
    EXPECT_EQ(sender->status().target, "127.0.0.1:" + std::to_string(port));

    BeastClient client;
    ASSERT_TRUE(client.connect(port, "/any/path?x=1"));
    wait_for_clients(1);

    auto first = snapshot_at(1'700'000'000'000, 2);
    first.armed_cue_id = "cue-1";
    publish(first);
    const auto text = client.read_text();
    ASSERT_TRUE(text.has_value()) << client.last_error().message();
    EXPECT_EQ(*text, showfeed::to_json_text(first));
    const char* keys[] = {"\"timestamp_ms\"",   "\"schema_version\":\"1.0.0\"", "\"show_mode_locked\"",
                          "\"armed_cue_id\"",   "\"current_cues\"",             "\"next_cue\"",
                          "\"running_cue_ids\"", "\"paused_cue_ids\"",          "\"fading_cue_ids\""};
    // Each search starts where the last key was found, so the loop checks the order of the fields
    // as well as their presence.
    std::size_t at = 0;
    for (const char* key : keys) {
        const auto found = text->find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }

    const auto second = snapshot_at(1'700'000'000'100);
    publish(second);
    EXPECT_EQ(client.read_text(), showfeed::to_json_text(second));
    const auto status = sender->status();
    EXPECT_EQ(status.packets_sent, 2u);
    // The bytes counted are those of the JSON texts, without the frame headers.
    EXPECT_EQ(status.bytes_sent, showfeed::to_json_text(first).size() + showfeed::to_json_text(second).size());
    EXPECT_TRUE(status.last_send_ms.has_value());
    EXPECT_EQ(status.last_error, std::nullopt);

    // Frames on the wire: unmasked, one final text frame each.
    RawClient raw(port);
    ASSERT_TRUE(raw.handshake().has_value());
    wait_for_clients(2);
    publish(second);
    const auto frame = raw.read_frame();
    ASSERT_TRUE(frame.has_value());
    // 0x81 is the final bit with the text opcode and no reserved bits: the message is neither
    // split nor compressed.
    EXPECT_EQ(frame->first, 0x81);
    EXPECT_FALSE(frame->masked);
    EXPECT_EQ(frame->payload, showfeed::to_json_text(second));
}

TEST_F(WebSocketFeed, BroadcastsCountWithoutClientsAndAFullQueueDropsTheNewest) {
    (void)listening_port();
    const auto s = snapshot_at(5);
    publish(s);
    publish(s);
    // No client is connected, so the counters follow the broadcasts and not the deliveries: two
    // snapshots count as 2 packets and twice the JSON size.
    EXPECT_EQ(sender->status().packets_sent, 2u);
    EXPECT_EQ(sender->status().bytes_sent, 2 * showfeed::to_json_text(s).size());

    // Three snapshots between two passes of the server: the third finds the
    // queue full. The server may take one between two offers, so try again.
    bool seen_full = false;
    for (int attempt = 0; attempt < 100 && !seen_full; ++attempt) {
        sender->on_snapshot(s);
        sender->on_snapshot(s);
        sender->on_snapshot(s);
        // Read straight after the third offer, before the server has had much time to go on and
        // clear the error.
        seen_full = sender->status().last_error == "channel full (slow clients)";
        // Each attempt has to start with the error gone, or the text left from an earlier one
        // would be taken for its own.
        ASSERT_TRUE(eventually([&] { return sender->status().last_error == std::nullopt; }));
    }
    EXPECT_TRUE(seen_full);
}

TEST_F(WebSocketFeed, APortInUseEndsTheThreadAndLaterSnapshotsFindNoReader) {
    const auto port = listening_port();
    // The fixture's server still holds this port, so binding it again has to fail. That happens on
    // the second sender's thread, and the constructor itself returns normally.
    WebSocketSender second(WebSocketConfig{"127.0.0.1", port, true});
    ASSERT_TRUE(eventually([&] { return second.status().last_error.has_value(); }));
    const auto status = second.status();
    EXPECT_FALSE(status.enabled);
    EXPECT_TRUE(status.last_error->starts_with("bind 127.0.0.1:" + std::to_string(port) + ": "))
        << *status.last_error;
    ASSERT_TRUE(eventually([&] {
        // The offer is repeated because last_error changes when a snapshot is offered, and the
        // first ones may still come before the ended thread has let go of its end of the queue.
        second.on_snapshot(snapshot_at(1));
        return second.status().last_error == "channel disconnected";
    }));
}

TEST_F(WebSocketFeed, ABlankHostIsRefusedAndTheServerRunsOn) {
    const auto port = listening_port();
    RawClient raw(port);
    ASSERT_TRUE(raw.handshake().has_value());
    wait_for_clients(1);
    const auto before = sender->status();
    EXPECT_EQ(sender->reconfigure(WebSocketConfig{"   ", port, true}).error(), "Host cannot be empty");
    // The settings keep the configured port 0, while the status shows the port that was bound. An
    // unchanged target means the server was not started anew, which would probably have picked
    // another port.
    EXPECT_EQ(sender->settings(), (WebSocketConfig{"127.0.0.1", 0, true}));
    EXPECT_EQ(sender->status().target, before.target);
    publish(snapshot_at(2));
    // The client connected before the refusal still gets its frame, so its connection was left
    // alone.
    const auto frame = raw.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->first, 0x81);
}

TEST_F(WebSocketFeed, TheSameSettingsRestartTheServerAndClientsGetACloseFrame) {
    const auto port = listening_port();
    // With the port fixed to the one already in use, the server has to stop listening before it
    // can bind again. The expected target is known in advance, and the returned status has it
    // before the new thread reports enabled.
    const WebSocketConfig fixed{"127.0.0.1", port, true};
    auto restarted = sender->reconfigure(fixed);
    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ(restarted->target, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(eventually([&] { return sender->status().enabled; }));

    RawClient raw(port);
    ASSERT_TRUE(raw.handshake().has_value());
    wait_for_clients(1);
    ASSERT_TRUE(sender->reconfigure(fixed).has_value());
    // A final close frame with an empty payload. The length is passed explicitly because the
    // second byte is zero and would otherwise end the string.
    EXPECT_EQ(raw.read_exact(2), std::string("\x88\x00", 2));
    EXPECT_TRUE(raw.closed_without_a_byte());

    // Disabled: stopped, and the snapshots are not even queued.
    const auto off = sender->reconfigure(WebSocketConfig{"127.0.0.1", port, false});
    ASSERT_TRUE(off.has_value());
    EXPECT_FALSE(off->enabled);
    EXPECT_EQ(off->connected_clients, 0u);
    const auto sent = sender->status().packets_sent;
    // Nothing runs to take the snapshot. Had it been queued, the missing reader would show as an
    // error; instead both the error and the count stay as they were.
    sender->on_snapshot(snapshot_at(3));
    EXPECT_EQ(sender->status().last_error, std::nullopt);
    EXPECT_EQ(sender->status().packets_sent, sent);
    EXPECT_EQ(sender->status_value(), json::to_value(sender->status()));
}

TEST_F(WebSocketFeed, AClientThatNeverReadsIsDroppedAndTheOthersGoOn) {
    const auto port = listening_port();
    // Room for the frames sent until the stalled client is dropped, so that
    // a reader a loaded machine leaves unscheduled for longer than a write's
    // 50 ms is not taken for a client that never reads.
    RawClient reader(port, 4 << 20);
    ASSERT_TRUE(reader.handshake().has_value());
    // After the handshake this client does not read again. Its small buffer fills quickly, then
    // the server's send buffer does, and the next write cannot finish in time.
    RawClient stalled(port, 4096);
    ASSERT_TRUE(stalled.handshake().has_value());
    wait_for_clients(2);

    // Atomic because the reading thread counts while the test thread looks.
    std::atomic<int> frames{0};
    std::thread reading([&] {
        // Ends at a close frame, at the end of the stream, or when no frame comes for 5 s.
        while (auto f = reader.read_frame()) {
            if (f->first == 0x88) break;
            ++frames;
        }
    });
    const auto big = snapshot_at(7, 300, 300);  // about 200 KB of JSON
    // Stops as soon as the stalled client is gone. The limit of 100 rounds, about 20 MB, keeps the
    // test finite if that does not happen.
    for (int i = 0; i < 100 && sender->status().connected_clients == 2; ++i) publish(big);
    EXPECT_EQ(sender->status().connected_clients, 1u);
    // Taken before publishing, so the wait below needs at least one more frame to reach the client
    // that reads.
    const int before = frames.load();
    publish(big);
    EXPECT_TRUE(eventually([&] { return frames.load() > before; }));
    sender.reset();  // the close frame ends the reader
    reading.join();
}

TEST_F(WebSocketFeed, BadHandshakesGetNoReplyAndLeaveOtherClientsAlone) {
    const auto port = listening_port();
    RawClient good(port);
    ASSERT_TRUE(good.handshake().has_value());
    wait_for_clients(1);

    RawClient noise(port);
    const char garbage[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 random bytes\r\n\r\n";
    // The array contains zero bytes, so its size is passed instead of letting the first zero end
    // the text; the 1 taken off is the terminator.
    noise.send(std::string_view(garbage, sizeof garbage - 1));
    RawClient half(port);
    // The header is left unfinished and the socket stays open to the end of the test, so the
    // server has a handshake pending while it serves the others.
    half.send("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n");
    RawClient keyless(port);
    keyless.send(RawClient::request(false));

    EXPECT_TRUE(noise.closed_without_a_byte());
    EXPECT_TRUE(keyless.closed_without_a_byte());
    publish(snapshot_at(10));
    const auto frame = good.read_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->first, 0x81);
    // The half-open handshake is not in the count: a client counts once its handshake is complete.
    EXPECT_EQ(sender->status().connected_clients, 1u);
}

// Frames of the next snapshot, with what came before it (control frames).
std::vector<RawClient::Frame> frames_up_to_text(RawClient& client) {
    std::vector<RawClient::Frame> frames;
    // Also stops at a close frame or when reading fails. The last element is therefore not certain
    // to be text, and the caller has to check it, as well as an empty list.
    while (auto frame = client.read_frame()) {
        frames.push_back(*frame);
        if (frame->first == 0x81 || frame->first == 0x88) break;
    }
    return frames;
}

TEST_F(WebSocketFeed, PingsGetPongsClosesAreCompletedAndMessagesAreIgnored) {
    const auto port = listening_port();
    RawClient talker(port);
    ASSERT_TRUE(talker.handshake().has_value());
    RawClient leaver(port);
    ASSERT_TRUE(leaver.handshake().has_value());
    RawClient flooder(port);
    ASSERT_TRUE(flooder.handshake().has_value());
    wait_for_clients(3);

    // A ping is answered with its payload; messages, fragmented or not, go
    // unanswered and the feed goes on.
    talker.send(client_frame(0x89, "are you there"));
    talker.send(client_frame(0x81, "hello"));
    // One text message in two frames: 0x01 opens it without the final bit and 0x80 ends it.
    talker.send(client_frame(0x01, "frag") + client_frame(0x80, "ment"));
    talker.send(client_frame(0x82, std::string(1000, 'b')));
    // The second ping comes after all the messages, so its pong shows that the server has read
    // past them.
    talker.send(client_frame(0x89, "again"));
    std::vector<std::string> pongs;
    while (pongs.size() < 2) {
        const auto frame = talker.read_frame();
        ASSERT_TRUE(frame.has_value());
        // A text or close frame here would be an answer to a message. Checking each frame also
        // ends the loop at the first unexpected one.
        ASSERT_EQ(frame->first, 0x8A) << "only pongs come before a snapshot";
        EXPECT_FALSE(frame->masked);
        pongs.push_back(frame->payload);
    }
    EXPECT_EQ(pongs, (std::vector<std::string>{"are you there", "again"}));

    // A close is answered with a close and ends the feed for that client.
    leaver.send(client_frame(0x88, std::string("\x03\xe8", 2)));
    const auto answer = leaver.read_frame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, 0x88);
    EXPECT_TRUE(leaver.closed_without_a_byte());

    // A message over 64 KiB ends that client's connection and holds nothing.
    flooder.send(client_frame(0x82, std::string(64 * 1024 + 1, 'x')));
    const auto refused = flooder.read_frame();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->first, 0x88);
    EXPECT_EQ(refused->payload.substr(0, 2), std::string("\x03\xf1", 2));  // 1009, message too big

    // The leaver and the flooder are gone, and the talker, whose messages were ignored, is the one
    // still counted.
    wait_for_clients(1);
    const auto s = snapshot_at(11);
    publish(s);
    const auto frames = frames_up_to_text(talker);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().first, 0x81);
    EXPECT_EQ(frames.back().payload, showfeed::to_json_text(s));
}

// A browser lets any page open a WebSocket anywhere; the page's site in
// Origin tells a page of another site from the show computer's own.
TEST_F(WebSocketFeed, AHandshakeFromAPageOfAnotherSiteIsRefused) {
    const auto port = listening_port();
    RawClient foreign(port);
    const auto refused = foreign.handshake("Origin: http://evil.example\r\n");
    // A refusal is still a full HTTP header, so handshake() returns it. The connection then ends
    // without another byte, so the reply has no body.
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->starts_with("HTTP/1.1 403")) << *refused;
    EXPECT_TRUE(foreign.closed_without_a_byte());

    // Held by pointer because RawClient can be neither copied nor moved. The list keeps the
    // connections open until they are counted.
    std::vector<std::unique_ptr<RawClient>> own;
    // The port in Origin differs from the server's or is absent, so the host alone decides. The
    // empty entry is a client that sends no Origin, as programs other than browsers commonly do.
    for (const char* origin : {"Origin: http://127.0.0.1:8000\r\n", "Origin: http://localhost\r\n", ""}) {
        own.push_back(std::make_unique<RawClient>(port));
        const auto reply = own.back()->handshake(origin);
        ASSERT_TRUE(reply.has_value()) << origin;
        EXPECT_TRUE(reply->starts_with("HTTP/1.1 101")) << *reply;
    }
    wait_for_clients(3);
}

TEST_F(WebSocketFeed, AnIndependentClientReadsTheFeed) {
    if (std::system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-websockets (listed in scripts/install-deps) is not installed";
    }
    const auto port = listening_port();
    const std::string script =
        "import asyncio, sys, websockets\n"
        "async def main():\n"
        "    async with websockets.connect('ws://127.0.0.1:" +
        std::to_string(port) +
        "/py') as ws:\n"
        "        print('connected', flush=True)\n"
        "        print(await asyncio.wait_for(ws.recv(), 10), flush=True)\n"
        "asyncio.run(main())\n";
    int out[2];
    // Both ends are closed when the child executes python. dup2() does not copy that flag, so its
    // standard output stays open and is then the one write end left, which lets the parent see the
    // end of the output.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The server's thread is running, so the child may call just what is allowed after a fork in a
    // threaded program: dup2, execl and _exit. The script text is built beforehand for that
    // reason.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl("/usr/bin/python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Python needs time to start and connect; publishing earlier would leave its recv() without a
    // message.
    wait_for_clients(1);
    const auto s = snapshot_at(42, 3);
    publish(s);
    // Two lines, then the client closes and the server completes its close.
    std::string output;
    char chunk[4096];
    // The JSON is a single line, so two line ends mean that both prints have arrived. The loop
    // also ends after 10 s of silence or when the child closes its output.
    while (std::count(output.begin(), output.end(), '\n') < 2) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    EXPECT_EQ(output, "connected\n" + showfeed::to_json_text(s) + "\n");
    int wstatus = 0;
    // WNOHANG gives 0 while the child runs and its pid once it has ended. A child can be reaped
    // once, and eventually() makes no further call after the first success.
    const bool ended = eventually([&] { return ::waitpid(pid, &wstatus, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
    }
    // Leaving the script's "async with" block includes the closing handshake, so exit code 0 means
    // that the server answered it. 127 would mean that python could not be started.
    EXPECT_TRUE(ended && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the client's close did not complete";
    wait_for_clients(0);
}

}  // namespace
}  // namespace tiberlin::outputs::websocket
