/*
 * Pins the JSON that audit entries and flow decisions are written as, and the capacity of the flow
 * decision log. Action and decision names come from the label() of real RuntimeAction and
 * cue::FlowControl objects, so a renamed label fails here as a changed record. as_text checks
 * declaration order and as_value_text the same members sorted by name.
 */
#include "variables/logs.hpp"

#include <gtest/gtest.h>

#include "cue/types/flow_control.hpp"
#include "variables/actions.hpp"
#include "support/record_io.hpp"

namespace tiberlin::variables {
namespace {

using testing::as_text;
using testing::as_value_text;
using V = RuntimeVariableValue;

TEST(RuntimeActionAuditEntry, WritesOnlyTheMembersItHolds) {
    RuntimeActionAuditEntry reset_all;
    reset_all.timestamp_ms = 1999;
    reset_all.cue_id = "c1";
    reset_all.action = RuntimeAction{RuntimeAction::ResetAllVariables{}}.label();
    // variable_id, old_value and new_value were never set and are left out rather than written as
    // null. "result" and "source" were not set either, but their defaults "ok" and "cue" are
    // written.
    EXPECT_EQ(as_value_text(reset_all),
              R"({"action":"Reset All Variables","cue_id":"c1","result":"ok","source":"cue","timestamp_ms":1999})");

    RuntimeActionAuditEntry toggle;
    toggle.timestamp_ms = 7;
    toggle.cue_id = "trigger:m1";
    toggle.action = RuntimeAction{RuntimeAction::BooleanToggle{"v"}}.label();
    toggle.variable_id = "v";
    toggle.old_value = V::boolean(false);
    toggle.new_value = V::boolean(true);
    EXPECT_EQ(as_text(toggle),
              R"({"timestamp_ms":7,"cue_id":"trigger:m1","action":"Toggle","variable_id":"v",)"
              R"("old_value":{"type":"boolean","value":false},"new_value":{"type":"boolean","value":true},)"
              R"("source":"cue","result":"ok"})");
}

TEST(FlowDecisionEntry, TargetOnlyWhenThereIsOne) {
    const cue::FlowControl jump{cue::FlowControl::JumpToCue{cue::CueId("nowhere")}};
    const FlowDecisionEntry blocked{3, "c1", std::string(jump.label()), jump.target_cue_id()->str(),
                                    std::string(flow_result::target_not_found)};
    EXPECT_EQ(as_text(blocked), R"({"timestamp_ms":3,"cue_id":"c1","decision":"Jump To Cue","target":"nowhere",)"
                                R"("result":"blocked: target not found"})");

    const cue::FlowControl restart{cue::FlowControl::RestartGroup{}};
    // RestartGroup names no cue, so target is nullopt and the member disappears from the text.
    const FlowDecisionEntry no_group{4, "c2", std::string(restart.label()), std::nullopt,
                                     std::string(flow_result::no_parent_group)};
    EXPECT_EQ(as_value_text(no_group),
              R"({"cue_id":"c2","decision":"Restart Group","result":"no parent group","timestamp_ms":4})");
}

TEST(FlowDecisionLog, KeepsTheNewestHundred) {
    FlowDecisionLog log;
    // One push more than the log holds: entry 1 is dropped from the front, leaving 2 to 101.
    for (std::uint64_t i = 1; i <= 101; ++i) log.push({i, "c", "GO", std::nullopt, "ok"});
    EXPECT_EQ(log.size(), 100u);
    EXPECT_EQ(log.front().timestamp_ms, 2u);
    EXPECT_EQ(log.back().timestamp_ms, 101u);
}

}  // namespace
}  // namespace tiberlin::variables
