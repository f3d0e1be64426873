// A mapping with a delay that an OSC message or a webhook request matches is
// refused through the real binary: the monitor says why, and its cue does
// not start.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/peers.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "support/loopback.hpp"

namespace tiberlin::e2e {
namespace {

std::string delayed_mapping(const std::string& id, const std::string& source, const std::string& cue_id) {
    return R"({"mapping":{"id":")" + id + R"(","enabled":true,"delay_ms":3000,"source":)" + source +
           R"(,"target":{"family":"internal_cue","cue_id":")" + cue_id + R"(","action":"go"}}})";
}

TEST(DelayedMappings, AreRefusedOnOscAndWebhookInputsAndTheirCueDoesNotStart) {
    EngineProcess engine;
    StdoutLines out(engine);
    const json::Value created = result_of(out.request(1, "cue.create", R"({"name":"A","cue_type":"wait"})"));
    ASSERT_TRUE(created.find("id") && created.find("id")->as_string());
    const std::string cue_id = *created.find("id")->as_string();
    ASSERT_EQ(out.request(2, "cue.update", R"({"id":")" + cue_id + R"(","duration_ms":60000})"), reply(2, "null"));
    ASSERT_TRUE(result_of(out.request(3, "control_mappings.create",
                                      delayed_mapping("osc_go", R"({"family":"osc","profile_id":"","address":"/go"})",
                                                      cue_id)))
                    .is_object());
    ASSERT_TRUE(
        result_of(out.request(4, "control_mappings.create",
                              delayed_mapping("http_go",
                                              R"({"family":"http","profile_id":"","method":"post","path":"/go"})",
                                              cue_id)))
            .is_object())
        << engine.stderr_text();

    const std::uint16_t osc_port = free_loopback_port(SOCK_DGRAM);
    const std::uint16_t http_port = free_loopback_port(SOCK_STREAM);
    ASSERT_EQ(out.request(5, "trigger_inputs.set_config",
                          R"({"osc":{"enabled":true,"bind_address":"127.0.0.1","port":)" + std::to_string(osc_port) +
                              R"(},"midi":{"enabled":false},"http":{"enabled":true,"bind_address":"127.0.0.1","port":)" +
                              std::to_string(http_port) + "}}"),
              reply(5, "null"));

    const auto refused = [](const std::string& mapping_id) {
        return [mapping_id](const std::string& line) {
            return line.find(R"("type":"trigger_monitor")") != std::string::npos &&
                   line.find(R"("matched_mapping_ids":[")" + mapping_id + R"("])") != std::string::npos;
        };
    };
    std::size_t from = out.mark();
    const std::string datagram("/go\0,\0\0\0", 8);
    testing::send_udp(osc_port, std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()));
    ASSERT_TRUE(out.wait_for(refused("osc_go"), from)) << engine.stderr_text();

    {
        TcpPeer peer(http_port);
        ASSERT_TRUE(peer.send(http_request("POST", "/go", "go")));
        const auto head = peer.read_until("\r\n\r\n");
        ASSERT_TRUE(head.has_value());
        EXPECT_TRUE(head->starts_with("HTTP/1.1 200")) << *head;
    }
    ASSERT_TRUE(out.wait_for(refused("http_go"), from)) << engine.stderr_text();

    std::size_t monitors = 0;
    for (std::size_t i = from; i < out.lines().size(); ++i) {
        const std::string& line = out.lines()[i];
        EXPECT_EQ(line.find(R"("type":"cue_started")"), std::string::npos) << line;
        if (!refused("osc_go")(line) && !refused("http_go")(line)) continue;
        ++monitors;
        EXPECT_NE(line.find(R"("result":"ignored")"), std::string::npos) << line;
        EXPECT_NE(line.find(R"("reason":"delay_ms not yet supported")"), std::string::npos) << line;
    }
    EXPECT_EQ(monitors, 2u);
    const std::string state = out.request(6, "engine.get_state").value_or("");
    EXPECT_NE(state.find(R"("running_cue_ids":[])"), std::string::npos) << state.substr(0, 400);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
