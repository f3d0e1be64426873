// What a stage manager does every night, and what the show must do in
// return, played as data on a real engine (show_scenario.hpp says how to read
// and write an entry). A new case is one more entry in the table.

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/show_scenario.hpp"

namespace tiberlin::core::testing {
namespace {

// ---- Condition waits ------------------------------------------------------------

constexpr std::string_view kWaits[] = {
    R"({"name": "ACueSettingTheVariableReleasesTheWaitingCueOnce",
        "why": "D99: a wait is released at most once; every runtime store re-checks the waits",
        "variables": {"door_open": false},
        "cues": [
          {"id": "A", "type": "wait", "ms": 5000, "wait_until": "door_open"},
          {"id": "B", "type": "memo",
           "runtime_actions": [{"action": "boolean_set_true", "variable_id": "door_open"}]},
          {"id": "C", "type": "wait", "ms": 5000}],
        "steps": [
          {"go": true, "events": ["cue_armed A", "cue_wait_entered A wait_until"], "waiting": ["A"], "armed": "A"},
          {"arm": "B", "events": ["cue_armed B"]},
          {"go": true,
           "events": ["cue_wait_released A wait_until condition satisfied", "cue_pre_wait_started A",
                      "cue_started A", "cue_armed B", "cue_started B", "cue_completed B", "cue_armed C"],
           "waiting": [], "running": ["A"], "armed": "C"},
          {"set": {"door_open": false}, "never": ["cue_"]},
          {"set": {"door_open": true}, "never": ["cue_wait_released", "cue_started"], "running": ["A"]}]})",

    R"({"name": "ATriggerRuntimeActionReleasesTheWaitingCue",
        "variables": {"door_open": false},
        "cues": [
          {"id": "A", "type": "wait", "ms": 5000, "start_if": "door_open"},
          {"id": "C", "type": "wait", "ms": 5000}],
        "steps": [
          {"go": true, "waiting": ["A"], "armed": "A"},
          {"trigger": {"family": "runtime_action",
                       "action": {"action": "boolean_set_true", "variable_id": "door_open"}},
           "once": ["cue_wait_released A start condition satisfied", "cue_started A"],
           "waiting": [], "running": ["A"], "armed": "A"},
          {"set": {"door_open": false}},
          {"set": {"door_open": true}, "never": ["cue_wait_released", "cue_started"]}]})",

    R"({"name": "AResetActionReleasesTheWaitingCue",
        "variables": {"house": true},
        "cues": [
          {"id": "A", "type": "wait", "ms": 5000, "wait_until": "house"},
          {"id": "R", "type": "memo", "runtime_actions": [{"action": "reset_all_variables"}]}],
        "steps": [
          {"set": {"house": false}},
          {"go": true, "waiting": ["A"]},
          {"arm": "R"},
          {"go": true, "once": ["cue_started A", "cue_started R"], "waiting": [], "running": ["A"]}]})",

    R"({"name": "TheOperatorReleasesAWaitAndTheArmingStays",
        "variables": {"ready": false},
        "cues": [
          {"id": "A", "type": "wait", "ms": 5000, "start_if": "ready"},
          {"id": "B", "type": "wait", "ms": 5000}],
        "steps": [
          {"go": true, "waiting": ["A"], "armed": "A"},
          {"arm": "B"},
          {"set": {"ready": true},
           "events": ["cue_wait_released A start condition satisfied", "cue_pre_wait_started A", "cue_started A",
                      "cue_armed B"],
           "waiting": [], "running": ["A"], "armed": "B"}]})",

    R"({"name": "AWaitingCueStartedByAnyPathLeavesItsWait",
        "why": "D99: a cue in a condition wait that starts by GO, GO by id, a Call or a trigger leaves its wait",
        "variables": {"flag": false},
        "cues": [
          {"id": "H1", "type": "wait", "ms": 5000, "start_if": "flag"},
          {"id": "H2", "type": "wait", "ms": 5000, "wait_until": "flag"},
          {"id": "H3", "type": "wait", "ms": 5000, "start_if": "flag"},
          {"id": "H4", "type": "wait", "ms": 5000, "start_if": "flag"},
          {"id": "C", "type": "call", "call": "H3"},
          {"id": "E", "type": "wait", "ms": 5000}],
        "steps": [
          {"arm": "H1"}, {"go": true}, {"arm": "H2"}, {"go": true}, {"arm": "H3"}, {"go": true},
          {"arm": "H4"}, {"go": true, "waiting": ["H1", "H2", "H3", "H4"]},
          {"arm": "H1"}, {"go": true, "once": ["cue_started H1"], "waiting": ["H2", "H3", "H4"]},
          {"go_id": "H2", "once": ["cue_started H2"], "waiting": ["H3", "H4"]},
          {"arm": "C"}, {"go": true, "once": ["cue_started H3"], "waiting": ["H4"]},
          {"trigger": {"family": "internal_cue", "cue_id": "H4", "action": "go"}, "once": ["cue_started H4"],
           "waiting": []},
          {"tick": 5000, "running": []},
          {"set": {"flag": true}, "never": ["cue_wait_released", "cue_started"], "running": []}]})",

    R"({"name": "AStopOfAWaitingCueEndsItsWait",
        "why": "a cue the operator stopped never starts later on its own; a STOP of nothing is still refused",
        "variables": {"flag": false},
        "cues": [
          {"id": "G", "type": "group", "mode": "sequential"},
          {"id": "A", "type": "wait", "ms": 5000, "start_if": "flag", "in": "G"},
          {"id": "B", "type": "wait", "ms": 5000, "wait_until": "flag"},
          {"id": "C", "type": "wait", "ms": 5000}],
        "steps": [
          {"arm": "A"}, {"go": true}, {"arm": "B"}, {"go": true, "waiting": ["A", "B"]},
          {"stop": "B", "waiting": ["A"]},
          {"stop": "G", "waiting": []},
          {"stop": "C", "error": "Cue not found or not active"},
          {"set": {"flag": true}, "never": ["cue_wait_released", "cue_started"], "running": []}]})",
};

