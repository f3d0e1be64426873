// Presses from OSC and webhook peers through the real binary: every press of
// one source fires, however close they come, and only a copy (the same
// message again within a few milliseconds) is suppressed; a request from a
// web page of another site fires nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "e2e/harness.hpp"
#include "e2e/peers.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "support/loopback.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

// An engine with a long cue that OSC "/go" and a webhook POST to "/go" start.
struct Presses : ::testing::Test {
    EngineProcess engine;
    StdoutLines out{engine};
    std::uint16_t osc_port = free_loopback_port(SOCK_DGRAM);
    std::uint16_t http_port = free_loopback_port(SOCK_STREAM);

    void SetUp() override {
        const json::Value created = result_of(out.request(1, "cue.create", R"({"name":"A","cue_type":"wait"})"));
        ASSERT_TRUE(created.find("id") && created.find("id")->as_string());
        const std::string cue_id = *created.find("id")->as_string();
        ASSERT_EQ(out.request(2, "cue.update", R"({"id":")" + cue_id + R"(","duration_ms":600000})"), reply(2, "null"));
        const auto mapping = [&](const std::string& id, const std::string& source) {
            return R"({"mapping":{"id":")" + id + R"(","enabled":true,"source":)" + source +
                   R"(,"target":{"family":"internal_cue","cue_id":")" + cue_id + R"(","action":"go"}}})";
        };
        ASSERT_TRUE(result_of(out.request(3, "control_mappings.create",
                                          mapping("osc_go", R"({"family":"osc","profile_id":"","address":"/go"})")))
                        .is_object());
        ASSERT_TRUE(result_of(out.request(4, "control_mappings.create",
                                          mapping("http_go", R"({"family":"http","profile_id":"","method":"post",)"
                                                             R"("path":"/go"})")))
                        .is_object());
        ASSERT_EQ(out.request(5, "trigger_inputs.set_config",
                              R"({"osc":{"enabled":true,"bind_address":"127.0.0.1","port":)" +
                                  std::to_string(osc_port) +
                                  R"(},"midi":{"enabled":false},"http":{"enabled":true,"bind_address":"127.0.0.1",)"
                                  R"("port":)" +
                                  std::to_string(http_port) + "}}"),
                  reply(5, "null"));
    }

    static bool is_monitor(const std::string& line) {
        return line.find(R"("type":"trigger_monitor")") != std::string::npos;
    }
    // Monitor entries from `from` on that hold every part.
    std::size_t monitors(std::size_t from, std::initializer_list<std::string> parts) {
        std::size_t n = 0;
        const auto& lines = out.lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            bool all = is_monitor(lines[i]);
            for (const auto& part : parts) all = all && lines[i].find(part) != std::string::npos;
            if (all) ++n;
        }
        return n;
    }
    // Reads on until `n` monitor entries holding `part` came (or 10 s passed).
    bool await_monitors(std::size_t from, const std::string& part, std::size_t n) {
        std::size_t seen = 0;
        return out.wait_for(
            [&](const std::string& line) { return is_monitor(line) && line.find(part) != std::string::npos && ++seen >= n; },
            from);
    }
};

const std::string kOscFired = R"("matched_mapping_ids":["osc_go"])";
const std::string kHttpFired = R"("matched_mapping_ids":["http_go"])";
const std::string kAccepted = R"("result":"accepted")";
const std::string kCopy = R"("reason":"Duplicate suppressed")";

TEST_F(Presses, EveryPressOfOneSourceFiresAndOnlyACopyIsSuppressed) {
    const auto go = testing::osc_go();
    // One socket: every datagram comes from the same source port.
    testing::HeldPort desk(SOCK_DGRAM);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(osc_port);
    const auto send_go = [&] {
        ::sendto(desk.fd, go.data(), go.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };

    std::size_t from = out.mark();
    for (int i = 0; i < 5; ++i) {
        send_go();
        std::this_thread::sleep_for(100ms);
    }
    // One kept-alive connection: every request comes from the same peer.
    TcpPeer hook(http_port);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(hook.send(http_request("POST", "/go", "go")));
        const auto head = hook.read_until("\r\n\r\n");
        ASSERT_TRUE(head.has_value());
        EXPECT_TRUE(head->starts_with("HTTP/1.1 200")) << *head;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(await_monitors(from, kHttpFired, 5)) << engine.stderr_text();
    EXPECT_EQ(monitors(from, {kOscFired}), 5u);
    EXPECT_EQ(monitors(from, {kOscFired, kAccepted}), 5u);
    EXPECT_EQ(monitors(from, {kHttpFired, kAccepted}), 5u);
    EXPECT_EQ(monitors(from, {kCopy}), 0u);

    // The same datagram twice at once: one press, one copy.
    from = out.mark();
    send_go();
    send_go();
    ASSERT_TRUE(await_monitors(from, kCopy, 1)) << engine.stderr_text();
    ASSERT_TRUE(await_monitors(from, kOscFired, 1));
    EXPECT_EQ(monitors(from, {kOscFired, kAccepted}), 1u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST_F(Presses, ARequestFromAWebPageOfAnotherSiteFiresNothing) {
    const std::size_t from = out.mark();
    const auto post = [&](const std::string& origin_header) {
        TcpPeer peer(http_port);
        EXPECT_TRUE(peer.send(http_request("POST", "/go", "go", origin_header + "Content-Type: text/plain\r\n")));
        const auto head = peer.read_until("\r\n\r\n");
        return head ? head->substr(0, head->find("\r\n")) : std::string("no answer");
    };
    EXPECT_EQ(post("Origin: http://evil.example\r\n"), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(post("Origin: http://127.0.0.1:8000\r\n"), "HTTP/1.1 200 OK");
    EXPECT_EQ(post(""), "HTTP/1.1 200 OK");
    ASSERT_TRUE(await_monitors(from, kHttpFired, 2)) << engine.stderr_text();
    // The refused request came first: had it reached the engine, its entry
    // would be among these.
    EXPECT_EQ(monitors(from, {kHttpFired}), 2u);
    EXPECT_EQ(monitors(from, {kHttpFired, kAccepted}), 2u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
