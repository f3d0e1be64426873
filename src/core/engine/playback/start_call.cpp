// Call cues: GO another cue of the show (the target) without moving the
// operator's place, and either complete at once or wait until the target and
// everything it runs have finished.

#include <fmt/format.h>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/cue_start.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/playback/waits.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

// The sixteenth nested Call still launches; the seventeenth is refused, which
// also cuts off a cycle of Calls.
constexpr std::uint8_t kMaxCallNesting = 15;

// A target counts as busy while it has a timer or an open HTTP request itself, or while a cue
// directly inside it has a timer or is armed. The armed test covers sequential groups with
// children, which get no timer: once group G has armed its first child A, G stays busy although
// nothing runs yet.
bool call_target_busy(const Engine& engine, const Playback& playback, const cue::CueId& target) {
    if (playback.timers().has(target)) return true;
    for (const auto& pending : playback.http_requests()) {
        if (pending.cue_id == target) return true;
    }
    for (const auto& [id, timer] : playback.timers()) {
        const cue::Cue* cue = engine.get_cue(id);
        if (cue && cue->parent_id == target) return true;
    }
    if (playback.armed_cue_id()) {
        const cue::Cue* armed = engine.get_cue(*playback.armed_cue_id());
        if (armed && armed->parent_id == target) return true;
    }
    return false;
}

}  // namespace

void start_call_cue(CueStart& start, const cue::Cue& cue) {
    // Clearing comes first, since a refusal below records an error that a later clearing would
    // wipe.
    start.clear_outcomes();
    // A refused Call is marked started, then failed; it neither moves the arming nor applies its
    // continue mode.
    const auto refuse = [&](std::string text) {
        start.mark_started(cue.id);
        start.mark_failed(cue.id, std::move(text));
        start.sync_and_publish();
    };
    if (!cue.call_target_cue_id) return refuse("Call Cue has no target");
    const cue::CueId target = *cue.call_target_cue_id;
    if (target == cue.id) return refuse("Call Cue cannot target itself");
    // A Call that sits inside its own target could be started again by the very group it launches.
    if (start.show().cue_list().is_descendant_of(cue.id, target))
        return refuse("Call Cue cannot target an ancestor Group");
    if (!start.get_cue(target)) return refuse(fmt::format("Call Cue target '{}' not found", target.text));
    if (start.playback().timers().has(target))
        return refuse(fmt::format("Call Cue target '{}' is already running", target.text));
    // The depth is read before this Call enters: at 15 the test 15 > 15 lets it through, at 16 it
    // refuses.
    if (start.playback().call_nesting_depth() > kMaxCallNesting) return refuse("Call Cue depth limit exceeded");

    // The depth is raised only while the target's GO runs, so a Call started within it sees the
    // deeper level. Keeping the result until after leave_call lowers the depth on failure too.
    const auto launch = [&] {
        start.playback().enter_call();
        Result<void> launched = start.go_cue_id(target);
        start.playback().leave_call();
        return launched;
    };

    start.mark_started(cue.id);
    if (cue.call_mode == cue::CallMode::wait_for_completion) {
        // Registered before the launch, so that a target finished or stopped during its own GO
        // finds the wait in place.
        start.playback().wait_for_call(
            cue.id, WaitingCall{target, start.environment().clock->now_mono(), cue::CallMode::wait_for_completion});
        if (auto launched = launch(); !launched) {
            // Left in the list, the wait would let a later check find the target idle and complete
            // a Call that has already failed.
            start.playback().end_waiting_call(cue.id);
            start.mark_failed(cue.id, fmt::format("Call Cue target failed: {}", launched.error()));
            start.sync_and_publish();
            return;
        }
        start.emit_event(ipc::events::CallTargetLaunched{cue.id, target, cue::CallMode::wait_for_completion});
        // A target that completed at once releases the Call right here.
        start.check_waiting_calls();
        start.sync_and_publish();
        engine_log()->info("GO call wait-for-completion registered total={}us", start.micros_since_go());
        return;
    }

    if (auto launched = launch(); !launched) {
        start.mark_failed(cue.id, fmt::format("Call Cue target failed: {}", launched.error()));
        start.sync_and_publish();
        return;
    }
    start.emit_event(ipc::events::CallTargetLaunched{cue.id, target, cue::CallMode::fire_and_continue});
    start.complete_at_once(cue, "call fire-and-continue");
}

// Completes the Calls whose targets are no longer busy. Their ids are collected first, because
// ending a wait changes the list being walked. Publishing is left to the caller.
void Engine::check_waiting_calls() {
    if (playback().waiting_calls().empty()) return;
    std::vector<cue::CueId> finished;
    for (const auto& [call_id, call] : playback().waiting_calls()) {
        if (!call_target_busy(*this, playback(), call.target)) finished.push_back(call_id);
    }
    for (const auto& call_id : finished) {
        // An earlier round of this loop may have ended this wait through its continue mode;
        // skipping it keeps a Call from completing twice.
        if (!playback().end_waiting_call(call_id)) continue;
        const cue::Cue* found = get_cue(call_id);
        if (!found) continue;
        const cue::Cue& call = *found;
        mark_completed(call.id);
        move_arming(call);
        apply_continue_mode(call);
        sync_state();
    }
}

// Stopping a group also fails the Calls that wait on a cue anywhere inside it: with child A in
// group G, stopping G fails a Call waiting on A. Failed Calls do not continue the show.
void Engine::clear_waiting_calls_for_stopped_target(const cue::CueId& stopped) {
    if (playback().waiting_calls().empty()) return;
    std::unordered_set<cue::CueId> reached{stopped};
    for (auto& id : show().cue_list().descendant_ids(stopped)) reached.insert(std::move(id));
    std::vector<cue::CueId> failed;
    for (const auto& [call_id, call] : playback().waiting_calls()) {
        if (reached.contains(call.target)) failed.push_back(call_id);
    }
    for (const auto& call_id : failed) {
        playback().end_waiting_call(call_id);
        mark_failed(call_id, "Call Cue target was stopped before completion");
    }
}

}  // namespace tiberlin::core
