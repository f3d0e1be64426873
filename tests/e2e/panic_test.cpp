// PANIC, its refusals and recovery through the real binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

// Each event line as "type" or "rt:event_type source".
std::vector<std::string> describe(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        auto message = json::parse(line);
        if (!message) {
            out.push_back("unparsable: " + line);
            continue;
        }
        const json::Value* params = message->find("params");
        if (!params || !params->find("type")) {
            out.push_back("no event: " + line);
            continue;
        }
        const std::string type = *params->find("type")->as_string();
        if (type != "runtime_event") {
            out.push_back(type);
            continue;
        }
        const json::Value& record = *params->find("event");
        out.push_back("rt:" + *record.find("event_type")->as_string() + " " + *record.find("source")->as_string());
    }
    return out;
}

std::string error_reply(int id, std::string_view message) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":-32000,"message":")" +
           std::string(message) + R"("}})";
}

std::string null_reply(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":null})"; }

TEST(Panic, LatchesRefusesTheTransportAndRecoversOnce) {
    EngineProcess engine;
    ASSERT_EQ(engine.request(1, "engine.panic", R"({"correlation_id":"p-1"})"), null_reply(1)) << engine.stderr_text();
    EXPECT_EQ(describe(engine.events()),
              (std::vector<std::string>{"rt:transport_command operator", "rt:panic_entered operator",
                                        "rt:recovery_started recovery", "rt:show_stopped recovery", "engine_panic"}));
    engine.clear_events();

    auto state = engine.request(2, "engine.get_state");
    ASSERT_TRUE(state);
    EXPECT_NE(state->find(R"("panic_state":"Engine panic · all cues stopped")"), std::string::npos) << *state;

    EXPECT_EQ(engine.request(3, "engine.go"), error_reply(3, "Cannot GO while PANIC is active"));
    EXPECT_EQ(engine.request(4, "engine.stop"), error_reply(4, "Cannot STOP while PANIC is active"));
    EXPECT_EQ(engine.request(5, "engine.stop", R"({"cue_id":"x"})"), error_reply(5, "Cannot STOP while PANIC is active"));
    EXPECT_EQ(engine.request(6, "engine.pause"), error_reply(6, "Cannot PAUSE while PANIC is active"));
    EXPECT_EQ(engine.request(7, "engine.resume"), error_reply(7, "Cannot RESUME while PANIC is active"));
    EXPECT_EQ(engine.request(8, "engine.take_next"), error_reply(8, "Cannot TAKE NEXT while PANIC is active"));
    EXPECT_TRUE(engine.events().empty());

    // Arming is no transport: it works, and recovery drops it again.
    EXPECT_EQ(engine.request(9, "engine.arm_cue", R"({"id":"somewhere"})"), null_reply(9));
    EXPECT_EQ(describe(engine.events()), (std::vector<std::string>{"cue_armed"}));
    engine.clear_events();

    EXPECT_EQ(engine.request(10, "engine.recover_from_panic"), null_reply(10));
    EXPECT_EQ(describe(engine.events()), (std::vector<std::string>{"rt:panic_recovered recovery",
                                                                   "rt:recovery_completed recovery",
                                                                   "panic_recovered"}));
    engine.clear_events();
    state = engine.request(11, "engine.get_state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->find("panic_state"), std::string::npos);
    EXPECT_EQ(state->find(R"("armed_cue_id":"somewhere")"), std::string::npos);

    EXPECT_EQ(engine.request(12, "engine.recover_from_panic"), error_reply(12, "Engine is not in a panic state"));
    EXPECT_TRUE(engine.events().empty());

    // The transport answers again: STOP ALL (a numeric cue id counts as
    // none), PAUSE and TAKE NEXT with nothing to do succeed.
    EXPECT_EQ(engine.request(13, "engine.stop", R"({"cue_id":5})"), null_reply(13));
    EXPECT_EQ(engine.request(14, "engine.pause"), null_reply(14));
    EXPECT_EQ(engine.request(15, "engine.take_next", R"({"fade_out_ms":250.0})"), null_reply(15));
    EXPECT_EQ(engine.request(16, "engine.resume", R"({"cue_id":"x"})"), error_reply(16, "Cue not found or not paused"));
    EXPECT_EQ(engine.request(17, "cue.acknowledge_memo", R"({"id":"x"})"),
              error_reply(17, "Memo cue is not awaiting acknowledgement"));
    EXPECT_EQ(engine.request(18, "cue.step_advance"),
              R"({"jsonrpc":"2.0","id":18,"error":{"code":-32602,"message":"Missing id"}})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
