// Conditions and condition waits, Call cues, flow-control actions, continue
// modes and jumps, driven through GO with a manual clock.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/engine_fixture.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "cue/types/flow_control.hpp"
#include "ipc/server/engine_handle.hpp"
#include "ipc/server/server.hpp"
#include "support/engine_test_view.hpp"
#include "variables/conditions.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core::testing {
namespace {

using cue::CueId;
using cue::CueType;
using cue::FlowControl;
using variables::RuntimeVariableValue;

// This helper and the next take and return the cue by value, so they can be nested inside a list
// of cues, as in continuing(with_flow(...)).
cue::Cue with_flow(cue::Cue c, FlowControl flow) {
    c.flow_control = std::move(flow);
    return c;
}

cue::Cue continuing(cue::Cue c, cue::ContinueMode mode = cue::ContinueMode::auto_continue) {
    c.continue_mode = mode;
    return c;
}

cue::Cue call(std::string id, std::string target, cue::CallMode mode = cue::CallMode::fire_and_continue) {
    cue::Cue c = make_cue(std::move(id), CueType::call);
    c.call_target_cue_id = CueId(std::move(target));
    c.call_mode = mode;
    return c;
}

FlowControl jump(std::string target) { return FlowControl{FlowControl::JumpToCue{CueId(std::move(target))}}; }

// "flag" is true.
variables::CueCondition flag_is_true() {
    // The comparison reads the variable's runtime value. While "flag" is not defined the condition
    // does not hold, so cases call add_flag before they rely on it.
    return variables::CueCondition{
        variables::LogicalOperator::and_,
        {variables::AtomicCondition{"flag", variables::ComparisonOperator::eq, RuntimeVariableValue::boolean(true)}}};
}

// Gives the flow cases a way to load several shows into one engine, a boolean variable to hold and
// release cues with, and the decision log as short strings. Cases read events() to collect what
// was raised since the last read, and sometimes call it only to throw earlier events away.
class Flow : public EngineTest {
protected:
    // A new show over a clean runtime.
    void load(std::vector<cue::Cue> cues) {
        // Runs, queue entries, waits and waiting calls are found by cue id, so leftovers could be
        // mistaken for cues of the next show that reuse an id. Variables and the flow decision log
        // are not reset here: cases set the flag before loading, and those that compare the whole
        // log after several loads clear it themselves.
        testing_view(*engine).playback().timers().end_all_runs();
        testing_view(*engine).playback().clear_go_queue();
        testing_view(*engine).playback().clear_condition_waits();
        testing_view(*engine).playback().clear_waiting_calls();
        testing_view(*engine).playback().disarm();
        testing_view(*engine).playback().clear_outcomes();
        EngineTest::load(std::move(cues));
    }
    void add_flag(bool value) {
        variables::RuntimeVariable flag;
        flag.id = "flag";
        flag.name = "Flag";
        flag.type = variables::RuntimeVariableType::boolean();
        // The default stays false whatever value is asked for, so add_flag(true) makes a condition
        // hold only if the runtime value is what gets read.
        flag.default_value = RuntimeVariableValue::boolean(false);
        flag.runtime_value = RuntimeVariableValue::boolean(value);
        testing_view(*engine).runtime().put_variable(flag);
    }
    // Writing the value alone releases nothing; the explicit re-evaluation looks at the waiting
    // cues again. The variable must already exist, because the result of the search is used
    // unchecked.
    void set_flag(bool value) {
        testing_view(*engine).runtime().find_variable("flag")->runtime_value = RuntimeVariableValue::boolean(value);
        testing_view(*engine).reevaluate_condition_waiting_cues();
    }
    // Each entry reads as cue, decision, target and result, with "-" for an absent target, for
    // example "a Skip Next Cue - ok".
    std::vector<std::string> flow_log() const {
        std::vector<std::string> out;
        for (const auto& e : engine->get_flow_decision_log()) {
            out.push_back(e.cue_id + " " + e.decision + " " + e.target.value_or("-") + " " + e.result);
        }
        return out;
    }
};

// ---- Conditions ---------------------------------------------------------------

TEST_F(Flow, EvaluatorsHoldForWhatIsMissingAndFollowTheOperators) {
    using variables::ComparisonOperator;
    using variables::LogicalOperator;
    add_flag(true);
    const variables::AtomicCondition flag_true{"flag", ComparisonOperator::eq, RuntimeVariableValue::boolean(true)};
    const variables::AtomicCondition flag_false{"flag", ComparisonOperator::eq, RuntimeVariableValue::boolean(false)};
    const variables::AtomicCondition unknown{"nobody", ComparisonOperator::eq, RuntimeVariableValue::boolean(true)};
    struct Case {
        const char* name;
        std::optional<variables::CueCondition> condition;
        bool holds;
    };
    // An empty "and" holds because nothing contradicts it, and an empty "or" fails because nothing
    // satisfies it. An unknown variable makes its comparison false and raises no error.
    const std::vector<Case> cases{
        {"absent", std::nullopt, true},
        {"empty and", variables::CueCondition{LogicalOperator::and_, {}}, true},
        {"empty or", variables::CueCondition{LogicalOperator::or_, {}}, false},
        {"unknown variable", variables::CueCondition{LogicalOperator::and_, {unknown}}, false},
        {"and, one false", variables::CueCondition{LogicalOperator::and_, {flag_true, flag_false}}, false},
        {"or, one true", variables::CueCondition{LogicalOperator::or_, {flag_false, flag_true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same condition goes into all three places on the cue, so one row checks each kind of
        // evaluation against the same expected answer.
        cue::Cue cue = timed_wait("c");
        cue.start_condition = c.condition;
        cue.continue_condition = c.condition;
        cue.wait_until_condition = c.condition;
        load({cue});
        for (ConditionWaitKind kind :
             {ConditionWaitKind::start, ConditionWaitKind::continue_, ConditionWaitKind::wait_until}) {
            EXPECT_EQ(testing_view(*engine).evaluate_cue_condition(CueId("c"), kind), c.holds);
        }
    }
    // A cue that does not exist counts as satisfied, the opposite of an unknown variable.
    EXPECT_TRUE(testing_view(*engine).evaluate_cue_condition(CueId("missing"), ConditionWaitKind::start));
}

TEST_F(Flow, AStartWaitHoldsTheCueUntilTheVariableReleasesIt) {
    add_flag(false);
    cue::Cue held = timed_wait("held", 5000);
    held.start_condition = flag_is_true();
    load({held, timed_wait("other", 5000)});

    ASSERT_TRUE(engine->go());
    auto seen = events();
    // The wait is reported twice, as a plain event and as a runtime event, which the fixture's
    // text marks with "rt:".
    EXPECT_EQ(count(seen, "cue_wait_entered held start"), 1u);
    EXPECT_EQ(count(seen, "rt:cue_wait_entered cue held | start"), 1u);
    // A held cue has no timer yet but already counts as active, so code that asks whether a cue is
    // busy must not look at timers alone.
    EXPECT_FALSE(has_timer("held"));
    EXPECT_TRUE(testing_view(*engine).is_cue_active(CueId("held")));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("held"));  // a held cue keeps the arming
    ASSERT_TRUE(engine->published_state().current_wait_condition);
    EXPECT_EQ(engine->published_state().current_wait_condition->kind, "start condition");

    // The operator arms elsewhere; the release starts the held cue without
    // taking the arming.
    testing_view(*engine).playback().arm(CueId("other"));
    set_flag(true);
    seen = events();
    ASSERT_GE(seen.size(), 3u);
    // The order matters to a listener: the release is announced in both forms, then the condition
    // is reported true, and only after that does the cue start.
    EXPECT_EQ(seen[0], "cue_wait_released held start condition satisfied");
    EXPECT_EQ(seen[1], "rt:cue_wait_released cue held | start condition satisfied");
    EXPECT_EQ(seen[2], "rt:cue_condition_true cue held | start condition satisfied");
    EXPECT_EQ(count(seen, "cue_started held"), 1u);
    EXPECT_TRUE(has_timer("held"));
    EXPECT_TRUE(testing_view(*engine).playback().condition_waits().empty());
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("other"));
}

TEST_F(Flow, WaitUntilIsCheckedFirstAndAWaitingCueGoedAgainPasses) {
    add_flag(false);
    cue::Cue held = timed_wait("held", 5000);
    held.wait_until_condition = flag_is_true();
    // Both conditions are false at the GO, so the kind of wait that is entered shows which of them
    // was looked at first.
    held.start_condition = flag_is_true();
    load({held});

    ASSERT_TRUE(engine->go());
    EXPECT_EQ(count(events(), "cue_wait_entered held wait_until"), 1u);
    // Waits are kept by cue id with one kind each, so a cue held by wait_until is not also listed
    // as waiting on its start condition.
    EXPECT_EQ(testing_view(*engine).playback().condition_waits().at(CueId("held")), ConditionWaitKind::wait_until);

    // GOed by hand while still waiting: both checks pass, and the cue leaves
    // its wait, so the condition coming true later does not start it again.
    testing_view(*engine).playback().arm(CueId("held"));
    ASSERT_TRUE(engine->go());
    EXPECT_TRUE(has_timer("held"));
    EXPECT_FALSE(testing_view(*engine).playback().condition_waits().contains(CueId("held")));
}

TEST_F(Flow, AContinueConditionHoldsTheAutoContinueUntilReleased) {
    add_flag(false);
    cue::Cue a = continuing(timed_wait("a"));
    a.continue_condition = flag_is_true();
    load({a, timed_wait("b", 5000)});

    ASSERT_TRUE(engine->go());
    auto seen = events();
    EXPECT_EQ(count(seen, "rt:cue_wait_entered cue a | continue"), 1u);
    EXPECT_EQ(count_prefix(seen, "cue_wait_entered"), 0u);  // only the runtime event
    // The cue itself has started by now; what is held back is only the step to the next one, which
    // is why b has no timer.
    EXPECT_EQ(testing_view(*engine).playback().condition_waits().at(CueId("a")), ConditionWaitKind::continue_);
    EXPECT_FALSE(has_timer("b"));

    set_flag(true);
    seen = events();
    EXPECT_EQ(count(seen, "cue_auto_continued b a"), 1u);
    ASSERT_EQ(testing_view(*engine).playback().go_queue().size(), 1u);  // the tick's GO starts it
    // The release queues b and arms it but does not start it. The held step was at depth 0, so the
    // entry carries depth 1.
    EXPECT_EQ(testing_view(*engine).playback().go_queue().front(), (GoQueueEntry{CueId("b"), 1}));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("b"));
}

TEST_F(Flow, AContinueWaitPerformsTheStepItHeld) {
    add_flag(false);
    cue::Cue a = continuing(timed_wait("a", 5000), cue::ContinueMode::auto_follow);
    a.continue_condition = flag_is_true();
    load({a, timed_wait("b", 5000), timed_wait("c", 5000)});
    ASSERT_TRUE(engine->go());
    // The wait kind records which step was held, follow or continue. The release reads it from
    // there and not from the cue, whose mode is changed below.
    EXPECT_EQ(testing_view(*engine).playback().condition_waits().at(CueId("a")), ConditionWaitKind::continue_follow);
    EXPECT_EQ(engine->published_state().current_wait_condition->kind, "continue condition");

    // Edited while it waits: the release still follows on as it was held.
    engine->show().edit_cue_list().modify(CueId("a"), [](cue::Cue& c) { c.continue_mode = cue::ContinueMode::manual; });
    // Throws away the events so far, so that the next read holds only what the release raises.
    events();
    set_flag(true);
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_wait_released a continue condition satisfied"), 1u);
    EXPECT_EQ(count(seen, "cue_auto_followed b a"), 1u);
    ASSERT_EQ(testing_view(*engine).playback().go_queue().size(), 1u);
    EXPECT_EQ(testing_view(*engine).playback().go_queue().front(), (GoQueueEntry{CueId("b"), 1}));
}

TEST_F(Flow, AContinueReleasedAtTheChainLimitIsBlocked) {
    add_flag(false);
    cue::Cue a = continuing(timed_wait("a"));
    a.continue_condition = flag_is_true();
    load({a, timed_wait("b", 5000)});
    // The wait and its depth are put in place directly, which saves building a real chain of 64
    // cues to reach the limit.
    testing_view(*engine).playback().wait_on_condition(CueId("a"), ConditionWaitKind::continue_);
    testing_view(*engine).playback().continue_at_depth(64);

    set_flag(true);
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_auto_flow_blocked Chain depth limit exceeded a"), 1u);
    // The blocked release still uses up its wait, so a later change of the variable does not try
    // the same step again.
    EXPECT_TRUE(testing_view(*engine).playback().condition_waits().empty());
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
}

// ---- Continue modes ---------------------------------------------------------------

TEST_F(Flow, ContinueModesQueueTheNextCueOneStepDeeper) {
    load({continuing(timed_wait("a")), timed_wait("b"), timed_wait("c", 5000)});
    // The queued entry is one deeper than the cue it comes from: 63 gives 64, which is still
    // accepted. A continue that starts from 64 is refused and leaves the queue as it was.
    testing_view(*engine).handle_continue_mode(CueId("a"), cue::ContinueMode::auto_continue, 63);
    ASSERT_EQ(testing_view(*engine).playback().go_queue().size(), 1u);
    EXPECT_EQ(testing_view(*engine).playback().go_queue().front(), (GoQueueEntry{CueId("b"), 64}));
    // b's own continue from there is refused.
    testing_view(*engine).handle_continue_mode(CueId("b"), cue::ContinueMode::auto_continue, 64);
    EXPECT_EQ(testing_view(*engine).playback().go_queue().size(), 1u);
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_auto_continued b a", "cue_armed b",
                                                  "cue_auto_flow_blocked Chain depth limit exceeded b"}));

    // Auto-follow queues the armed cue, and nothing when nothing is armed.
    testing_view(*engine).playback().clear_go_queue();
    // b is still armed from the auto-continue above, and that is what auto-follow picks up; it
    // takes the armed cue and does not look for the next row itself.
    testing_view(*engine).handle_continue_mode(CueId("a"), cue::ContinueMode::auto_follow, 0);
    EXPECT_EQ(testing_view(*engine).playback().go_queue().front(), (GoQueueEntry{CueId("b"), 1}));
    testing_view(*engine).playback().clear_go_queue();
    testing_view(*engine).playback().disarm();
    testing_view(*engine).handle_continue_mode(CueId("a"), cue::ContinueMode::auto_follow, 0);
    testing_view(*engine).handle_continue_mode(CueId("c"), cue::ContinueMode::auto_continue, 0);  // last row
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
    // Only the first of the three calls leaves an event. Following with nothing armed and
    // continuing from the last row pass silently, without a blocked event.
    EXPECT_EQ(events(), (std::vector<std::string>{"cue_auto_followed b a"}));
}

