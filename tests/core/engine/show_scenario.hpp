#pragma once
// Show scenarios as data: a show (cues, groups, variables) and the operator's
// timeline (GO, arming, ticks of a manual clock, variable changes, triggers,
// STOP, PAUSE, PANIC, edits and undo), each step with what it must leave
// behind: the front-end events in order, the armed cue, the cues that have a
// timer, the cues waiting on a condition. Played on a real engine in process;
// no step sleeps.
//
// A scenario is one JSON object:
//
//   {"name": "SceneKeepsTheArming",
//    "why": "optional: the behaviour the scenario pins down, and why",
//    "variables": {"door_open": false, "level": 0},
//    "cues": [
//      {"id": "S", "type": "group", "mode": "scene", "continue": "auto_continue"},
//      {"id": "a", "type": "wait", "ms": 1000, "in": "S"},
//      {"id": "c", "type": "call", "call": "t", "call_mode": "wait_for_completion", "in": "S"},
//      {"id": "A", "type": "wait", "ms": 500, "wait_until": "door_open"},
//      {"id": "B", "type": "memo", "runtime_actions": [{"action": "boolean_set_true", "variable_id": "door_open"}]},
//      {"id": "J", "type": "memo", "jump": "Q6"}],
//    "steps": [
//      {"go": true, "events": ["cue_armed S", "..."], "armed": "N", "running": ["S", "a"]},
//      {"tick": 1000, "once": ["cue_completed a"], "never": ["cue_started S"]}]}
//
// Cues: "id", "type" (cue_type), "ms" (duration_ms, else 0; pre- and post-waits
// are 0 unless given), "in" (parent_id), "mode" (group_mode), "continue"
// (continue_mode), "jump" (a jump_to_cue flow action), "call" (the Call's
// target), "start_if", "wait_until", "continue_if" (a condition on one
// variable: "v" is true, "!v" is false, "v=3" equals the value read as JSON);
// every other member is the cue's own JSON member ("call_mode",
// "memo_requires_ack", "pre_wait_ms", "runtime_actions", ...).
//
// Steps, one action each: "go": true; "go_id": id (GO by id, as a Call, a
// trigger or a marker does); "arm": id or null; "tick": ms (the clock moves
// on, then one tick of the show's stages runs); "set": {"v": value} (as the
// operator sets a variable); "trigger": a mapping's target as JSON;
// "stop", "pause", "resume": true (everything) or an id; "panic": true;
// "recover": true; "ack": a memo's id; "edit": {"id", "continue_mode",
// "pre_wait_ms", "post_wait_ms", "notes"} (a journaled property edit);
// "undo": true.
//
// What a step expects (each optional): "events": every front-end event it
// raised, in order, as "type text-members..." (runtime events and the
// periodic timing and meter events left out); "rt": the runtime events, in
// order, as "rt:type source cue | detail"; "once": lines raised exactly once;
// "never": prefixes of lines it never raised; "armed": the armed cue or null;
// "running": the cues with a timer, any order; "waiting": the cues in a
// condition wait; "error": the refusal text of the action (else it must
// succeed). After every step the runner also checks that the last
// "cue_armed" names the armed cue whenever one is armed.

#include <string_view>

namespace tiberlin::core::testing::scenario {

// Plays the scenario; every mismatch is a test failure naming the step.
void play(std::string_view scenario_json);

// The "name" member, for the test's parameter name.
std::string scenario_name(std::string_view scenario_json);

}  // namespace tiberlin::core::testing::scenario