// ---- Groups, scenes and Calls ------------------------------------------------------

constexpr std::string_view kGroups[] = {
    R"({"name": "GoOnASceneKeepsTheArmingAfterTheScene",
        "why": "D97: children started by a scene never move the arming; the scene ends when its children have",
        "cues": [
          {"id": "S", "type": "group", "mode": "scene"},
          {"id": "a", "type": "wait", "ms": 1000, "in": "S"},
          {"id": "b", "type": "wait", "ms": 2000, "in": "S"},
          {"id": "N", "type": "wait", "ms": 5000}],
        "steps": [
          {"go": true,
           "events": ["cue_armed S", "cue_started S", "cue_armed N", "cue_pre_wait_started a", "cue_started a",
                      "cue_pre_wait_started b", "cue_started b"],
           "armed": "N", "running": ["S", "a", "b"]},
          {"tick": 1000, "events": ["cue_completed a"], "running": ["S", "b"], "armed": "N"},
          {"tick": 1000, "events": ["cue_completed b", "cue_completed S"], "running": [], "armed": "N"},
          {"go": true, "once": ["cue_started N"], "running": ["N"]}]})",

    R"({"name": "ASceneContinuesPastItsWholeSubtree",
        "why": "D95: a group's continue hands over to the first row after its subtree, never to a child",
        "cues": [
          {"id": "S", "type": "group", "mode": "scene", "continue": "auto_continue"},
          {"id": "a", "type": "wait", "ms": 1000, "in": "S"},
          {"id": "b", "type": "wait", "ms": 500, "in": "S"},
          {"id": "N", "type": "wait", "ms": 5000},
          {"id": "M", "type": "wait", "ms": 5000}],
        "steps": [
          {"go": true, "armed": "N", "running": ["S", "a", "b"]},
          {"tick": 500, "events": ["cue_completed b"], "running": ["S", "a"]},
          {"tick": 500,
           "events": ["cue_completed a", "cue_completed S", "cue_auto_continued N S", "cue_armed N",
                      "cue_pre_wait_started N", "cue_started N", "cue_armed M"],
           "running": ["N"], "armed": "M"}]})",

    R"({"name": "ASceneHeldByItsContinueConditionHandsOverPastItsSubtree",
        "why": "D95: a group's continue, also one a condition held, goes to the first row after its subtree",
        "variables": {"go_on": false},
        "cues": [
          {"id": "S", "type": "group", "mode": "scene", "continue": "auto_continue", "continue_if": "go_on"},
          {"id": "a", "type": "wait", "ms": 1000, "in": "S"},
          {"id": "N", "type": "wait", "ms": 5000},
          {"id": "M", "type": "wait", "ms": 5000}],
        "steps": [
          {"go": true, "running": ["S", "a"], "armed": "N"},
          {"tick": 1000, "once": ["cue_completed a", "cue_completed S"], "never": ["cue_auto_continued", "cue_started"],
           "waiting": ["S"], "running": []},
          {"set": {"go_on": true}, "events": ["cue_wait_released S continue condition satisfied",
                                               "cue_auto_continued N S", "cue_armed N"],
           "waiting": [], "armed": "N"},
          {"tick": 0, "once": ["cue_started N"], "never": ["cue_started a", "cue_started S"], "running": ["N"],
           "armed": "M"}]})",

    R"({"name": "ASceneWhoseFirstChildIsACallEndsAfterItsChildren",
        "why": "D97: a scene completes only once every child it started has ended; D10: the Call's target starts first",
        "cues": [
          {"id": "S", "type": "group", "mode": "scene", "continue": "auto_continue"},
          {"id": "c", "type": "call", "call": "T", "in": "S"},
          {"id": "x", "type": "wait", "ms": 1000, "in": "S"},
          {"id": "N", "type": "wait", "ms": 5000},
          {"id": "T", "type": "wait", "ms": 3000}],
        "steps": [
          {"go": true, "once": ["cue_started T", "cue_started c", "cue_completed c", "cue_started x"],
           "never": ["cue_completed S", "cue_playback_error"], "running": ["S", "T", "x"], "armed": "N"},
          {"tick": 1000, "once": ["cue_completed x", "cue_completed S", "cue_auto_continued N S", "cue_started N"],
           "never": ["cue_started c", "cue_playback_error"], "running": ["T", "N"]}]})",

    R"({"name": "ASceneHoldsWhileItsCallWaitsForTheTarget",
        "why": "D97: a Call child's wait keeps its scene running",
        "cues": [
          {"id": "S", "type": "group", "mode": "scene", "continue": "auto_continue"},
          {"id": "c", "type": "call", "call": "T", "call_mode": "wait_for_completion", "in": "S"},
          {"id": "N", "type": "wait", "ms": 5000},
          {"id": "T", "type": "wait", "ms": 3000}],
        "steps": [
          {"go": true, "once": ["cue_started T", "cue_started c"], "never": ["cue_completed"],
           "running": ["S", "T"], "armed": "N"},
          {"tick": 2000, "never": ["cue_completed"]},
          {"tick": 1000, "events": ["cue_completed T", "cue_completed c", "cue_completed S",
                                    "cue_auto_continued N S", "cue_armed N", "cue_pre_wait_started N",
                                    "cue_started N", "cue_armed T"],
           "running": ["N"]}]})",

    R"({"name": "ASceneInsideASequentialGroupIsOneStep",
        "cues": [
          {"id": "G", "type": "group", "mode": "sequential"},
          {"id": "S", "type": "group", "mode": "scene", "in": "G"},
          {"id": "s1", "type": "wait", "ms": 1000, "in": "S"},
          {"id": "s2", "type": "wait", "ms": 1000, "in": "S"},
          {"id": "g2", "type": "wait", "ms": 1000, "in": "G"},
          {"id": "after", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "events": ["cue_armed G", "cue_armed S"], "armed": "S", "running": []},
          {"go": true, "armed": "g2", "running": ["S", "s1", "s2"]},
          {"tick": 1000, "once": ["cue_completed s1", "cue_completed s2", "cue_completed S"], "running": [],
           "armed": "g2"},
          {"go": true, "once": ["cue_started g2"], "armed": "after"}]})",

    R"({"name": "AFireAndContinueCallLeavesTheOperatorsPlace",
        "cues": [
          {"id": "c", "type": "call", "call": "T", "continue": "auto_continue"},
          {"id": "n", "type": "wait", "ms": 1000},
          {"id": "o", "type": "wait", "ms": 1000},
          {"id": "T", "type": "wait", "ms": 3000}],
        "steps": [
          {"go": true, "once": ["call_target_launched fire_and_continue c T", "cue_completed c",
                                "cue_auto_continued n c", "cue_started n"],
           "running": ["T", "n"], "armed": "o"}]})",

    R"({"name": "AWaitingCallCompletesWithItsTargetAndThenContinues",
        "cues": [
          {"id": "c", "type": "call", "call": "T", "call_mode": "wait_for_completion", "continue": "auto_continue"},
          {"id": "n", "type": "wait", "ms": 1000},
          {"id": "T", "type": "wait", "ms": 3000}],
        "steps": [
          {"go": true, "once": ["call_target_launched wait_for_completion c T"], "never": ["cue_completed"],
           "running": ["T"], "armed": "c"},
          {"tick": 3000, "events": ["cue_completed T", "cue_completed c", "cue_armed n", "cue_auto_continued n c",
                                    "cue_armed n", "cue_pre_wait_started n", "cue_started n", "cue_armed T"],
           "running": ["n"], "armed": "T"}]})",
};

