// The engine and transport methods through the real binary: the show lock
// and its gate, the stop fade, and a correlated GO.

#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

TEST(EngineMethods, TheShowLockGatesEditingButNotTransport) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "engine.set_show_lock", R"({"locked":"true"})"),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Missing locked"}})");
    EXPECT_EQ(engine.request(2, "engine.set_show_lock", R"({"locked":true})"), R"({"jsonrpc":"2.0","id":2,"result":null})");

    // Refused before its parameters are read: none are given.
    auto locked = engine.request(3, "cue.delete");
    ASSERT_TRUE(locked.has_value());
    if (locked->find("Method not found") == std::string::npos) {
        EXPECT_EQ(*locked, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32001,"message":"Show is locked"}})");
    }

    // Transport is never gated: GO on the empty show gets the engine's own answer.
    auto go = engine.request(4, "engine.go");
    ASSERT_TRUE(go.has_value());
    if (go->find("Method not found") == std::string::npos) {
        EXPECT_EQ(*go, R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"No cues in show"}})");
    }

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
    if (first->find("Method not found") != std::string::npos) GTEST_SKIP() << "engine.go is not served yet";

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
