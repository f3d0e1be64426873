// Checks of the cues that shape the flow of a show: groups (with the scene
// mode and its timer overlays), timers, memos, waits, stops and calls. They
// catch settings that make a cue do nothing, do everything, wait for ever or
// show nothing, and targets that point nowhere.

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

#include "cue/records.hpp"
#include "preflight/cue_lookup.hpp"
#include "preflight/cue_type_checks.hpp"
#include "util/unicode.hpp"

namespace tiberlin::preflight {

namespace {

using cue::CueType;

// Children start something when a scene GOes, but for groups and memos;
// timers only when they start on their own.
bool starts_on_go(const cue::Cue& child) {
    switch (child.cue_type) {
        case CueType::timer:
            return child.timer_start_mode == cue::TimerStartMode::auto_start;
        case CueType::group:
        case CueType::memo:
            return false;
        // Any type not named above counts as starting something, and so would a cue type added
        // later.
        default:
            return true;
    }
}

// Counts the direct children once and then judges the counts, so one scene can get several
// warnings. Cues inside a nested group are not seen, since children_of goes one level down.
void check_scene(const cue::Cue& group, const CueLookup& cues, PreflightResult& out) {
    std::size_t visuals = 0, timers = 0, manual_timers = 0, starters = 0;
    for (std::size_t i : cues.children_of(group.id.text)) {
        const cue::Cue& child = cues.cues()[i];
        if (child.cue_type == CueType::image || child.cue_type == CueType::video) ++visuals;
        if (child.cue_type == CueType::timer) {
            ++timers;
            if (child.timer_start_mode == cue::TimerStartMode::manual) ++manual_timers;
        }
        // Overlaps with the counts above: an image is both a visual and a starter, while a manual
        // timer is a timer but no starter.
        if (starts_on_go(child)) ++starters;
    }
    // Exactly one visual passes, with or without timers. Having none matters only when a timer
    // needs a background, while two or more are reported even without a timer.
    if (timers >= 1 && visuals == 0) {
        out.add_warning(group.id.text, "scene.timer.no_visual_background",
                        "Scene Group has Timer but no visual background",
                        fmt::format("Scene Group '{}' has a Timer but no Image or Video cue. The Timer overlay needs a "
                                    "visual background to display on.",
                                    group.name));
    } else if (visuals >= 2) {
        out.add_warning(group.id.text, "scene.visual.multiple_backgrounds", "Scene Group has multiple visual backgrounds",
                        fmt::format("Scene Group '{}' has multiple Image or Video cues. Only the last-started visual "
                                    "will be visible.",
                                    group.name));
    }
    // Separate from the background tests: a scene with two timers and no visual gets this warning
    // as well as the one about the missing background.
    if (timers >= 2) {
        out.add_warning(group.id.text, "scene.timer.multiple_overlays", "Scene Group has multiple Timer overlays",
                        fmt::format("Scene Group '{}' has multiple Timer cues. Only the first running Timer will "
                                    "display an overlay.",
                                    group.name));
    }
    // Memos and nested groups are no starters, so a scene with a manual timer and a memo is
    // reported too. One video or auto-start timer beside them is enough to pass.
    if (manual_timers >= 1 && starters == 0) {
        out.add_warning(group.id.text, "scene.manual_timers_only", "Scene Group has only Manual Timer children",
                        fmt::format("Scene Group '{}' contains only Manual Timer cues. Nothing will auto-start when "
                                    "the Scene GOes \u2014 use the Start Timer button after launch.",
                                    group.name));
    }
}

// An absent text and one of white space alone are treated alike.
bool blank(const std::optional<std::string>& text) { return !text || util::trim_white_space(*text).empty(); }

}  // namespace

void check_group_cue(const cue::Cue& cue, const CueCheckContext& context, PreflightResult& out) {
    const CueLookup& cues = context.cues;
    const bool scene = cue.group_mode == cue::GroupMode::scene;
    // One child of any type is enough to pass. An empty group ends its check here with this single
    // warning, and any mode other than scene is worded as Sequential.
    if (cues.children_of(cue.id.text).empty()) {
        const std::string_view mode = scene ? "Scene" : "Sequential";
        out.add_warning(cue.id.text, "group.empty", fmt::format("Empty {} Group", mode),
                        fmt::format("{} Group '{}' has no child cues. GO will have no effect.", mode, cue.name));
        return;
    }
    if (scene) check_scene(cue, cues, out);
}

void check_timer_cue(const cue::Cue& cue, const CueCheckContext& context, PreflightResult& out) {
    const CueLookup& cues = context.cues;
    // first() answers null for a parent id that no cue has, and the timer then skips the scene
    // checks like one without a parent. Where the parent's id is repeated, the first cue with it
    // decides.
    const cue::Cue* parent = cue.parent_id ? cues.first(cue.parent_id->text) : nullptr;
    // A zero duration and a manual start are reported only for a timer directly inside a scene.
    // The marker checks below run wherever the timer sits.
    if (parent && parent->cue_type == CueType::group && parent->group_mode == cue::GroupMode::scene) {
        if (cue.duration_ms == 0) {
            out.add_warning(cue.id.text, "timer.duration.zero_in_scene", "Timer duration is zero",
                            fmt::format("Timer '{}' has a duration of 0. It will complete immediately and no overlay "
                                        "will appear.",
                                        cue.name));
        }
        if (cue.timer_start_mode == cue::TimerStartMode::manual) {
            out.add_warning(cue.id.text, "timer.manual_start.in_scene", "Manual Timer requires operator start",
                            fmt::format("Timer '{}' is set to Manual start and will not begin when the Scene Group is "
                                        "launched. Use the Start Timer button in Show Mode.",
                                        cue.name));
        }
    }
    for (const cue::TimelineMarker& marker : cue.markers) {
        if (marker.time_mode != cue::MarkerTimeMode::remaining) continue;
        // The marker stands for the time still left, and a 60000 ms timer never has 90000 ms left.
        // A marker equal to the duration passes; on a timer of 0 ms, every remaining-time marker
        // above 0 is reported.
        if (marker.time_ms > cue.duration_ms) {
            out.add_warning(cue.id.text, "timer.marker.remaining_exceeds_duration",
                            "Timer warning marker exceeds duration",
                            fmt::format("Timer '{}' has a remaining-time marker at {} ms that exceeds its duration of "
                                        "{} ms. The warning may never appear or may fire immediately.",
                                        cue.name, marker.time_ms, cue.duration_ms));
        }
        // Independent of the length test, so one marker can give both warnings.
        if (!marker.trigger_enabled) {
            out.add_warning(cue.id.text, "timer.marker.warning_disabled", "Timer warning marker is disabled",
                            fmt::format("Timer '{}' has a disabled remaining-time marker. The countdown will not turn "
                                        "red when the threshold is reached.",
                                        cue.name));
        }
    }
}

void check_memo_cue(const cue::Cue& cue, const CueCheckContext&, PreflightResult& out) {
    // Importance and acknowledgement matter here only for a blank memo. One that is critical and
    // also needs acknowledgement gets both warnings.
    if (!blank(cue.notes)) return;
    if (cue.memo_importance == cue::MemoImportance::critical) {
        out.add_warning(cue.id.text, "memo.empty_critical", "Critical memo has no text",
                        fmt::format("Memo cue '{}' is marked Critical but has no text. Operators will see an empty "
                                    "critical alert.",
                                    cue.name));
    }
    if (cue.memo_requires_ack) {
        out.add_warning(cue.id.text, "memo.ack_required_empty", "Acknowledgement memo has no text",
                        fmt::format("Memo cue '{}' requires acknowledgement but has no text. Operators will have "
                                    "nothing to acknowledge.",
                                    cue.name));
    }
}

void check_wait_cue(const cue::Cue& cue, const CueCheckContext&, PreflightResult& out) {
    // Any continue mode but manual counts as auto-advance. A zero wait in manual mode passes, as
    // it does not lead on to the next cue by itself.
    if (cue.duration_ms == 0 && cue.continue_mode != cue::ContinueMode::manual) {
        out.add_warning(cue.id.text, "wait.zero_duration_with_auto_continue", "Zero-duration Wait with auto-advance",
                        fmt::format("Wait cue '{}' has a duration of 0 and is set to auto-advance. It will complete "
                                    "instantly and immediately trigger the next cue.",
                                    cue.name));
    }
}

void check_stop_cue(const cue::Cue& cue, const CueCheckContext& context, PreflightResult& out) {
    const CueLookup& cues = context.cues;
    // A missing target is a warning and not an error, because the cue still acts: it stops
    // everything that is running.
    if (!cue.target_cue_id) {
        out.add_warning(cue.id.text, "stop.no_target_will_stop_all", "Stop cue will stop all running cues",
                        fmt::format("Stop cue '{}' has no specific target. When triggered, it will stop all currently "
                                    "running cues.",
                                    cue.name));
    } else if (*cue.target_cue_id == cue.id) {
        // Tested before the lookup, because a cue from the same list has its own id in there and
        // contains() would accept it.
        out.add_error(cue.id.text, "stop.target_is_self", "Stop cue targets itself",
                      fmt::format("Stop cue '{}' cannot target itself.", cue.name));
    } else if (!cues.contains(cue.target_cue_id->text)) {
        out.add_error(cue.id.text, "stop.target_not_found", "Stop target cue not found",
                      fmt::format("Stop cue '{}' targets a cue that does not exist in this project.", cue.name));
    }
}

void check_call_cue(const cue::Cue& cue, const CueCheckContext& context, PreflightResult& out) {
    const CueLookup& cues = context.cues;
    // Unlike a stop, a call without a target has nothing wider to act on, so this is an error. The
    // branches exclude one another, and a call gets at most one finding.
    if (!cue.call_target_cue_id) {
        out.add_error(cue.id.text, "call.target_missing", "Missing call target",
                      fmt::format("Call cue '{}' has no target cue selected.", cue.name));
    } else if (*cue.call_target_cue_id == cue.id) {
        out.add_error(cue.id.text, "call.target_is_self", "Call cue targets itself",
                      fmt::format("Call cue '{}' cannot target itself.", cue.name));
    } else if (!cues.contains(cue.call_target_cue_id->text)) {
        // The lookup asks only whether some cue has the id; the target's type is not looked at,
        // and chains of calls are not followed here.
        out.add_error(cue.id.text, "call.target_not_found", "Call target cue not found",
                      fmt::format("Call cue '{}' targets a cue that does not exist in this project.", cue.name));
    }
}

}  // namespace tiberlin::preflight