// ---- Chains, jumps and the armed cue ----------------------------------------------------

constexpr std::string_view kChains[] = {
    R"({"name": "AnAutoFollowChainStartsTogetherAndArmsWhatFollows",
        "cues": [
          {"id": "a", "type": "wait", "ms": 1000, "continue": "auto_follow"},
          {"id": "b", "type": "wait", "ms": 2000, "continue": "auto_follow"},
          {"id": "c", "type": "wait", "ms": 3000},
          {"id": "d", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "once": ["cue_auto_followed b a", "cue_auto_followed c b"], "running": ["a", "b", "c"],
           "armed": "d"}]})",

    R"({"name": "AnAutoFollowInsideASequentialGroupStartsTheNextChildAndArmsPastTheGroup",
        "cues": [
          {"id": "G", "type": "group", "mode": "sequential"},
          {"id": "g1", "type": "wait", "ms": 1000, "continue": "auto_follow", "in": "G"},
          {"id": "g2", "type": "wait", "ms": 2000, "in": "G"},
          {"id": "z", "type": "wait", "ms": 1000}],
        "steps": [
          {"arm": "g1"},
          {"go": true, "once": ["cue_started g1", "cue_auto_followed g2 g1", "cue_started g2"],
           "running": ["g1", "g2"], "armed": "z"},
          {"tick": 2000, "once": ["cue_completed g1", "cue_completed g2"], "never": ["cue_started"], "running": [],
           "armed": "z"}]})",

    R"({"name": "AnAutoContinueChainWalksIntoASequentialGroupAndStops",
        "cues": [
          {"id": "a", "type": "wait", "ms": 1000, "continue": "auto_continue"},
          {"id": "G", "type": "group", "mode": "sequential"},
          {"id": "g1", "type": "wait", "ms": 1000, "continue": "auto_continue", "in": "G"},
          {"id": "g2", "type": "wait", "ms": 1000, "in": "G"},
          {"id": "z", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "running": ["a"], "armed": "G"},
          {"tick": 1000, "once": ["cue_auto_continued G a", "cue_armed g1"], "running": [], "armed": "g1"},
          {"go": true, "running": ["g1"], "armed": "g2"},
          {"tick": 1000, "once": ["cue_auto_continued g2 g1", "cue_started g2"], "running": ["g2"], "armed": "z"}]})",

    R"({"name": "AJumpArmsTheRowAfterItsTarget",
        "why": "D96: after a jump to X has started X, the armed cue is the row after X",
        "cues": [
          {"id": "J", "type": "memo", "jump": "Q6"},
          {"id": "Q2", "type": "wait", "ms": 1000},
          {"id": "Q6", "type": "wait", "ms": 1000},
          {"id": "Q7", "type": "wait", "ms": 1000},
          {"id": "K", "type": "memo", "jump": "Q2"}],
        "steps": [
          {"go": true, "once": ["jump_performed J Q6", "cue_started Q6"], "never": ["cue_started Q2"],
           "running": ["Q6"], "armed": "Q7"},
          {"go": true, "once": ["cue_started Q7"], "armed": "K"},
          {"go": true, "once": ["jump_performed K Q2", "cue_started Q2"], "armed": "Q6"}]})",

    R"({"name": "AJumpToACueThatCompletesAtOnceArmsTheRowAfterIt",
        "why": "D96: after a jump to X has started X, the armed cue is the row after X",
        "cues": [
          {"id": "J", "type": "wait", "jump": "M"},
          {"id": "skipped", "type": "wait", "ms": 1000},
          {"id": "M", "type": "memo"},
          {"id": "after", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "once": ["cue_started M", "cue_completed M"], "never": ["cue_started skipped"],
           "armed": "after"},
          {"go": true, "once": ["cue_started after"], "never": ["cue_started skipped"]}]})",

    R"({"name": "ATriggeredJumpArmsTheRowAfterItsTarget",
        "why": "D96: a jump from a trigger or a marker moves the arming past its target as a cue's jump does",
        "cues": [
          {"id": "a", "type": "wait", "ms": 1000},
          {"id": "b", "type": "wait", "ms": 1000},
          {"id": "c", "type": "wait", "ms": 1000},
          {"id": "d", "type": "wait", "ms": 1000}],
        "steps": [
          {"arm": "b"},
          {"trigger": {"family": "flow_action", "action": {"type": "jump_to_cue", "cue_id": "c"}},
           "events": ["cue_armed c", "cue_pre_wait_started c", "cue_started c", "cue_armed d"],
           "running": ["c"], "armed": "d"},
          {"trigger": {"family": "flow_action", "action": {"type": "jump_to_cue", "cue_id": "c"}},
           "events": ["cue_armed c"], "never": ["cue_started"], "running": ["c"], "armed": "c"},
          {"trigger": {"family": "flow_action", "action": {"type": "jump_to_cue", "cue_id": "a"}},
           "once": ["cue_started a", "cue_armed b"], "running": ["a", "c"], "armed": "b"}]})",

    R"({"name": "GoByIdAnnouncesTheArmingItPutsBack",
        "why": "D98: the last cue_armed always names the armed cue; a GO by id that never moved it for the front end puts it back unannounced",
        "variables": {"standby": false},
        "cues": [
          {"id": "a", "type": "wait", "ms": 1000},
          {"id": "b", "type": "wait", "ms": 1000},
          {"id": "m", "type": "wait", "ms": 1000},
          {"id": "n", "type": "wait", "ms": 1000, "start_if": "standby"},
          {"id": "z", "type": "wait", "ms": 1000}],
        "steps": [
          {"arm": "b"},
          {"go_id": "m", "events": ["cue_pre_wait_started m", "cue_started m", "cue_armed n", "cue_armed b"],
           "armed": "b", "running": ["m"]},
          {"go_id": "n", "events": ["cue_wait_entered n start"], "waiting": ["n"], "armed": "b"},
          {"set": {"standby": true}, "once": ["cue_started n"], "armed": "b"}]})",
};