TEST_F(Flow, AnAutoFollowChainStartsEachCueInOneGo) {
    load({continuing(timed_wait("a", 5000), cue::ContinueMode::auto_follow),
          continuing(timed_wait("b", 5000), cue::ContinueMode::auto_follow), timed_wait("c", 5000),
          timed_wait("d", 5000)});
    // One GO works through the queue it fills: a queues b, b queues c, and c queues nothing
    // because it has no continue mode set. The arming therefore rests on d, which has not been
    // started.
    ASSERT_TRUE(engine->go());
    EXPECT_TRUE(has_timer("a"));
    EXPECT_TRUE(has_timer("b"));
    EXPECT_TRUE(has_timer("c"));
    EXPECT_FALSE(has_timer("d"));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("d"));
    EXPECT_EQ(testing_view(*engine).playback().continue_chain_depth(), 0u);  // back at rest after GO
}

// ---- Flow control and jumps -----------------------------------------------------------

TEST_F(Flow, JumpsAreRefusedForThemselvesCirclesAndLongChains) {
    load({with_flow(timed_wait("self"), jump("self"))});
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(count(events(), "cue_auto_flow_blocked Cue cannot jump to itself self"), 1u);
    EXPECT_EQ(flow_log(), (std::vector<std::string>{"self Jump To Cue self blocked: self-jump"}));
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
    EXPECT_FALSE(has_timer("self"));

    // The circle is found when a comes round again: a jumps to b, b jumps back to a, and the
    // second jump from a to b is refused. The first jump is therefore still reported as performed.
    load({with_flow(timed_wait("a"), jump("b")), with_flow(timed_wait("b"), jump("a"))});
    ASSERT_TRUE(engine->go());
    const auto seen = events();
    EXPECT_EQ(count(seen, "jump_performed a b"), 1u);
    EXPECT_EQ(count(seen, "cue_auto_flow_blocked Circular jump chain detected a"), 1u);
    auto log = flow_log();
    EXPECT_EQ(log.back(), "a Jump To Cue b blocked: circular jump");

    // 66 cues each jumping to the next: 64 jumps succeed within one GO.
    std::vector<cue::Cue> chain;
    // The loop builds j0 to j65, and j65 has no jump. Counting from j0, the jump out of j63 is the
    // 64th and succeeds, and the one out of j64 is the 65th and is refused.
    for (int i = 0; i <= 65; ++i) {
        const std::string id = "j" + std::to_string(i);
        chain.push_back(i < 65 ? with_flow(timed_wait(id), jump("j" + std::to_string(i + 1))) : timed_wait(id, 5000));
    }
    load(chain);
    testing_view(*engine).playback().arm(CueId("j0"));
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(count(events(), "cue_auto_flow_blocked Jump chain depth limit exceeded j64"), 1u);
    log = flow_log();
    EXPECT_EQ(log.back(), "j64 Jump To Cue j65 blocked: depth limit");
    // The log still holds decisions from the earlier shows, so only its last 65 entries are
    // counted: 64 jumps that worked and the one that was blocked.
    EXPECT_EQ(std::count_if(log.end() - 65, log.end(), [](const std::string& s) { return s.ends_with(" ok"); }), 64);
    EXPECT_FALSE(has_timer("j65"));

    // A new GO starts a new chain.
    testing_view(*engine).playback().arm(CueId("j60"));
    // From j60 only five jumps are needed to reach j65. This would fail if the count, or the
    // memory of cues already visited, were carried over from the GO before.
    ASSERT_TRUE(engine->go());
    EXPECT_TRUE(has_timer("j65"));
}

