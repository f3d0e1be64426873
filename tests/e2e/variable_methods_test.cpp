// The runtime-variable methods through the real binary: definitions with
// their parameter rules and refusals, runtime values with their events, the
// show-lock gate, and the log readers.

#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.hpp"
#include "e2e/replies.hpp"
#include "json/json.hpp"

namespace tiberlin::e2e {
namespace {

// The tests count on these numbers: a write of 15 is cut to the maximum of 10, and under the lock
// 2 plus 3 gives 5. Refusal messages quote the name Level, and the duplicate-name case collides
// with it, so a change here changes expected texts below.
constexpr const char* kLevelVariable =
    R"({"name":"Level","type":{"type":"number"},"default_value":{"type":"number","value":5},"min_value":0,"max_value":10})";

// The id of the variable a variable.create reply returns.
std::string created_id(const std::optional<std::string>& line) {
    const json::Value result = result_of(line);
    const json::Value* id = result.find("id");
    // An empty string marks a reply without a string id, which a caller can assert on before it
    // builds the id into later requests.
    return id && id->as_string() ? *id->as_string() : std::string();
}

// Reads the value back through variable.list, because the reply to a write is just null. This
// spends one request under the given id. The two bracketed texts are not JSON, so a failed
// comparison shows whether the list or the row was absent.
std::string runtime_value_text(EngineProcess& engine, std::uint64_t request_id, const std::string& variable_id) {
    const json::Value list = result_of(engine.request(request_id, "variable.list"));
    if (!list.as_array()) return "<no list>";
    for (const json::Value& row : *list.as_array()) {
        if (*row.find("id") == json::Value(variable_id)) return json::dump(*row.find("runtime_value"));
    }
    return "<missing>";
}

TEST(VariableMethods, CreateThenSetClampsAndAnnouncesBeforeTheReply) {
    EngineProcess engine;
    const auto created = engine.request(1, "variable.create", kLevelVariable);
    const std::string id = created_id(created);
    // Stops the test here when created_id came back empty, since every later request and expected
    // text contains the id.
    ASSERT_EQ(id.size(), 36u) << *created;
    // The whole reply is compared as text, which fixes the key order and number format as well: 5
    // is sent and 5.0 comes back. The two policies were not sent, so persist and manual are the
    // defaults.
    EXPECT_EQ(*created, reply(1, R"({"default_value":{"type":"number","value":5.0},"id":")" + id +
                                     R"(","max_value":10.0,"min_value":0.0,"name":"Level","persistence_policy":"persist",)"
                                     R"("reset_policy":"manual","runtime_value":{"type":"number","value":5.0},)"
                                     R"("type":{"type":"number"}})"));

    // Drops whatever the creation raised, so the count of one below belongs to the write alone.
    engine.clear_events();
    EXPECT_EQ(engine.request(2, "variable.set_runtime_value",
                             R"({"id":")" + id + R"(","value":{"type":"number","value":15}})"),
              reply(2, "null"));
    // Nothing is read between the reply and this check, so the event must have arrived ahead of
    // the reply. The assertion also guards the index on the next line.
    ASSERT_EQ(engine.events().size(), 1u);
    const auto event = json::parse(engine.events()[0]);
    ASSERT_TRUE(event.has_value());
    const json::Value& record = *event->find("params")->find("event");
    EXPECT_EQ(*record.find("event_type"), json::Value("variable_changed"));
    EXPECT_EQ(*record.find("source"), json::Value("operator"));
    // The detail names the stored value and not the requested one: 15 was sent, the maximum is 10,
    // so it reads 5 -> 10.
    EXPECT_EQ(*record.find("detail"), json::Value("5 -> 10"));
    EXPECT_EQ(*record.find("variable_id"), json::Value(id));

