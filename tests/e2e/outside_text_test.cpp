// Text from outside the engine that is not UTF-8 (OSC addresses and strings,
// a webhook's target and headers, names in the file system) reaches stdout
// as UTF-8, each ill-formed sequence as U+FFFD; a learn capture of such an
// input leaves every later state readable.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "e2e/harness.hpp"
#include "e2e/peers.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"
#include "util/utf8.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace tiberlin::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += kFffd;
    return out;
}

void send_datagram(std::uint16_t port, const std::string& bytes) {
    testing::send_udp(port, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string state_text(StdoutLines& out, std::uint64_t id) {
    const auto line = out.request(id, "engine.get_state");
    EXPECT_TRUE(line.has_value());
    return line.value_or("");
}

TEST(OutsideText, HostileBytesFromEveryOutsideSourceReachStdoutAsUtf8) {
    testing::ScratchDir scratch;
    // An autosave folder whose name is not UTF-8, holding a previous autosave
    // the state names.
    const fs::path autosave = scratch.path() / "autosave-\xFF\xFE";
    fs::create_directories(autosave);
    std::ofstream(autosave / "autosave-previous.lumatrel") << "{}";
    // Media whose names are not UTF-8, beside a file the show has lost.
    const fs::path media = scratch.path() / "media";
    fs::create_directories(media / "\xFF-takes");
    std::ofstream(media / "\xFF\xFE.wav") << "RIFF";
    std::ofstream(media / "\xFF-takes" / "hit.wav") << "RIFF";

    EngineProcess::Options options;
    options.env["LUMATREL_AUTOSAVE_DIR"] = autosave.string();
    EngineProcess engine(options);
    StdoutLines out(engine);

    const std::uint16_t osc_port = free_loopback_port(SOCK_DGRAM);
    const std::uint16_t http_port = free_loopback_port(SOCK_STREAM);
    ASSERT_EQ(out.request(1, "trigger_inputs.set_config",
                          R"({"osc":{"enabled":true,"bind_address":"127.0.0.1","port":)" + std::to_string(osc_port) +
                              R"(},"midi":{"enabled":false},"http":{"enabled":true,"bind_address":"127.0.0.1","port":)" +
                              std::to_string(http_port) + "}}"),
              reply(1, "null"));
    ASSERT_TRUE(result_of(out.request(2, "trigger_inputs.learn.start", R"({"protocol":"http"})")).is_object());

    // The webhook: the target, a header and the body, none of them UTF-8.
    const std::string webhook_text = "/cue/" + fffd(2) + "go";
    {
        TcpPeer peer(http_port);
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.send(http_request("POST", "/cue/\xFF\xFEgo", "\xC3(", "X-Show: \xFF\xC3\xA9\xE2\x82\r\n")));
        const auto head = peer.read_until("\r\n\r\n");
        ASSERT_TRUE(head.has_value());
        EXPECT_TRUE(head->starts_with("HTTP/1.1 200")) << *head;
    }
    ASSERT_TRUE(out.wait_for_text(R"("type":"trigger_inbox_learn_captured")")) << engine.stderr_text();
    // The capture stays in the state until learn mode ends.
    const std::string captured_state = state_text(out, 3);
    EXPECT_NE(captured_state.find(webhook_text), std::string::npos) << captured_state;
    EXPECT_NE(captured_state.find("autosave-" + fffd(2)), std::string::npos) << captured_state;
    ASSERT_TRUE(result_of(out.request(4, "trigger_inputs.learn.cancel")).is_object());

    // OSC: the address and a string argument, inside a bundle too.
    const std::string message("/cue/\xFF\xFEgo\0\0\0,s\0\0a\xC3\0\0", 20);
    send_datagram(osc_port, message);
    const std::string inner("/\x80\0\0,\0\0\0", 8);
    send_datagram(osc_port, std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x08", 20) + inner);
    const std::string osc_text = R"("display_name":"/cue/)" + fffd(2) + R"(go")";
    EXPECT_TRUE(out.wait_for([&](const std::string& line) {
        return line.find(R"("trigger_inbox_received")") != std::string::npos && line.find(osc_text) != std::string::npos;
    })) << engine.stderr_text();
    EXPECT_TRUE(out.wait_for_text(R"("display_name":"/)" + fffd(1) + R"(")"));

    // The file system: a lost file searched for in a folder of hostile
    // names proposes nothing it could not name.
    ASSERT_TRUE(result_of(out.request(5, "cue.create", R"({"cue_type":"audio","file_path":"/gone/hit.wav"})"))
                    .is_object());
    const json::Value plan = result_of(
        out.request(6, "media.compute_recovery_plan_from_folder", R"({"folder":")" + media.string() + R"("})"));
    EXPECT_EQ(json::dump(plan).find("hit.wav\",\"cue_id"), std::string::npos) << json::dump(plan);
    EXPECT_EQ(json::dump(plan).find(std::string(kFffd)), std::string::npos) << json::dump(plan);

    const std::string final_state = state_text(out, 7);
    EXPECT_EQ(final_state.find(webhook_text), std::string::npos);

    std::size_t checked = 0;
    for (const std::string& line : out.lines()) {
        EXPECT_EQ(util::first_invalid_utf8(line), std::string_view::npos) << json::debug_quoted(line);
        EXPECT_TRUE(json::parse(line).has_value()) << json::debug_quoted(line);
        ++checked;
    }
    EXPECT_GE(checked, 10u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