TEST_F(Flow, AJumpToAMarkerTheTargetLacksStillJumps) {
    load({with_flow(timed_wait("a"), FlowControl{FlowControl::JumpToMarker{CueId("t"), "no-such-marker"}}),
          timed_wait("b"), timed_wait("t", 5000)});
    ASSERT_TRUE(engine->go());
    EXPECT_TRUE(has_timer("t"));
    // The missing marker must not leave a jump target behind for a later cue to pick up; the event
    // still names the marker that was asked for.
    EXPECT_FALSE(testing_view(*engine).playback().jump_target());
    EXPECT_EQ(count(events(), "jump_performed no-such-marker a t"), 1u);
}

TEST_F(Flow, SkipNextThenAutoContinueStartsTheSecondCue) {
    load({continuing(with_flow(timed_wait("a"), FlowControl{FlowControl::SkipNext{}})), timed_wait("b", 5000),
          timed_wait("c", 5000)});
    ASSERT_TRUE(engine->go());
    const auto seen = events();
    // The skip and the auto-continue add up: b is passed over and reported as skipped, and the
    // continue then goes from a to c. The pending action must be used up by then, or it would
    // apply to another cue.
    EXPECT_EQ(count(seen, "rt:flow_skip cue a"), 1u);
    EXPECT_EQ(count(seen, "rt:cue_skipped cue b | skipped by flow control from a"), 1u);
    EXPECT_EQ(count(seen, "cue_auto_continued c a"), 1u);
    EXPECT_FALSE(has_timer("b"));
    EXPECT_TRUE(has_timer("c"));
    EXPECT_FALSE(testing_view(*engine).playback().pending_flow_action());
    EXPECT_EQ(flow_log(), (std::vector<std::string>{"a Skip Next Cue - ok"}));
}

