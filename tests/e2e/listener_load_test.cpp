// The engine's TCP listeners under load, with real sockets on 127.0.0.1: the
// WebSocket feed waits out a process that has run out of descriptors (its
// limit is lowered from outside while it runs), caps its clients and lets
// silent handshakes give way to real clients; the webhook listener with
// every slot held by idle connections still serves a real request.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/peers.hpp"
#include "e2e/replies.hpp"
#include "e2e/show_feed.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUpgrade =
    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

// A WebSocket client: connects and, when asked, completes the handshake.
struct FeedClient {
    TcpPeer peer;
    explicit FeedClient(std::uint16_t port) : peer(port) {}
    // Whether the server answered the opening handshake with 101.
    bool handshake(std::uint16_t port) {
        if (!peer.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + kUpgrade)) return false;
        const auto head = peer.read_until("\r\n\r\n");
        return head && head->starts_with("HTTP/1.1 101");
    }
};

// A client that completed its handshake, asking again while the server
// still counts places that are being freed; none if it never gets one.
std::unique_ptr<FeedClient> feed_client(std::uint16_t port) {
    for (int attempt = 0; attempt < 250; ++attempt) {
        auto client = std::make_unique<FeedClient>(port);
        if (client->handshake(port)) return client;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

std::uint64_t feed_clients(EngineProcess& engine, std::uint64_t id) {
    const json::Value count = result_of(engine.request(id, "websocket.connected_clients"));
    return count.find("count") && count.find("count")->as_u64() ? *count.find("count")->as_u64() : 999;
}

// Asks until the feed counts `want` clients; the last count seen.
std::uint64_t await_feed_clients(EngineProcess& engine, std::uint64_t want, std::uint64_t& id) {
    std::uint64_t seen = 0;
    for (int attempt = 0; attempt < 500; ++attempt) {
        seen = feed_clients(engine, id++);
        if (seen == want) break;
        std::this_thread::sleep_for(20ms);
    }
    return seen;
}

// The descriptor limit of the engine process, changed from outside.
rlimit open_file_limit(pid_t pid) {
    rlimit limit{};
    ::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit);
    return limit;
}

// A soft limit that leaves the process exactly `spare` free descriptors.
rlim_t limit_leaving(pid_t pid, std::size_t spare) {
    std::set<long> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        open.insert(std::stol(entry.path().filename().string()));
    }
    long limit = 0;
    for (std::size_t free = 0;; ++limit) {
        if (!open.contains(limit)) {
            if (free == spare) break;
            ++free;
        }
    }
    return static_cast<rlim_t>(limit);
}

TEST(ListenerLoad, TheFeedWaitsOutRunningOutOfDescriptorsAndKeepsItsClients) {
    EngineProcess engine;
    const std::uint16_t port = feed_port(engine);
    ASSERT_NE(port, 0);
    FeedClient first(port);
    ASSERT_TRUE(first.handshake(port));
    std::uint64_t id = 1000;
    ASSERT_EQ(await_feed_clients(engine, 1, id), 1u);

    // Three descriptors left: three connections are taken, the next accept
    // finds none.
    const rlimit original = open_file_limit(engine.pid());
    rlimit lowered = original;
    lowered.rlim_cur = limit_leaving(engine.pid(), 3);
    ASSERT_EQ(::prlimit(engine.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
    std::vector<std::unique_ptr<TcpPeer>> flood;
    for (int i = 0; i < 8; ++i) flood.push_back(std::make_unique<TcpPeer>(port));
    ASSERT_TRUE(engine.wait_for_log("WebSocket accept paused: ")) << engine.stderr_text();

    const json::Value during = result_of(engine.request(id++, "websocket.get_status"));
    EXPECT_EQ(*during.find("enabled"), json::Value(true)) << json::dump(during);
    EXPECT_EQ(feed_clients(engine, id++), 1u);

    // Descriptors come back: the waiting connections are taken and a new
    // client is served beside the first.
    ASSERT_EQ(::prlimit(engine.pid(), RLIMIT_NOFILE, &original, nullptr), 0);
    flood.clear();
    const auto second = feed_client(port);
    EXPECT_TRUE(second != nullptr);
    EXPECT_EQ(await_feed_clients(engine, 2, id), 2u);
    EXPECT_FALSE(first.peer.closed(0ms));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(ListenerLoad, SilentConnectionsGiveWayToARealClientAndClientsBeyondTheCapAreRefused) {
    EngineProcess engine;
    const std::uint16_t port = feed_port(engine);
    ASSERT_NE(port, 0);
    std::uint64_t id = 1000;

    // Sixteen connections that never finish their handshake fill the
    // handshakes' places: a real client still joins, in the place of the
    // oldest of them.
    {
        std::vector<std::unique_ptr<TcpPeer>> silent;
        for (int i = 0; i < 16; ++i) silent.push_back(std::make_unique<TcpPeer>(port));
        ASSERT_EQ(await_feed_clients(engine, 0, id), 0u);
        FeedClient served(port);
        EXPECT_TRUE(served.handshake(port));
        EXPECT_EQ(await_feed_clients(engine, 1, id), 1u);
        EXPECT_TRUE(silent.front()->closed(10s));
        EXPECT_FALSE(silent.back()->closed(0ms));
    }
    std::vector<std::unique_ptr<FeedClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(feed_client(port));
        ASSERT_TRUE(clients.back() != nullptr) << i;
    }
    EXPECT_EQ(await_feed_clients(engine, 64, id), 64u);
    FeedClient beyond(port);
    EXPECT_FALSE(beyond.handshake(port));
    EXPECT_EQ(feed_clients(engine, id++), 64u);

    clients.pop_back();
    EXPECT_TRUE(feed_client(port) != nullptr);
    const json::Value status = result_of(engine.request(id++, "websocket.get_status"));
    EXPECT_EQ(*status.find("enabled"), json::Value(true));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(ListenerLoad, TheWebhookServesRequestsWhileIdleConnectionsHoldEverySlot) {
    EngineProcess engine;
    StdoutLines out(engine);
    const std::uint16_t http_port = free_loopback_port(SOCK_STREAM);
    ASSERT_EQ(out.request(1, "trigger_inputs.set_config",
                          R"({"osc":{"enabled":false,"port":9000},"midi":{"enabled":false},)"
                          R"("http":{"enabled":true,"bind_address":"127.0.0.1","port":)" +
                              std::to_string(http_port) + "}}"),
              reply(1, "null"));

    // 32 connections that send nothing, then real requests, each on a
    // connection of its own as a slow client would make them.
    std::vector<std::unique_ptr<TcpPeer>> idle;
    for (int i = 0; i < 32; ++i) {
        idle.push_back(std::make_unique<TcpPeer>(http_port));
        ASSERT_TRUE(idle.back()->connected());
    }
    for (int i = 0; i < 5; ++i) {
        TcpPeer peer(http_port);
        ASSERT_TRUE(peer.send(http_request("POST", "/show/go" + std::to_string(i), "go")));
        const auto head = peer.read_until("\r\n\r\n");
        ASSERT_TRUE(head.has_value()) << "request " << i << " was not answered";
        EXPECT_TRUE(head->starts_with("HTTP/1.1 200")) << *head;
        EXPECT_TRUE(out.wait_for_text(R"("display_name":"/show/go)" + std::to_string(i) + R"(")"));
    }
    // The ones idle the longest gave way, in the order they came.
    EXPECT_TRUE(idle.front()->closed(1s));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