    // Confirms through a second path that the clamped value was stored and not merely announced.
    EXPECT_EQ(runtime_value_text(engine, 3, id), R"({"type":"number","value":10.0})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

// Two codes are told apart. Parameters that cannot be read, such as an unknown type, an unknown
// action or a numeric id, give -32602. Readable requests that break a rule of the variables, such
// as toggling a number or naming an unknown id, give -32000.
TEST(VariableMethods, RefusalsAndTheirCodes) {
    EngineProcess engine;
    const std::string id = created_id(engine.request(1, "variable.create", kLevelVariable));
    ASSERT_FALSE(id.empty());
    // Left without its closing brace on purpose: each case that uses it adds its own fields and
    // the brace.
    const std::string with_id = R"({"id":")" + id + R"(")";

    // The first row shows that names are compared without regard to case or outer spaces, as '
    // level ' collides with Level, while the message quotes the name as sent. A name of spaces
    // alone counts as empty.
    const struct {
        std::string method, params;
        int code;
        std::string message;
    } cases[] = {
        {"variable.create", R"({"name":" level ","type":{"type":"number"},"default_value":{"type":"number","value":1}})",
         -32000, "Variable name ' level ' is already in use"},
        {"variable.create", R"({"name":"  ","type":{"type":"boolean"},"default_value":{"type":"boolean","value":true}})",
         -32000, "Variable name cannot be empty"},
        {"variable.create", "{}", -32602, "Missing or invalid name, type, or default_value"},
        {"variable.create", R"({"name":"X","type":{"type":"float"},"default_value":{"type":"number","value":1}})",
         -32602, "Missing or invalid name, type, or default_value"},
        {"variable.apply_action", with_id + R"(,"action":{"action":"toggle"}})", -32000,
         "Action is not valid for Number variable 'Level'"},
        {"variable.apply_action", with_id + R"(,"action":{"action":"spin"}})", -32602, "Missing or invalid action"},
        {"variable.set_runtime_value", with_id + "}", -32602, "Missing or invalid value"},
        {"variable.set_runtime_value", R"({"value":{"type":"number","value":1}})", -32602, "Missing id"},
        {"variable.set_runtime_value", with_id + R"(,"value":{"type":"string","value":"x"}})", -32000,
         "Value x is not valid for Number variable 'Level'"},
        {"variable.update", R"({"id":7})", -32602, "Missing id"},
        {"variable.update", R"({"id":"nope"})", -32000, "Variable 'nope' not found"},
        {"variable.delete", "{}", -32602, "Missing id"},
        {"variable.reset_to_default", "[]", -32602, "Missing id"},
    };
    // The thirteen cases take ids 10 to 22, clear of 1 above and 99 below.
    std::uint64_t request_id = 10;
    for (const auto& c : cases) {
        EXPECT_EQ(engine.request(request_id, c.method, c.params), error(request_id, c.code, c.message))
            << c.method << " " << c.params;
        ++request_id;
    }
    // After all the refusals the variable still holds its default, so none of them changed it
    // halfway.
    EXPECT_EQ(runtime_value_text(engine, 99, id), R"({"type":"number","value":5.0})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(VariableMethods, TheShowLockGatesDefinitionsOnly) {
    EngineProcess engine;
    const std::string id = created_id(engine.request(1, "variable.create", kLevelVariable));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(engine.request(2, "engine.set_show_lock", R"({"locked":true})"), reply(2, "null"));

    // Sent without parameters, yet the answer is the lock and not the missing-parameter error: the
    // lock is checked first.
    EXPECT_EQ(engine.request(3, "variable.create"), error(3, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(4, "variable.update", R"({"id":")" + id + R"(","name":"X"})"),
              error(4, -32001, "Show is locked"));
    EXPECT_EQ(engine.request(5, "variable.delete", R"({"id":")" + id + R"("})"), error(5, -32001, "Show is locked"));

    EXPECT_EQ(engine.request(6, "variable.set_runtime_value",
                             R"({"id":")" + id + R"(","value":{"type":"number","value":2}})"),
              reply(6, "null"));
    // The increment works on the value just written: 2 + 3 = 5, inside the bounds. Both requests
    // pass while the lock is still on.
    EXPECT_EQ(engine.request(7, "variable.apply_action",
                             R"({"id":")" + id + R"(","action":{"action":"increment","delta":3}})"),
              reply(7, "null"));
    EXPECT_EQ(runtime_value_text(engine, 8, id), R"({"type":"number","value":5.0})");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(VariableMethods, OptionalParametersKeepOrDefaultWhenTheyDoNotRead) {
    EngineProcess engine;
    // Four optional fields cannot be read here: an unknown policy, a policy in the wrong case, a
    // string for a boolean and a number for a text. Creation still succeeds without them.
    const std::string id = created_id(engine.request(
        1, "variable.create",
        R"({"name":"Mode","type":{"type":"number"},"default_value":{"type":"number","value":4},)"
        R"("min_value":1,"max_value":9,"persistence_policy":"forever","reset_policy":"Stop","read_only":"true",)"
        R"("description":5})"));
    ASSERT_FALSE(id.empty());

    // Fields are judged one by one. The string "3" leaves the minimum at 1 and the unknown
    // persistence policy leaves persist, while the valid reset policy in the same request is
    // applied. The reply has no read_only or description, so the unreadable ones from creation
    // were not stored.
    const json::Value kept = result_of(engine.request(
        2, "variable.update",
        R"({"id":")" + id + R"(","min_value":"3","persistence_policy":"forever","reset_policy":"stop_or_panic"})"));
    EXPECT_EQ(json::dump(kept), R"({"default_value":{"type":"number","value":4.0},"id":")" + id +
                                    R"(","max_value":9.0,"min_value":1.0,"name":"Mode","persistence_policy":"persist",)"
                                    R"("reset_policy":"stop_or_panic","runtime_value":{"type":"number","value":4.0},)"
                                    R"("type":{"type":"number"}})");

    // An explicit null removes the bound, unlike the wrongly typed value before it, which kept it.
    // A removed bound is left out of the reply.
    const json::Value cleared =
        result_of(engine.request(3, "variable.update", R"({"id":")" + id + R"(","min_value":null,"read_only":true})"));
    EXPECT_EQ(cleared.find("min_value"), nullptr);
    EXPECT_EQ(*cleared.find("read_only"), json::Value(true));

    // A read-only variable still takes its reset-all, as a skip, and a
    // source that is not spelled exactly counts as the operator.
    EXPECT_EQ(engine.request(4, "variable.reset_all_to_default"), reply(4, "null"));
    // Needs a second variable, because the first one is read-only by now.
    const std::string other = created_id(engine.request(
        5, "variable.create", R"({"name":"Free","type":{"type":"boolean"},"default_value":{"type":"boolean","value":false}})"));
    EXPECT_EQ(engine.request(6, "variable.set_runtime_value",
                             R"({"id":")" + other + R"(","source":"Cue","value":{"type":"boolean","value":true}})"),
              reply(6, "null"));
    EXPECT_EQ(engine.request(7, "variable.apply_action",
                             R"({"id":")" + other + R"(","source":"trigger","action":{"action":"toggle"}})"),
              reply(7, "null"));
    const json::Value log = result_of(engine.request(8, "variable.get_audit_log"));
    // The size check guards the index from the end below. Counting from the end skips the entries
    // that came before the two writes to Free.
    ASSERT_TRUE(log.as_array() && log.as_array()->size() >= 2) << json::dump(log);
    const auto& entries = *log.as_array();
    EXPECT_EQ(*entries[entries.size() - 2].find("source"), json::Value("operator"));
    EXPECT_EQ(*entries.back().find("source"), json::Value("trigger"));
    // The toggle started from true, which shows that the write before it took effect.
    EXPECT_EQ(*entries.back().find("old_value"), json::parse(R"({"type":"boolean","value":true})").value());
    EXPECT_EQ(engine.close_and_wait(), 0);
}

TEST(VariableMethods, DeleteAndTheLogReaders) {
    EngineProcess engine;
    EXPECT_EQ(engine.request(1, "variable.get_audit_log"), reply(1, "[]"));
    EXPECT_EQ(engine.request(2, "runtime_action.get_audit_log"), reply(2, "[]"));
    EXPECT_EQ(engine.request(3, "variable.list"), reply(3, "[]"));

    const std::string id = created_id(engine.request(4, "variable.create", kLevelVariable));
    // Creation alone writes one entry, with null as the old value.
    const json::Value log = result_of(engine.request(5, "variable.get_audit_log"));
    ASSERT_TRUE(log.as_array() && log.as_array()->size() == 1) << json::dump(log);
    json::Value entry = log.as_array()->front();
    ASSERT_TRUE(entry.find("timestamp_ms") && entry.find("timestamp_ms")->is_integer());
    // The time differs on every run, so it is checked for its type and removed before the exact
    // comparison.
    entry.as_object()->erase("timestamp_ms");
    EXPECT_EQ(json::dump(entry), R"({"new_value":{"type":"number","value":5.0},"old_value":null,"source":"operator",)"
                                 R"("variable_id":")" + id + R"("})");
    EXPECT_EQ(engine.request(7, "variable.delete", R"({"id":")" + id + R"("})"), reply(7, "null"));
    EXPECT_EQ(engine.request(8, "variable.list"), reply(8, "[]"));
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