TEST_F(Flow, GroupAndShowActionsActInsteadOfStartingTheCue) {
    // A scene group whose first child carries the action, with a sibling
    // queued behind it and waiting on a condition.
    const auto run_scene = [&](FlowControl action) {
        load({group("g", cue::GroupMode::scene), child_of(with_flow(timed_wait("ctl"), std::move(action)), "g"),
              child_of(timed_wait("s1", 5000), "g"), timed_wait("after", 5000)});
        // "after" runs outside the group, so it tells the actions apart: aborting the group leaves
        // its timer alone, while stopping the show ends it.
        testing_view(*engine).playback().timers().start_run(
            CueId("after"), timer_at(h.clock->now_mono(), CuePhase::running, 0, 5000, 0));
        // This wait on the sibling checks that ending the group also removes its children from the
        // condition waits, where a later variable change could otherwise start them.
        testing_view(*engine).playback().wait_on_condition(CueId("s1"), ConditionWaitKind::start);
        testing_view(*engine).playback().arm(CueId("g"));
        EXPECT_TRUE(engine->go());
        EXPECT_FALSE(has_timer("s1"));
        EXPECT_FALSE(has_timer("g"));
        EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
        EXPECT_TRUE(testing_view(*engine).playback().condition_waits().empty());
        const auto seen = events();
        // The group itself starts and is stopped within the same GO, while neither of its children
        // is ever reported as started.
        EXPECT_EQ(count(seen, "cue_started g"), 1u);
        EXPECT_EQ(count(seen, "cue_stopped g"), 1u);
        EXPECT_EQ(count(seen, "cue_started ctl"), 0u);
        EXPECT_EQ(count(seen, "cue_started s1"), 0u);
        return seen;
    };

    auto seen = run_scene(FlowControl{FlowControl::AbortGroup{}});
    EXPECT_EQ(count(seen, "rt:flow_abort_group cue ctl"), 1u);
    // An abort is reported with group_restarted as well. What separates it from a restart here is
    // the arming: an abort moves on to the cue behind the group, a restart goes back to the
    // group's first child.
    EXPECT_EQ(count(seen, "group_restarted g ctl"), 1u);
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("after"));
    EXPECT_TRUE(has_timer("after"));
    EXPECT_EQ(flow_log().back(), "ctl Abort Current Group g ok");

    seen = run_scene(FlowControl{FlowControl::RestartGroup{}});
    EXPECT_EQ(count(seen, "rt:flow_restart_group cue ctl"), 1u);
    EXPECT_EQ(count(seen, "cue_armed ctl"), 1u);
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("ctl"));
    EXPECT_EQ(flow_log().back(), "ctl Restart Group g ok");

    seen = run_scene(FlowControl{FlowControl::StopShow{}});
    EXPECT_EQ(count(seen, "rt:flow_stop_show cue ctl"), 1u);
    EXPECT_EQ(count(seen, "rt:cue_aborted cue after"), 1u);
    EXPECT_EQ(count(seen, "stop_requested ctl"), 1u);
    // Stopping the show reaches beyond the group: the unrelated run of "after" is aborted and the
    // arming is cleared too.
    EXPECT_TRUE(testing_view(*engine).playback().timers().empty());
    EXPECT_FALSE(testing_view(*engine).playback().armed_cue_id());
    EXPECT_EQ(flow_log().back(), "ctl Stop Show - ok");

    // A top-level cue has no group to abort; external-only actions are logged only.
    load({with_flow(timed_wait("top"), FlowControl{FlowControl::AbortGroup{}}),
          with_flow(timed_wait("ext"), FlowControl{FlowControl::PanicShow{}}), timed_wait("end", 5000)});
    // Loading keeps the decision log, so it is emptied here to let the comparison below cover the
    // log as a whole.
    testing_view(*engine).runtime().clear_logs();
    testing_view(*engine).playback().arm(CueId("top"));
    ASSERT_TRUE(engine->go());
    testing_view(*engine).playback().arm(CueId("ext"));
    ASSERT_TRUE(engine->go());
    seen = events();
    // The ignored panic still raises the flow_stop_show runtime event. That the action was not
    // carried out shows only in the log text and in the missing panic message.
    EXPECT_EQ(count(seen, "rt:flow_stop_show cue ext"), 1u);
    EXPECT_EQ(flow_log(), (std::vector<std::string>{"top Abort Current Group - no parent group",
                                                    "ext Panic - ignored: external-trigger only"}));
    EXPECT_FALSE(testing_view(*engine).playback().panic_message());
    EXPECT_FALSE(has_timer("top"));
    EXPECT_FALSE(has_timer("ext"));
}

