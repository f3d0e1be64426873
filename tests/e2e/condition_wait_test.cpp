// A cue waiting on a variable, released by another cue's runtime action,
// through the real binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

// Pastes name and type into the JSON unescaped, so both must be free of quotes and backslashes.
// When the result has no string id it returns an empty string, which the test stops on before it
// builds requests around that id.
std::string created_cue(EngineProcess& engine, std::uint64_t id, const std::string& name, const std::string& type) {
    const json::Value result =
        result_of(engine.request(id, "cue.create", R"({"name":")" + name + R"(","cue_type":")" + type + R"("})"));
    const json::Value* cue_id = result.find("id");
    return cue_id && cue_id->as_string() ? *cue_id->as_string() : std::string();
}

// Event lines of this type naming this cue.
std::size_t events_of(const std::vector<std::string>& lines, const std::string& type, const std::string& cue_id) {
    // Compares raw text, so it relies on the engine writing no space after a colon. The closing
    // quote in each pattern keeps a longer type or id that merely begins the same from counting.
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& e) {
        return e.find(R"("type":")" + type + R"(")") != std::string::npos &&
               e.find(R"("cue_id":")" + cue_id + R"(")") != std::string::npos;
    }));
}

TEST(ConditionWait, ACuesRuntimeActionReleasesTheWaitingCueOnce) {
    EngineProcess engine;
    const json::Value variable = result_of(engine.request(
        1, "variable.create",
        R"({"name":"door_open","type":{"type":"boolean"},"default_value":{"type":"boolean","value":false}})"));
    ASSERT_NE(variable.find("id"), nullptr);
    const std::string door = *variable.find("id")->as_string();

    const std::string a = created_cue(engine, 2, "A", "wait");
    const std::string b = created_cue(engine, 3, "B", "memo");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // Both waits are 0, so the condition is the only thing set here that can hold A back after GO;
    // its 100 ms begin once the door variable is true.
    EXPECT_EQ(engine.request(4, "cue.update",
                             R"({"id":")" + a + R"(","pre_wait_ms":0,"duration_ms":100,"post_wait_ms":0,)"
                                 R"("wait_until_condition":{"operator":"and","conditions":[{"variable_id":")" +
                                 door + R"(","operator":"eq","value":{"type":"boolean","value":true}}]}})"),
              reply(4, "null"));
    EXPECT_EQ(engine.request(5, "cue.update",
                             R"({"id":")" + b + R"(","runtime_actions":[{"action":"boolean_set_true","variable_id":")" +
                                 door + R"("}]})"),
              reply(5, "null"));

    // Not cleared again until A has completed, so the later count of exactly one start for A
    // covers both GOs.
    engine.clear_events();
    // The GO carries no cue id, so each one is preceded by arming the cue it should start.
    EXPECT_EQ(engine.request(6, "engine.arm_cue", R"({"id":")" + a + R"("})"), reply(6, "null"));
    EXPECT_EQ(engine.request(7, "engine.go"), reply(7, "null"));
    EXPECT_EQ(events_of(engine.events(), "cue_wait_entered", a), 1u);
    EXPECT_EQ(events_of(engine.events(), "cue_started", a), 0u);

    EXPECT_EQ(engine.request(8, "engine.arm_cue", R"({"id":")" + b + R"("})"), reply(8, "null"));
    EXPECT_EQ(engine.request(9, "engine.go"), reply(9, "null"));
    // Released by B's own GO: before its reply, so within the tick.
    EXPECT_EQ(events_of(engine.events(), "cue_started", b), 1u);
    EXPECT_EQ(events_of(engine.events(), "cue_started", a), 1u);

    // A runs its 100 ms; a wait left behind would start it again once the
    // variable changes back and forth.
    std::vector<std::string> later;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops at A's first completion or after 10 s; the 500 ms read limit lets the deadline be
    // checked even when no line comes.
    while (events_of(later, "cue_completed", a) == 0 && std::chrono::steady_clock::now() < until) {
        if (auto line = engine.read_line(std::chrono::milliseconds(500))) later.push_back(std::move(*line));
    }
    ASSERT_EQ(events_of(later, "cue_completed", a), 1u);
    // A's start was already counted above, so one found among these later lines would be a second
    // start.
    EXPECT_EQ(events_of(later, "cue_started", a), 0u);
    engine.clear_events();
    // A prefix only: the value and both closing braces are added per call. B left the variable
    // true, so false followed by true makes the condition newly met.
    const std::string set = R"({"id":")" + door + R"(","value":{"type":"boolean","value":)";
    EXPECT_EQ(engine.request(10, "variable.set_runtime_value", set + "false}}"), reply(10, "null"));
    EXPECT_EQ(engine.request(11, "variable.set_runtime_value", set + "true}}"), reply(11, "null"));
    EXPECT_EQ(events_of(engine.events(), "cue_started", a), 0u);
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