// ---- STOP, PAUSE, PANIC and undo in the middle of the show -------------------------------

constexpr std::string_view kInterruptions[] = {
    R"({"name": "StopInTheMiddleOfASceneEndsItAndItsWaits",
        "variables": {"cue_light": false},
        "cues": [
          {"id": "S", "type": "group", "mode": "scene", "continue": "auto_continue"},
          {"id": "a", "type": "wait", "ms": 3000, "in": "S"},
          {"id": "h", "type": "wait", "ms": 3000, "start_if": "cue_light", "in": "S"},
          {"id": "N", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "running": ["S", "a"], "waiting": ["h"], "armed": "N"},
          {"tick": 1000, "never": ["cue_completed"]},
          {"stop": null, "never": ["cue_started", "cue_auto_continued"], "waiting": []},
          {"tick": 5000, "running": []},
          {"set": {"cue_light": true}, "never": ["cue_started"]}]})",

    R"({"name": "PauseHoldsAChainAndResumeCarriesItOn",
        "cues": [
          {"id": "a", "type": "wait", "ms": 1000, "continue": "auto_continue"},
          {"id": "b", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "running": ["a"], "armed": "b"},
          {"tick": 500},
          {"pause": null},
          {"tick": 5000, "never": ["cue_completed", "cue_started"]},
          {"resume": null},
          {"tick": 500, "once": ["cue_completed a", "cue_auto_continued b a", "cue_started b"], "running": ["b"]}]})",

    R"({"name": "PanicInTheMiddleOfAChainStopsEverythingUntilRecovered",
        "variables": {"ready": false},
        "cues": [
          {"id": "h", "type": "wait", "ms": 1000, "start_if": "ready"},
          {"id": "a", "type": "wait", "ms": 1000, "continue": "auto_continue"},
          {"id": "b", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "waiting": ["h"]},
          {"arm": "a"},
          {"go": true, "running": ["a"], "waiting": ["h"]},
          {"panic": true, "waiting": [], "armed": null},
          {"tick": 2000, "never": ["cue_started", "cue_auto_continued"]},
          {"go": true, "error": "Cannot GO while PANIC is active"},
          {"recover": true},
          {"set": {"ready": true}, "never": ["cue_started"]}]})",

    R"({"name": "UndoOfAnEditDuringAChain",
        "why": "an undo puts the show back as a whole: the chain ends there, its cues stop and nothing is armed",
        "cues": [
          {"id": "a", "type": "wait", "ms": 1000, "continue": "auto_continue"},
          {"id": "b", "type": "wait", "ms": 1000},
          {"id": "c", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "running": ["a"], "armed": "b"},
          {"edit": {"id": "b", "notes": "louder"}, "events": ["cue_list_updated"], "running": ["a"], "armed": "b"},
          {"tick": 500, "never": ["cue_"]},
          {"undo": true, "events": ["cue_list_updated"], "running": [], "armed": null},
          {"tick": 1000, "never": ["cue_"], "running": []}]})",

    R"({"name": "AnUndoEndsTheConditionWaitsOfTheShowItReplaces",
        "why": "an undo stops every cue of the show it replaces, one in a condition wait too: it never starts later on its own",
        "variables": {"door_open": false},
        "cues": [
          {"id": "A", "type": "wait", "ms": 5000, "wait_until": "door_open"},
          {"id": "B", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "waiting": ["A"], "armed": "A"},
          {"edit": {"id": "B", "notes": "louder"}, "waiting": ["A"]},
          {"undo": true, "events": ["cue_list_updated"], "waiting": [], "running": [], "armed": null},
          {"set": {"door_open": true}, "never": ["cue_wait_released", "cue_started"], "running": []}]})",

    R"({"name": "AContinueEditMidChainDecidesWhereTheChainGoes",
        "cues": [
          {"id": "a", "type": "wait", "ms": 1000, "continue": "auto_continue"},
          {"id": "b", "type": "wait", "ms": 1000},
          {"id": "c", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "running": ["a"], "armed": "b"},
          {"edit": {"id": "a", "continue_mode": "manual"}, "running": ["a"], "armed": "b"},
          {"edit": {"id": "b", "continue_mode": "auto_continue"}},
          {"tick": 1000, "events": ["cue_completed a"], "running": [], "armed": "b"},
          {"go": true, "running": ["b"], "armed": "c"},
          {"tick": 1000, "once": ["cue_completed b", "cue_auto_continued c b", "cue_started c"], "running": ["c"]}]})",

    R"({"name": "PauseInTheMiddleOfASceneHoldsItAndResumeEndsItOnTime",
        "cues": [
          {"id": "S", "type": "group", "mode": "scene", "continue": "auto_continue"},
          {"id": "a", "type": "wait", "ms": 1000, "in": "S"},
          {"id": "b", "type": "wait", "ms": 2000, "in": "S"},
          {"id": "N", "type": "wait", "ms": 1000}],
        "steps": [
          {"go": true, "running": ["S", "a", "b"], "armed": "N"},
          {"tick": 500},
          {"pause": null},
          {"tick": 5000, "never": ["cue_completed", "cue_started", "cue_auto_continued"], "armed": "N"},
          {"resume": null},
          {"tick": 500, "events": ["cue_completed a"], "running": ["S", "b"]},
          {"tick": 1000, "once": ["cue_completed b", "cue_completed S", "cue_auto_continued N S", "cue_started N"],
           "running": ["N"]}]})",

    R"({"name": "StopWhileASceneCallWaitsEndsTheCallTheTargetAndTheScene",
        "cues": [
          {"id": "S", "type": "group", "mode": "scene", "continue": "auto_continue"},
          {"id": "c", "type": "call", "call": "T", "call_mode": "wait_for_completion", "in": "S"},
          {"id": "N", "type": "wait", "ms": 1000},
          {"id": "T", "type": "wait", "ms": 3000}],
        "steps": [
          {"go": true, "running": ["S", "T"], "armed": "N"},
          {"tick": 1000},
          {"stop": null, "never": ["cue_started", "cue_auto_continued"], "running": [], "armed": "N"},
          {"tick": 5000, "never": ["cue_"]},
          {"go": true, "once": ["cue_started N"], "never": ["cue_started c", "cue_started T"], "running": ["N"]}]})",

    R"({"name": "PanicWhileACallWaitsEndsItAndNothingGoesOnAfterRecovery",
        "cues": [
          {"id": "c", "type": "call", "call": "T", "call_mode": "wait_for_completion", "continue": "auto_continue"},
          {"id": "n", "type": "wait", "ms": 1000},
          {"id": "T", "type": "wait", "ms": 3000}],
        "steps": [
          {"go": true, "running": ["T"]},
          {"panic": true, "running": [], "armed": null},
          {"recover": true},
          {"tick": 5000, "never": ["cue_started", "cue_completed c", "cue_auto_continued"], "running": []}]})",
};