TEST_F(Flow, TheDecisionLogKeepsTheNewestHundredOldestFirst) {
    for (int i = 1; i <= 101; ++i) {
        testing_view(*engine).record_flow_decision(CueId("c" + std::to_string(i)), "GO", std::nullopt, "ok");
    }
    const auto log = engine->get_flow_decision_log();
    // The hundred and first entry pushes out c1, so the log starts at c2.
    ASSERT_EQ(log.size(), 100u);
    EXPECT_EQ(log.front().cue_id, "c2");
    EXPECT_EQ(log.back().cue_id, "c101");
}

TEST(FlowDecisionLogMethod, ServesTheLogOldestFirstWithoutAbsentTargets) {
    Harness h;
    auto made = h.make();
    testing_view(*made).record_flow_decision(CueId("a"), "Skip Next Cue", std::nullopt, "ok");
    testing_view(*made).record_flow_decision(CueId("b"), "Jump To Cue", CueId("c"), "blocked: target not found");
    // The engine moves into the handle here and "made" is empty afterwards, so the decisions have
    // to be recorded before this line.
    const ipc::server::EngineHandle handle = ipc::server::make_engine_handle(std::move(made));
    auto request = ipc::parse_request(R"({"jsonrpc":"2.0","id":4,"method":"flow_decision.get_log"})");
    ASSERT_TRUE(request);
    auto reply = ipc::server::IpcServer::handle_request(handle, std::move(*request));
    ASSERT_TRUE(reply);
    // The first entry has no target, and the key is left out of its object. Both timestamps are 0
    // because the manual clock was never advanced.
    EXPECT_EQ(ipc::to_line(*reply),
              R"({"jsonrpc":"2.0","id":4,"result":[)"
              R"({"cue_id":"a","decision":"Skip Next Cue","result":"ok","timestamp_ms":0},)"
              R"({"cue_id":"b","decision":"Jump To Cue","result":"blocked: target not found","target":"c",)"
              R"("timestamp_ms":0}]})");
}

