/*
 * Covers how a variable's state is derived from its definition and the audit log, and how states
 * and audit entries are written as JSON. make_variable_state looks up the newest log entry with
 * the variable's id for the time and source of the last change, and compares the runtime value
 * with the default for is_at_default. The writer tests fill the records by hand, so they do not
 * depend on that lookup.
 */
#include "variables/state.hpp"

#include <gtest/gtest.h>

#include "support/record_io.hpp"

namespace tiberlin::variables {
namespace {

using testing::as_text;
using testing::as_value_text;
using V = RuntimeVariableValue;

// Leaves description, bounds, read_only and both policies at their defaults, so a test sees only
// the members it sets itself.
RuntimeVariable number_variable(std::string id, double default_value, double runtime_value) {
    RuntimeVariable v;
    v.id = std::move(id);
    v.name = "N";
    v.type = RuntimeVariableType::number();
    v.default_value = V::number(default_value);
    v.runtime_value = V::number(runtime_value);
    return v;
}

TEST(RuntimeVariableState, WrittenWithTheDefinitionInline) {
    auto v = number_variable("v", 0, 1);
    RuntimeVariableState state{v, 42, VariableChangeSource::trigger, false};
    // The definition's members stand at the top level beside the state's own, not nested under
    // "variable". read_only is false here and is left out, while is_at_default is written even
    // when false.
    EXPECT_EQ(as_text(state),
              R"({"id":"v","name":"N","type":{"type":"number"},"default_value":{"type":"number","value":0.0},)"
              R"("runtime_value":{"type":"number","value":1.0},"persistence_policy":"persist",)"
              R"("reset_policy":"manual","last_changed_at_ms":42,"last_change_source":"trigger",)"
              R"("is_at_default":false})");

    v.read_only = true;
    v.description = "d";
    v.max_value = 5;
    state.variable = v;
    EXPECT_EQ(as_value_text(state),
              R"({"default_value":{"type":"number","value":0.0},"description":"d","id":"v",)"
              R"("is_at_default":false,"last_change_source":"trigger","last_changed_at_ms":42,"max_value":5.0,)"
              R"("name":"N","persistence_policy":"persist","read_only":true,"reset_policy":"manual",)"
              R"("runtime_value":{"type":"number","value":1.0},"type":{"type":"number"}})");
}

TEST(RuntimeVariableState, TakesTheNewestEntryOfItsVariable) {
    VariableAuditLog log;
    // Entries go in oldest first. The last one belongs to "w", so taking the end of the log
    // without comparing ids would give 30 and reset for "v".
    log.push({10, "v", std::nullopt, V::number(0), VariableChangeSource::operator_, {}, {}, {}});
    log.push({20, "v", V::number(0), V::number(1), VariableChangeSource::cue, {}, {}, {}});
    log.push({30, "w", V::number(0), V::number(1), VariableChangeSource::reset, {}, {}, {}});

    // The 99 is the current time and must not show up while an entry for "v" exists.
    const auto changed = make_variable_state(number_variable("v", 0, 1), log, 99);
    EXPECT_EQ(changed.last_changed_at_ms, 20u);
    EXPECT_EQ(changed.last_change_source, VariableChangeSource::cue);
    EXPECT_FALSE(changed.is_at_default);

    // No entry left: the current time and "operator".
    const auto unlogged = make_variable_state(number_variable("x", 0, -0.0), log, 99);
    EXPECT_EQ(unlogged.last_changed_at_ms, 99u);
    EXPECT_EQ(unlogged.last_change_source, VariableChangeSource::operator_);
    // The runtime value is -0.0 and the default 0; they compare as numbers, so the sign of zero
    // does not count as a change.
    EXPECT_TRUE(unlogged.is_at_default);

    auto colour = number_variable("c", 0, 0);
    colour.type = RuntimeVariableType::enumeration({"Red", "red"});
    colour.default_value = V::enumeration("Red");
    colour.runtime_value = V::enumeration("red");
    // Enum values compare case-sensitively: "red" is not the default "Red", though both are
    // listed.
    EXPECT_FALSE(make_variable_state(colour, log, 0).is_at_default);
}

TEST(VariableAuditEntry, CreationEntryWritesNullOldValueAndNoOptionalTexts) {
    const VariableAuditEntry created{5,  "v", std::nullopt, V::boolean(true), VariableChangeSource::operator_, {},
                                     {}, {}};
    // An absent old value is kept as an explicit null, which marks a creation, while empty cue_id,
    // action and result are dropped.
    EXPECT_EQ(as_value_text(created),
              R"({"new_value":{"type":"boolean","value":true},"old_value":null,"source":"operator",)"
              R"("timestamp_ms":5,"variable_id":"v"})");
    const VariableAuditEntry full{6,     "v", V::string("a"), V::string("b"), VariableChangeSource::recovery, "c1",
                                  "Set", "ok"};
    EXPECT_EQ(as_text(full),
              R"({"timestamp_ms":6,"variable_id":"v","old_value":{"type":"string","value":"a"},)"
              R"("new_value":{"type":"string","value":"b"},"source":"recovery","cue_id":"c1","action":"Set",)"
              R"("result":"ok"})");
}

}  // namespace
}  // namespace tiberlin::variables