// A failure names its scenario, not the whole text.
struct Scenario {
    // Points into the string literals of the tables above, which last as long as the program, so
    // copies of a Scenario made by gtest stay valid and cost little. Text built at run time would
    // have to be kept alive elsewhere. It must be a JSON object with a string "name", since both
    // the printer and the test's name read that member.
    std::string_view text;
    // gtest finds this function through the type of its argument and uses it for the parameter
    // value in a failure report. Without it gtest would fall back to printing the bytes of the
    // struct, which say nothing about the scenario. The text is parsed again on each call, so it
    // has to be valid JSON here too.
    friend void PrintTo(const Scenario& s, std::ostream* out) { *out << scenario::scenario_name(s.text); }
};

// Joins the tables into the one list that the test suite is made from. An entry added to one of
// these tables is picked up without a change here, but a new table has to be added to the loop
// below, or its scenarios are not played and nothing reports it. The order affects only the order
// of the tests, because each scenario gets an engine of its own.
std::vector<Scenario> all_scenarios() {
    std::vector<Scenario> out;
    // The tables differ in length and so in type: kWaits holds 6 entries and kGroups 8. Viewing
    // each as a span of the same type lets one braced list hold them all. The loop copies only the
    // span, which refers to the static table, so no scenario text is copied.
    for (const auto table :
         {std::span<const std::string_view>(kWaits), std::span<const std::string_view>(kGroups),
          std::span<const std::string_view>(kChains), std::span<const std::string_view>(kInterruptions)}) {
        // Wraps the view in its own type, so that PrintTo applies. A bare string_view would be
        // printed as the whole JSON text.
        for (const std::string_view text : table) out.push_back(Scenario{text});
    }
    return out;
}