// ---- Call cues ------------------------------------------------------------------------

TEST_F(Flow, CallChecksRefuseWithTheirTexts) {
    cue::Cue no_target = make_cue("none", CueType::call);
    load({no_target, call("self", "self"), group("g", cue::GroupMode::sequential), child_of(call("inside", "g"), "g"),
          call("lost", "ghost"), timed_wait("busy", 5000), call("again", "busy")});
    // "busy" is given a run directly, with no GO, so the last row finds its target running and no
    // events from that cue mix with those being counted.
    testing_view(*engine).playback().timers().start_run(CueId("busy"),
                                                        timer_at(h.clock->now_mono(), CuePhase::running, 0, 5000, 0));
    const std::vector<std::pair<std::string, std::string>> cases{
        {"none", "Call Cue has no target"},
        {"self", "Call Cue cannot target itself"},
        {"inside", "Call Cue cannot target an ancestor Group"},
        {"lost", "Call Cue target 'ghost' not found"},
        {"again", "Call Cue target 'busy' is already running"},
    };
    for (const auto& [id, text] : cases) {
        SCOPED_TRACE(id);
        testing_view(*engine).playback().arm(CueId(id));
        ASSERT_TRUE(engine->go());
        const auto seen = events();
        // A refused Call still counts as started and its GO still succeeds. The failure appears as
        // a playback error carrying the text, no completion follows, and the Call is not left
        // among the waiting ones.
        EXPECT_EQ(count(seen, "cue_started " + id), 1u);
        EXPECT_EQ(count(seen, "cue_playback_error " + id + " " + text), 1u);
        EXPECT_EQ(count(seen, "cue_completed " + id), 0u);
        EXPECT_FALSE(testing_view(*engine).playback().waiting_calls().contains(CueId(id)));
    }
}

