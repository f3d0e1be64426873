// A timeline marker's trigger mappings through the real binary: each mapping
// runs through the trigger targets and is reported, a mapping without target
// as refused, a runtime variable target changes its variable, a jump arms and
// starts its cue, and a continuous target reports what it cannot do yet.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

using namespace std::chrono_literals;

// Fires one marker carrying four trigger mappings in a real engine process and checks what comes
// back. Requests first create two wait cues and a number variable, whose ids are spliced into the
// mappings stored on the first cue. After the go, event lines are sorted into reports by mapping
// id, runtime events and one list of event types in arrival order. The checks then compare those
// three collections, and a last request reads the variable back.
std::string text_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v && v->as_string() ? *v->as_string() : std::string("<none>");
}

std::string id_of(const std::optional<std::string>& line) { return text_member(result_of(line), "id"); }

TEST(MarkerMappingsProcess, EachMappingOfAFiredMarkerRunsAndIsReported) {
    EngineProcess engine;
    const std::string a = id_of(engine.request(1, "cue.create", R"({"name":"A","cue_type":"wait"})"));
    const std::string b = id_of(engine.request(2, "cue.create", R"({"name":"B","cue_type":"wait"})"));
    const std::string n = id_of(engine.request(
        3, "variable.create", R"({"name":"n","type":{"type":"number"},"default_value":{"type":"number","value":0}})"));
    ASSERT_FALSE(a.empty() || b.empty() || n.empty());
    ASSERT_EQ(engine.request(4, "cue.update", R"({"id":")" + b + R"(","duration_ms":5000})"), reply(4, "null"));
    // The array order matters: nt, var, jmp, pan is the order in which the expected runtime events
    // are listed below.
    const std::string mappings =
        R"([{"id":"nt","enabled":true},)"
        R"({"id":"var","enabled":true,"target":{"family":"runtime_variable","variable_id":")" +
        n + R"(","action":{"action":"increment","delta":2}}},)"
        R"({"id":"jmp","enabled":true,"target":{"family":"flow_action","action":{"type":"jump_to_cue","cue_id":")" +
        b + R"("}}},)"
        R"({"id":"pan","enabled":true,"target":{"family":"continuous_parameter","target_id":"x","parameter":"pan"}}])";
    // The marker sits at 100 ms of a 1000 ms cue, so it is reached while the cue is still running.
    ASSERT_EQ(engine.request(5, "cue.update",
                             R"({"id":")" + a + R"(","duration_ms":1000,"markers":[{"id":"m1","name":"M","time_ms":100,)"
                             R"("trigger_mappings":)" + mappings + "}]}"),
              reply(5, "null"));
    // Drops what the setup requests produced, so the collections below start with the go.
    engine.clear_events();
    ASSERT_EQ(engine.request(6, "engine.go"), reply(6, "null"));

    // Reads events until the four reports and their runtime events have come.
    std::map<std::string, json::Value> reports;
    std::vector<json::Value> runtime;
    std::vector<std::string> order;
    // Lines that do not parse or have no "params" are skipped. What is kept must be a copy, since
    // `event` points into `parsed`, which ends with the call.
    const auto take = [&](const std::string& line) {
        auto parsed = json::parse(line);
        if (!parsed || !parsed->find("params")) return;
        const json::Value& event = *parsed->find("params");
        const std::string type = text_member(event, "type");
        order.push_back(type);
        if (type == "trigger_mapping_dispatched") reports[text_member(event, "mapping_id")] = event;
        if (type == "runtime_event") runtime.push_back(*event.find("event"));
        // The cue id joins the type, so arming or starting one cue cannot be mistaken for the
        // other.
        if (type == "cue_armed" || type == "cue_started") order.back() += " " + text_member(event, "cue_id");
    };
    // Events already gathered by the harness are taken first, then the loop below reads further
    // lines.
    for (const auto& line : engine.events()) take(line);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const auto trigger_runtime_count = [&] {
        return std::count_if(runtime.begin(), runtime.end(), [](const json::Value& r) {
            return text_member(r, "event_type").starts_with("trigger_");
        });
    };
    // Eight is four mappings times two runtime events: a "trigger_received" followed by an
    // accepted or rejected one. The deadline ends the wait if some never come.
    while ((reports.size() < 4 || trigger_runtime_count() < 8) && std::chrono::steady_clock::now() < deadline) {
        if (auto line = engine.read_line(1s)) take(*line);
    }
    // Must stop the test here: indexing the map with an absent id would insert an empty value, and
    // the lookups below dereference what they find.
    ASSERT_EQ(reports.size(), 4u) << engine.stderr_text();

    EXPECT_EQ(json::dump(reports["nt"]),
              R"({"error":"No target configured","family":"none","mapping_id":"nt","marker_id":"m1",)"
              R"("marker_name":"M","source_cue_id":")" + a + R"(","success":false,"type":"trigger_mapping_dispatched"})");
    EXPECT_EQ(json::dump(*reports["var"].find("success")), "true");
    EXPECT_EQ(text_member(reports["var"], "family"), "Internal Cue");
    EXPECT_EQ(json::dump(*reports["jmp"].find("success")), "true");
    EXPECT_EQ(text_member(reports["pan"], "error"), "Pan continuous control is not yet implemented");

    std::vector<std::string> trigger_runtime;
    for (const json::Value& r : runtime) {
        const std::string type = text_member(r, "event_type");
        if (type.starts_with("trigger_")) trigger_runtime.push_back(type + " | " + text_member(r, "detail"));
    }
    const std::vector<std::string> expected{
        "trigger_received | M / none",
        "trigger_rejected | No target configured",
        "trigger_received | M / Internal Cue",
        "trigger_accepted | Runtime Variable",
        "trigger_received | M / Internal Cue",
        "trigger_accepted | Jump To Cue",
        "trigger_received | M / Internal Cue",
        "trigger_rejected | Pan continuous control is not yet implemented",
    };
    EXPECT_EQ(trigger_runtime, expected);
    // The search for the start begins at the arming, so a start that came earlier does not count.
    const auto armed = std::find(order.begin(), order.end(), "cue_armed " + b);
    ASSERT_NE(armed, order.end());
    EXPECT_NE(std::find(armed, order.end(), "cue_started " + b), order.end());

    const json::Value list = result_of(engine.request(7, "variable.list"));
    ASSERT_TRUE(list.as_array() && list.as_array()->size() == 1u);
    // The default 0 plus one increment of 2 gives 2.0; a mapping run twice would give 4.0.
    EXPECT_EQ(json::dump(*(*list.as_array())[0].find("runtime_value")), R"({"type":"number","value":2.0})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
