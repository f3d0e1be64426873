// The engine and transport methods through the real binary: the show lock
// and its gate, the stop fade, and a correlated GO.

#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

// The editing methods behind the show lock. Families arrive one by one; a
// name this build does not serve yet answers -32601 instead.
constexpr const char* kGated[] = {
    "cue.apply_properties", "cue.create", "cue.delete", "cue.move", "cue.paste", "cue.ungroup", "cue.update",
    "variable.create", "variable.delete", "variable.update", "project.update_audio_buses", "template.apply_cue",
    "trigger_mapping.create", "control_mappings.create", "trigger_inputs.set_config", "timecode.configure",
    "mtc.input.set_device",
};

TEST(EngineMethods, TheShowLockGatesEditingButNotTransport) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "engine.set_show_lock", R"({"locked":"true"})"),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Missing locked"}})");
    EXPECT_EQ(engine.request(2, "engine.set_show_lock", R"({"locked":true})"), R"({"jsonrpc":"2.0","id":2,"result":null})");

    // Refused before their parameters are read: none are given.
    std::uint64_t id = 100;
    for (const char* method : kGated) {
        const auto reply = engine.request(++id, method);
        const std::string locked =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":-32001,"message":"Show is locked"}})";
        const std::string unknown = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                    R"(,"error":{"code":-32601,"message":"Method not found: )" + method + R"("}})";
        EXPECT_TRUE(reply == locked || reply == unknown) << method << ": " << reply.value_or("<none>");
    }

    // Transport is never gated: GO on the empty show gets the engine's own answer.
    EXPECT_EQ(engine.request(4, "engine.go"),
              R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"No cues in show"}})");

    EXPECT_EQ(engine.request(5, "engine.set_show_lock", R"({"locked":false})"), R"({"jsonrpc":"2.0","id":5,"result":null})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(EngineMethods, TheStopFadeIsCappedAndOnlyPlainIntegersCount) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "engine.get_stop_fade_ms"), R"({"jsonrpc":"2.0","id":1,"result":2000})");
    EXPECT_EQ(engine.request(2, "engine.set_stop_fade_ms", R"({"fade_ms":45000})"),
              R"({"jsonrpc":"2.0","id":2,"result":null})");
    EXPECT_EQ(engine.request(3, "engine.get_stop_fade_ms"), R"({"jsonrpc":"2.0","id":3,"result":30000})");
    EXPECT_EQ(engine.request(4, "engine.set_stop_fade_ms", R"({"fade_ms":500.0})"),
              R"({"jsonrpc":"2.0","id":4,"result":null})");
    EXPECT_EQ(engine.request(5, "engine.get_stop_fade_ms"), R"({"jsonrpc":"2.0","id":5,"result":0})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(EngineMethods, ACorrelatedGoSendsItsCommandBeforeTheReply) {
    EngineProcess engine;
    engine.send(R"({"jsonrpc":"2.0","id":1,"method":"engine.go","params":{"correlation_id":"c-1"}})");
    auto first = engine.read_line();
    ASSERT_TRUE(first.has_value()) << engine.stderr_text();

    auto event = json::parse(*first);
    ASSERT_TRUE(event.has_value()) << *first;
    ASSERT_NE(first->find(R"("method":"event")"), std::string::npos) << *first;
    const json::Value* params = event->find("params");
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(*params->find("type"), json::Value("runtime_event"));
    const json::Value* record = params->find("event");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(*record->find("event_type"), json::Value("transport_command"));
    EXPECT_EQ(*record->find("source"), json::Value("operator"));
    EXPECT_EQ(*record->find("result"), json::Value("success"));
    EXPECT_EQ(*record->find("detail"), json::Value("go"));
    EXPECT_EQ(*record->find("correlation_id"), json::Value("c-1"));

    EXPECT_EQ(engine.read_line(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"No cues in show"}})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