TEST_F(Flow, AFireAndContinueCallStartsItsTargetWithoutMovingTheArming) {
    load({continuing(call("c", "t")), timed_wait("next", 5000), timed_wait("t", 5000)});
    ASSERT_TRUE(engine->go());
    const auto seen = events();
    const auto launched = std::find(seen.begin(), seen.end(), "call_target_launched fire_and_continue c t");
    ASSERT_NE(launched, seen.end());
    // The search begins at the launch, so the completion has to come after it; a Call that
    // completed before launching its target would fail here.
    EXPECT_NE(std::find(launched, seen.end(), "cue_completed c"), seen.end());
    EXPECT_TRUE(has_timer("t"));
    // "next" is the row after the Call. Had starting t moved the arming, the auto-continue could
    // have gone on from t instead.
    EXPECT_TRUE(has_timer("next"));  // its own auto-continue
    EXPECT_EQ(testing_view(*engine).playback().call_nesting_depth(), 0u);
}

TEST_F(Flow, AWaitingCallCompletesWhenItsTargetHasFinished) {
    load({call("c", "memo", cue::CallMode::wait_for_completion), make_cue("memo", CueType::memo),
          call("c2", "t", cue::CallMode::wait_for_completion), timed_wait("t", 1000), timed_wait("end", 5000)});

    // A memo without acknowledgement finishes at once: the Call with it.
    ASSERT_TRUE(engine->go());
    auto seen = events();
    EXPECT_EQ(count(seen, "cue_completed memo"), 1u);
    EXPECT_EQ(count(seen, "cue_completed c"), 1u);
    EXPECT_EQ(count(seen, "call_target_launched wait_for_completion c memo"), 1u);
    // A target that finishes while it is being launched must not leave its Call in the waiting
    // list, since no later completion would come to release it.
    EXPECT_TRUE(testing_view(*engine).playback().waiting_calls().empty());

    testing_view(*engine).playback().arm(CueId("c2"));
    ASSERT_TRUE(engine->go());
    EXPECT_TRUE(testing_view(*engine).playback().waiting_calls().contains(CueId("c2")));
    EXPECT_TRUE(testing_view(*engine).is_cue_active(CueId("c2")));
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(),
              CueId("c2"));  // a waiting Call moves it when it completes
    // GOing the waiting Call by id does nothing.
    events();
    // The call reports success although nothing happens: no event is raised and the target is not
    // launched a second time.
    ASSERT_TRUE(testing_view(*engine).go_cue_id(CueId("c2")));
    EXPECT_TRUE(events().empty());

    h.clock->advance(std::chrono::milliseconds(1000));
    // One pass is enough for both: the 1000 ms of t have run out, its completion is noticed, and
    // the Call waiting for it completes in the same pass.
    testing_view(*engine).process_timers_light();
    seen = events();
    EXPECT_EQ(count(seen, "cue_completed t"), 1u);
    EXPECT_EQ(count(seen, "cue_completed c2"), 1u);
    EXPECT_TRUE(testing_view(*engine).playback().waiting_calls().empty());
    // The arming moves to the row after the Call, which happens to be t itself, even though t has
    // just finished.
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("t"));
}