// The fixture holds no state and has no set-up. The engine, its clock and its events belong to the
// Player inside play, which is built and destroyed within one test. The class is there because
// TEST_P needs a named suite that carries the parameter.
class ShowScenario : public ::testing::TestWithParam<Scenario> {};

// Each table entry becomes a test of its own, so one failing scenario does not hide the others. In
// GoOnASceneKeepsTheArmingAfterTheScene the children last 1000 and 2000 ms: the first tick of 1000
// ends only a, the second brings the clock to 2000 and ends b and, with it, the scene S. In
// PauseHoldsAChainAndResumeCarriesItOn cue a lasts 1000 ms and gets 500 before the pause and 500
// after it, so the 5000 ms that pass while paused must not count.
TEST_P(ShowScenario, Plays) { scenario::play(GetParam().text); }

// Runs all_scenarios and the naming function while the tests are being registered, before any of
// them starts. A scenario that is not valid JSON therefore throws outside a test and stops the
// whole program, not just its own case. ValuesIn copies the elements, so the returned vector need
// not outlive this statement.
INSTANTIATE_TEST_SUITE_P(Nightly, ShowScenario, ::testing::ValuesIn(all_scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             // Names the test after the scenario, giving for example
                             // Nightly/ShowScenario.Plays/AJumpArmsTheRowAfterItsTarget, which can
                             // be picked with --gtest_filter. gtest accepts only letters, digits
                             // and underscores here and refuses duplicates, so a "name" must be
                             // unique across all four tables and not only within its own. The
                             // position in the list is not used, so adding or moving entries
                             // leaves the names of the other tests as they were.
                             return scenario::scenario_name(info.param.text);
                         });

}  // namespace
}  // namespace tiberlin::core::testing
