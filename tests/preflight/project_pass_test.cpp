// The preflight issue model and the project-level pass: the condition hash,
// the JSON form, the empty project, the hierarchy checks (long chains
// included) and the flow and timing checks of groups, scenes, timers, memos,
// waits, stops and calls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "preflight/cue_lookup.hpp"
#include "preflight/pass_fixture.hpp"

namespace tiberlin::preflight::testing {
namespace {

using cue::CueType;

// Pins down what the issue model and the project pass return: hashes, JSON text, codes, messages
// and their order. Most tests build cues with `make_cue` and `child_of`, send them through
// `run_pass` and compare the lists of codes, while the timer test calls its check directly with a
// small context. Where a comparison is unfiltered, the cues must be free of unrelated findings;
// elsewhere `with_prefix` or the cue id narrows the result first.
TEST(PreflightIssueModel, ConditionHashesAreSipHashOfTheKeyAndAClosingByte) {
    // The expected values are written out as 16 hex digits, a 64-bit hash, so a change to the
    // hashed bytes or to the way the result is printed shows up here.
    EXPECT_EQ(compute_condition_hash("abc"), "ef09e0f4895a251d");
    EXPECT_EQ(compute_condition_hash(""), "30406ea523c53def");
    EXPECT_EQ(compute_condition_hash("unbound:b1:Unbound"), "d3e1c1ff593a2259");
}

TEST(PreflightIssueModel, JsonWritesCueIdAsNullAndLeavesOutAMissingHash) {
    PreflightResult result;
    result.add_error(std::nullopt, "project.empty", "T", "M");
    // `add` files the issue by its severity: this warning has to turn up in the second array,
    // while `add_error` filled the first.
    result.add(PreflightIssue{PreflightSeverity::warning, "c1", "a.b", "T2", "M2", "0123456789abcdef"});
    // The keys come in alphabetical order, not in the order of the struct's fields. A missing cue
    // id is written as null, but a missing hash drops its key altogether.
    EXPECT_EQ(json::dump(json::to_value(result)),
              R"({"errors":[{"code":"project.empty","cue_id":null,"message":"M","severity":"error","title":"T"}],)"
              R"("warnings":[{"code":"a.b","condition_hash":"0123456789abcdef","cue_id":"c1","message":"M2",)"
              R"("severity":"warning","title":"T2"}]})");
    // Both arrays are written even when empty, so a reader can count on finding the two keys.
    EXPECT_EQ(json::dump(json::to_value(PreflightResult{})), R"({"errors":[],"warnings":[]})");
}

TEST(ProjectPass, AnEmptyProjectGivesOnlyTheEmptyError) {
    const PreflightResult result = run_pass({});
    // Stops the test if the count is wrong, because the next check indexes the list.
    ASSERT_EQ(result.errors.size(), 1u);
    // Compares the whole issue, so the absent cue id and the absent hash are checked along with
    // the texts.
    EXPECT_EQ(result.errors[0],
              (PreflightIssue{PreflightSeverity::error, std::nullopt, "project.empty", "No cues in project",
                              "This project has no cues. Add at least one cue before entering Show Mode.",
                              std::nullopt}));
    EXPECT_TRUE(result.warnings.empty());
}

TEST(ProjectPass, ParentChecks) {
    // Its own parent: the cycle first (a project-wide finding), then the cue's.
    PreflightResult self = run_pass({child_of("c", make_cue("c", CueType::memo, "Memo C"))});
    // A memo is not a group either, yet no `structure.parent_not_group` is expected: being its own
    // parent takes the place of that check.
    EXPECT_EQ(codes(self.errors), (std::vector<std::string>{"structure.hierarchy_cycle", "structure.parent_is_self"}));
    EXPECT_EQ(self.errors[0].cue_id, std::nullopt);
    EXPECT_EQ(self.errors[1].cue_id, "c");
    EXPECT_EQ(self.errors[1].message, "Cue 'Memo C' has its own ID as parent. A cue cannot be its own parent.");

    // A parent that is not a group: both names, the child's id.
    PreflightResult not_group = run_pass({make_cue("a", CueType::audio), child_of("a", make_cue("c", CueType::memo))});
    // Filtered by prefix because the audio cue has no file and may bring findings of other
    // sections.
    const auto structure = with_prefix(not_group.errors, "structure.");
    ASSERT_EQ(structure.size(), 1u);
    EXPECT_EQ(structure[0].code, "structure.parent_not_group");
    EXPECT_EQ(structure[0].cue_id, "c");
    EXPECT_EQ(structure[0].message,
              "Cue 'c' is a child of 'a', which is not a Group cue. Only Group cues can contain children.");

    // A missing parent is no cycle.
    PreflightResult missing = run_pass({child_of("ghost", make_cue("c", CueType::memo))});
    // The walk up the parents simply ends at an id no cue has, so nothing is reported as a loop.
    EXPECT_EQ(codes(with_prefix(missing.errors, "structure.")),
              (std::vector<std::string>{"structure.parent_not_found"}));

    // Two cycles: one cycle finding; every cue still gets its parent check.
    PreflightResult cycles = run_pass({child_of("b", make_cue("a", CueType::group)),
                                       child_of("a", make_cue("b", CueType::group)),
                                       child_of("d", make_cue("c", CueType::group)),
                                       child_of("c", make_cue("d", CueType::group))});
    // The loops are a with b and c with d. All four are groups and all parents exist, so the
    // single project-wide finding is all that remains.
    EXPECT_EQ(codes(with_prefix(cycles.errors, "structure.")),
              (std::vector<std::string>{"structure.hierarchy_cycle"}));

    // The parent named is the first cue with the id.
    PreflightResult repeated = run_pass({make_cue("g", CueType::audio), make_cue("g", CueType::group),
                                         child_of("g", make_cue("c", CueType::memo))});
    EXPECT_EQ(codes(with_prefix(repeated.errors, "structure.")),
              (std::vector<std::string>{"structure.parent_not_group"}));
}

// A parent chain and a jump chain of 100,000 cues each, ending in a loop,
// give what a short chain gives, without a deep recursion.
TEST(ProjectPass, LongChainsEndingInLoopsAreSearchedWithoutRecursion) {
    // The short chain shows the expected answer and the long one must match it. Recursing once per
    // cue could overflow the stack at 100,000, and walking afresh from each cue would take about 5
    // billion steps.
    for (const int length : {3, 100'000}) {
        std::vector<cue::CueRecordPtr> records;
        const cue::Cue group = make_cue("g", CueType::group);
        for (int i = 0; i < length; ++i) {
            cue::Cue c = group;
            c.id = cue::CueId("g" + std::to_string(i));
            // Each group is the parent of the one before it; the last closes
            // a loop with the one before it.
            c.parent_id = cue::CueId("g" + std::to_string(i + 1 < length ? i + 1 : i - 1));
            // The jump goes to the same cue as the parent link, so both searches meet the same
            // shape. With length 3 that is g0 to g1 to g2 and back to g1. The id is read here,
            // before the cue is moved into its record.
            c.flow_control = cue::FlowControl{cue::FlowControl::JumpToCue{c.parent_id.value()}};
            records.push_back(cue::make_cue_record(std::move(c)));
        }
        const PreflightResult result = run_records(cue::CueRecords(records));
        const auto structure = with_prefix(result.errors, "structure.");
        EXPECT_EQ(codes(structure), (std::vector<std::string>{"structure.hierarchy_cycle"})) << length;
        const auto jumps = with_prefix(result.errors, "flow.");
        // Every cue in the chain jumps towards the same loop, yet only one finding is expected for
        // all of them.
        ASSERT_EQ(jumps.size(), 1u) << length;
        EXPECT_EQ(jumps[0].code, "flow.circular_jump");
        // The walk from the first cue led into the loop: it is the one named.
        EXPECT_EQ(jumps[0].cue_id, "g0") << length;
    }
}

TEST(ProjectPass, IssuesComeInTheOrderOfTheSectionsAndCueByCue) {
    cue::Cue stop = make_cue("s", CueType::stop, "Stop");
    stop.target_cue_id = cue::CueId("nowhere");
    cue::Cue call = make_cue("k", CueType::call, "Call");
    // This cue has two faults, an unknown parent and no call target, to show the order of findings
    // within one cue.
    call.parent_id = cue::CueId("ghost");
    const PreflightResult result = run_pass({stop, call, child_of("x", make_cue("x", CueType::memo))});
    // The project-wide cycle comes first, then the cues in show order. For 'k' the parent finding
    // precedes the call finding, and the parent finding of 'x' follows both, so the list is not
    // grouped by code.
    EXPECT_EQ(codes(result.errors),
              (std::vector<std::string>{"structure.hierarchy_cycle", "stop.target_not_found", "structure.parent_not_found",
                                        "call.target_missing", "structure.parent_is_self"}));
}

TEST(FlowChecks, GroupsAndScenes) {
    // No mode is set, and the expected texts show that a group is sequential by default.
    cue::Cue sequential = make_cue("G", CueType::group);
    const PreflightResult empty = run_pass({sequential});
    ASSERT_EQ(empty.warnings.size(), 1u);
    EXPECT_EQ(empty.warnings[0].title, "Empty Sequential Group");
    EXPECT_EQ(empty.warnings[0].message, "Sequential Group 'G' has no child cues. GO will have no effect.");

    // A grandchild makes the group non-empty; the child group is empty.
    const PreflightResult nested = run_pass({sequential, child_of("G", make_cue("H", CueType::group))});
    // The message list is unfiltered, so it proves both that 'H' is reported and that 'G' is not.
    EXPECT_EQ(messages(nested.warnings),
              (std::vector<std::string>{"Sequential Group 'H' has no child cues. GO will have no effect."}));

    cue::Cue scene = make_cue("S", CueType::group, "Scene 1");
    scene.group_mode = cue::GroupMode::scene;
    // Builds a timer inside the scene. The duration of 1000 ms keeps the warning about zero-length
    // timers out of the way.
    auto timer = [](std::string id, cue::TimerStartMode mode) {
        cue::Cue t = child_of("S", make_cue(std::move(id), CueType::timer));
        t.timer_start_mode = mode;
        t.duration_ms = 1000;
        return t;
    };
    const auto manual = cue::TimerStartMode::manual;
    const auto automatic = cue::TimerStartMode::auto_start;
    // Each case lists the scene's children and the codes expected on the scene itself. One visual
    // removes the background warning and two videos bring another. A memo beside a manual timer
    // still leaves the scene with manual timers only, but an added audio cue lifts that warning.
    const struct {
        std::vector<cue::Cue> children;
        std::vector<std::string> codes;
    } cases[] = {
        {{}, {"group.empty"}},
        {{timer("t1", automatic)}, {"scene.timer.no_visual_background"}},
        {{timer("t1", automatic), child_of("S", make_cue("v1", CueType::video)),
          child_of("S", make_cue("v2", CueType::video))},
         {"scene.visual.multiple_backgrounds"}},
        {{timer("t1", automatic), timer("t2", automatic), child_of("S", make_cue("i1", CueType::image))},
         {"scene.timer.multiple_overlays"}},
        {{timer("t1", manual), child_of("S", make_cue("m", CueType::memo))},
         {"scene.timer.no_visual_background", "scene.manual_timers_only"}},
        {{timer("t1", manual), child_of("S", make_cue("m", CueType::memo)), child_of("S", make_cue("a", CueType::audio))},
         {"scene.timer.no_visual_background"}},
    };
    for (const auto& c : cases) {
        std::vector<cue::Cue> cues{scene};
        cues.insert(cues.end(), c.children.begin(), c.children.end());
        const PreflightResult result = run_pass(cues);
        std::vector<PreflightIssue> found;
        for (const PreflightIssue& w : result.warnings) {
            // The children can draw warnings of their own, such as the one for a manual timer in a
            // scene, so only those on the scene are kept. A finding without a cue id compares
            // unequal and is dropped too.
            if (w.cue_id == "S") found.push_back(w);
        }
        EXPECT_EQ(codes(found), c.codes) << c.children.size();
        for (const PreflightIssue& w : found) {
            // The text is checked only where the code occurs; that it occurs in the right case was
            // settled by the comparison above.
            if (w.code == "scene.manual_timers_only") {
                EXPECT_EQ(w.message, "Scene Group 'Scene 1' contains only Manual Timer cues. Nothing will auto-start "
                                     "when the Scene GOes \u2014 use the Start Timer button after launch.");
            }
            if (w.code == "group.empty") {
                EXPECT_EQ(w.title, "Empty Scene Group");
            }
        }
    }
}

TEST(FlowChecks, Timers) {
    cue::Cue scene = make_cue("S", CueType::group);
    scene.group_mode = cue::GroupMode::scene;
    cue::Cue timer = child_of("S", make_cue("t", CueType::timer, "Count"));
    timer.duration_ms = 0;
    timer.timer_start_mode = cue::TimerStartMode::manual;
    const cue::CueRecords in_scene = cue::CueRecords::from_cues({scene, timer});
    PreflightResult out;
    // The timer is at index 1 because records keep the order of the list. The `CuesAlone`
    // temporary lives until the end of this statement, so the context pointing into it is valid
    // during the call but must not be kept.
    check_timer_cue(in_scene[1], CuesAlone(in_scene).context, out);
    EXPECT_EQ(codes(out.warnings),
              (std::vector<std::string>{"timer.duration.zero_in_scene", "timer.manual_start.in_scene"}));

    // Only the parent's mode changes. The records are built again because the earlier ones hold
    // their own copies of the cues.
    scene.group_mode = cue::GroupMode::sequential;
    const cue::CueRecords in_sequence = cue::CueRecords::from_cues({scene, timer});
    // The check adds to the result it is given, so the findings of the previous call have to be
    // cleared.
    out = {};
    check_timer_cue(in_sequence[1], CuesAlone(in_sequence).context, out);
    EXPECT_TRUE(out.warnings.empty());

    // Remaining-time markers against the duration; elapsed ones are ignored.
    timer.parent_id.reset();
    timer.duration_ms = 5000;
    auto marker = [](std::uint64_t ms, cue::MarkerTimeMode mode, bool enabled) {
        cue::TimelineMarker m;
        m.time_ms = ms;
        m.time_mode = mode;
        m.trigger_enabled = enabled;
        return m;
    };
    // The duration is 5000 ms: a marker at 5000 is still allowed and one at 5001 is too far. The
    // elapsed marker is beyond the duration and disabled, yet draws neither warning. The last one
    // is in range and reported only because its trigger is off.
    timer.markers = {marker(5000, cue::MarkerTimeMode::remaining, true), marker(5001, cue::MarkerTimeMode::remaining, true),
                     marker(9000, cue::MarkerTimeMode::elapsed, false), marker(10, cue::MarkerTimeMode::remaining, false)};
    const cue::CueRecords alone = cue::CueRecords::from_cues({timer});
    out = {};
    check_timer_cue(alone[0], CuesAlone(alone).context, out);
    EXPECT_EQ(codes(out.warnings),
              (std::vector<std::string>{"timer.marker.remaining_exceeds_duration", "timer.marker.warning_disabled"}));
    EXPECT_EQ(out.warnings[0].message,
              "Timer 'Count' has a remaining-time marker at 5001 ms that exceeds its duration of 5000 ms. The warning "
              "may never appear or may fire immediately.");
}

TEST(FlowChecks, MemosWaitsStopsAndCalls) {
    cue::Cue memo = make_cue("m", CueType::memo);
    // Notes made of spaces count as empty. The importance and the required acknowledgement each
    // bring their own warning about it.
    memo.notes = "  ";
    memo.memo_importance = cue::MemoImportance::critical;
    memo.memo_requires_ack = true;
    cue::Cue wait = make_cue("w", CueType::wait);
    wait.duration_ms = 0;
    wait.continue_mode = cue::ContinueMode::auto_follow;
    // Copied before the id is changed, so the two waits differ only in id and continue mode. A
    // zero wait that goes on manually must bring no warning.
    cue::Cue manual_wait = wait;
    manual_wait.id = cue::CueId("w2");
    manual_wait.continue_mode = cue::ContinueMode::manual;
    cue::Cue self_stop = make_cue("s1", CueType::stop);
    self_stop.target_cue_id = cue::CueId("s1");
    cue::Cue empty_stop = make_cue("s2", CueType::stop);
    // A target that is set but matches no cue is an error, whereas the cue below has its target
    // removed, which means stopping everything and is only a warning.
    empty_stop.target_cue_id = cue::CueId("");
    cue::Cue all_stop = make_cue("s3", CueType::stop, "Stop all");
    all_stop.target_cue_id.reset();
    cue::Cue self_call = make_cue("c1", CueType::call, "Again");
    self_call.call_target_cue_id = cue::CueId("c1");
    cue::Cue group_call = make_cue("c2", CueType::call);
    // Calling a group is allowed, so this cue must bring no finding.
    group_call.call_target_cue_id = cue::CueId("G");
    cue::Cue lost_call = make_cue("c3", CueType::call);
    lost_call.call_target_cue_id = cue::CueId("ghost");

    // The lists below are compared whole, so the group gets a child here to avoid the warning
    // about an empty group.
    const PreflightResult result = run_pass({memo, wait, manual_wait, self_stop, empty_stop, all_stop, self_call,
                                             group_call, lost_call, make_cue("G", CueType::group),
                                             child_of("G", make_cue("child", CueType::wait))});
    EXPECT_EQ(codes(result.warnings),
              (std::vector<std::string>{"memo.empty_critical", "memo.ack_required_empty",
                                        "wait.zero_duration_with_auto_continue", "stop.no_target_will_stop_all"}));
    EXPECT_EQ(result.warnings[3].message,
              "Stop cue 'Stop all' has no specific target. When triggered, it will stop all currently running cues.");
    // The findings follow the order in which the cues were passed in, which is why index 2 below
    // is the call that targets itself.
    EXPECT_EQ(codes(result.errors),
              (std::vector<std::string>{"stop.target_is_self", "stop.target_not_found", "call.target_is_self",
                                        "call.target_not_found"}));
    EXPECT_EQ(result.errors[2].message, "Call cue 'Again' cannot target itself.");
}

}  // namespace
}  // namespace tiberlin::preflight::testing