TEST_F(Flow, StoppingTheTargetFailsTheWaitingCall) {
    load({group("g", cue::GroupMode::scene), child_of(timed_wait("t", 5000), "g"),
          call("c", "t", cue::CallMode::wait_for_completion)});
    testing_view(*engine).playback().arm(CueId("c"));
    ASSERT_TRUE(engine->go());
    ASSERT_TRUE(testing_view(*engine).playback().waiting_calls().contains(CueId("c")));
    events();

    // The stop names the group and not the target, so the waiting Call has to be found through the
    // cues that the group contains.
    testing_view(*engine).stop_cue_by_id_internal(CueId("g"));  // a group that holds the target
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_playback_error c Call Cue target was stopped before completion"), 1u);
    EXPECT_EQ(count(seen, "cue_completed c"), 0u);
    EXPECT_TRUE(testing_view(*engine).playback().waiting_calls().empty());
    EXPECT_EQ(testing_view(*engine).playback().last_error_cue_id(), CueId("c"));
}

TEST_F(Flow, SeventeenChainedCallsStopAtTheNestingLimit) {
    std::vector<cue::Cue> cues;
    // Each cue calls the next: c1 to c16 launch their targets, which makes 16, and c17 is refused
    // one level deeper, so c18 never starts.
    for (int i = 1; i <= 17; ++i) cues.push_back(call("c" + std::to_string(i), "c" + std::to_string(i + 1)));
    cues.push_back(timed_wait("c18", 5000));
    load(cues);
    ASSERT_TRUE(engine->go());
    const auto seen = events();
    EXPECT_EQ(count_prefix(seen, "call_target_launched"), 16u);
    EXPECT_EQ(count(seen, "cue_playback_error c17 Call Cue depth limit exceeded"), 1u);
    EXPECT_FALSE(has_timer("c18"));
    // The depth must be back at zero although the innermost Call failed, or later Calls would
    // start with part of the limit already used.
    EXPECT_EQ(testing_view(*engine).playback().call_nesting_depth(), 0u);
}

TEST_F(Flow, ACallWhoseTargetStopsEverythingLeavesNoNestingBehind) {
    // The stop-all ends the Call chain while the Call is still launching:
    // coming back out of it must not count the nesting below zero.
    load({call("c", "stop"), make_cue("stop", CueType::stop), call("c2", "t"), timed_wait("t", 5000)});
    ASSERT_TRUE(engine->go());
    EXPECT_EQ(testing_view(*engine).playback().call_nesting_depth(), 0u);

    // A second, ordinary Call proves that the depth left behind can still be counted from: it
    // launches its target without a depth error.
    testing_view(*engine).playback().arm(CueId("c2"));
    ASSERT_TRUE(engine->go());
    const auto seen = events();
    EXPECT_EQ(count(seen, "call_target_launched fire_and_continue c2 t"), 1u);
    EXPECT_EQ(count_prefix(seen, "cue_playback_error"), 0u);
    EXPECT_TRUE(has_timer("t"));
}

TEST_F(Flow, ACallAmongQueuedSceneSiblingsReallyStartsItsTarget) {
    load({group("scene", cue::GroupMode::scene), child_of(call("c", "t"), "scene"),
          child_of(timed_wait("sibling", 5000), "scene"), timed_wait("after", 5000), timed_wait("t", 5000)});
    testing_view(*engine).playback().arm(CueId("scene"));
    ASSERT_TRUE(engine->go());
    // The Call runs while its sibling is still waiting in the GO queue. Its target must get a real
    // start within this same GO and must not be lost among the queued entries.
    EXPECT_TRUE(has_timer("t"));
    EXPECT_TRUE(has_timer("sibling"));
    EXPECT_TRUE(testing_view(*engine).playback().go_queue().empty());
    const auto seen = events();
    EXPECT_EQ(count(seen, "cue_started t"), 1u);
    EXPECT_EQ(count(seen, "call_target_launched fire_and_continue c t"), 1u);
    // The arming goes to the cue behind the scene; starting t through the Call does not pull it
    // further down the list.
    EXPECT_EQ(testing_view(*engine).playback().armed_cue_id(), CueId("after"));
}

}  // namespace
}  // namespace tiberlin::core::testing
