// The operator's STOP, PAUSE and RESUME, of one cue with everything below it
// or of the whole show. STOP fades a playing audio cue out rather than
// cutting it; a pause freezes a timer's clock so that its elapsed time and
// fades go on after RESUME exactly where they stood.

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/audio_outputs.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/tick.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "ipc/types/event.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

RuntimeEventBuilder operator_event(RuntimeEventType type) {
    return RuntimeEventBuilder(type, RuntimeEventSource::operator_, RuntimeEventResult::success);
}

}  // namespace

// A cue that still counts as active or paused, or a GO still in the queue, holds the event back.
void Engine::report_show_stopped_if_idle() {
    if (!playback().timers().any_active_or_paused() && playback().go_queue().empty())
        emit_runtime_event(operator_event(RuntimeEventType::show_stopped));
}

void Engine::clear_video_state() {
    outputs().visual().clear_compositions();
    clear_video_next_internal();
    outputs().visual().clear_program();
    clear_video_audio_streaming_state();
    outputs().visual().show_video_records();
}

// Tries the cases in order and takes the first that fits: the cue's own timer, running
// descendants, a condition wait, a waiting memo. If none fits, the STOP is refused.
Result<void> Engine::stop(const std::optional<cue::CueId>& cue_id) {
    if (playback().panic_message()) return fail("Cannot STOP while PANIC is active");
    // A STOP that goes ahead hands timecode back; a refused one leaves the
    // triggers armed, as every refusal changes nothing.
    const auto going_ahead = [this] {
        playback().timecode().switch_external_triggers_off(show().timecode_config().mode);
        playback().rearm_show_completed();
    };
    if (!cue_id) {
        going_ahead();
        return stop_all();
    }

    const cue::CueId& id = *cue_id;
    const std::vector<cue::CueId> descendants = group_members_in_flat_order(id);
    std::unordered_set<cue::CueId> reached(descendants.begin(), descendants.end());
    reached.insert(id);
    // A cue in a condition wait is active too: stopped, it must not start
    // later on its own when the condition comes true.
    const auto waiting = [&] {
        // Collected into a separate list because forget_gates_and_queue ends the waits while
        // looping over the result, which must not change the container being walked.
        std::vector<cue::CueId> ids;
        for (const auto& [waiting_id, kind] : playback().condition_waits())
            if (reached.contains(waiting_id)) ids.push_back(waiting_id);
        return ids;
    };
    const auto forget_gates_and_queue = [&] {
        playback().drop_media_gates_if(
            [&](const PendingMediaTimerGate& gate) { return reached.contains(gate.group_cue_id); });
        playback().unqueue_go_if([&](const GoQueueEntry& entry) { return reached.contains(entry.cue_id); });
        for (const auto& waiting_id : waiting()) playback().end_condition_wait(waiting_id);
    };

    if (playback().timers().active_or_paused(id)) {
        going_ahead();
        stop_cue_with_descendants(id, descendants, RuntimeEventSource::operator_);
        clear_program_outputs_of(id, descendants, true);
        sync_and_publish();
        report_show_stopped_if_idle();
        forget_gates_and_queue();
        return {};
    }

    // A group can have running members without an active timer of its own. Then only the members
    // are stopped, and the program output is not cleared on the group's own account.
    if (std::ranges::any_of(descendants,
                            [&](const cue::CueId& child) { return playback().timers().active_or_paused(child); })) {
        going_ahead();
        fade_or_cut(descendants, RuntimeEventSource::operator_);
        clear_program_outputs_of(id, descendants, false);
        forget_gates_and_queue();
    } else if (!waiting().empty()) {
        // Nothing is running, but a wait in the cue or below it counts as something to stop.
        // Ending it is enough, so no timer or output is touched.
        going_ahead();
        forget_gates_and_queue();
    } else if (playback().acknowledge_memo(id)) {
        going_ahead();
        emit_event(ipc::events::CueStopped{id});
        playback().record_stopped(id);
        playback().clear_error();
    } else {
        return fail("Cue not found or not active");
    }
    sync_and_publish();
    report_show_stopped_if_idle();
    return {};
}

Result<void> Engine::stop_all() {
    // Taken before anything is stopped, because it decides both the idle branch and, near the end,
    // whether a stopped show may be reported.
    const std::vector<cue::CueId> ids = playback().timers().ids();

    media().visual_loads().clear();
    stop_active_cue_ltc_internal(std::nullopt);
    stop_ltc_test_output_internal();
    stop_all_synthetic_signals_internal();
    outputs().audio().discard_device_backends();
    // Held-back trigger activations and trigger requests in flight go with
    // the show, idle or not: nothing is left to run or report after STOP ALL.
    trigger_intake().clear_held_activations();
    trigger_intake().drop_http_requests();

    // Must be worked out before the requests are dropped. A show with no timers but a request in
    // flight is not idle, and its request is dropped in the other branch.
    const bool idle = ids.empty() && playback().http_requests().empty();
    if (idle) {
        engine_log()->info("STOP ALL: no running cues; performing idle cleanup");
    } else {
        // Their results will never be read.
        playback().drop_http_requests();
        // Cues that are cut emit cue_aborted with the operator as source; cues that fade emit
        // CueFadeOutStarted instead.
        fade_or_cut_each(ids, RuntimeEventSource::operator_);
    }

    // Also when idle: a Call or memo left waiting would otherwise outlive
    // the operator's STOP ALL with no way to end it.
    playback().clear_waiting_calls();
    std::vector<cue::CueId> memos;
    for (const auto& [id, since] : playback().memo_acknowledgements()) memos.push_back(id);
    // Sorting by id text gives the events a fixed order that does not depend on how the container
    // happens to hold the memos.
    std::sort(memos.begin(), memos.end(), [](const cue::CueId& a, const cue::CueId& b) { return a.text < b.text; });
    for (const auto& memo : memos) {
        emit_event(ipc::events::CueStopped{memo});
        emit_runtime_event(cue_event(RuntimeEventType::cue_aborted, RuntimeEventSource::operator_, memo));
    }
    playback().clear_memo_acknowledgements();

    playback().clear_go_queue();
    playback().end_chains();
    playback().clear_condition_waits();
    reset_variables_for_event(true, false);
    playback().drop_flow();
    playback().drop_take_next();
    drop_audio_preloads();
    playback().clear_media_gates();
    clear_video_state();

    // Comes after the queue was cleared, so a queued GO cannot hold the event back, though a cue
    // still active can. A STOP ALL that found no timers does not report a stopped show.
    if (!ids.empty()) report_show_stopped_if_idle();
    sync_state();
    return {};
}

// ---- Pause and resume -------------------------------------------------------

Result<void> Engine::pause(const std::optional<cue::CueId>& cue_id) { return pause_or_resume(cue_id, false); }

Result<void> Engine::resume(const std::optional<cue::CueId>& cue_id) { return pause_or_resume(cue_id, true); }

// Shared by PAUSE and RESUME. A named cue is tried as a timer of its own, then as a waiting Call,
// then as a group whose members have timers. Without a cue, every timer that fits is changed.
Result<void> Engine::pause_or_resume(const std::optional<cue::CueId>& cue_id, bool resume) {
    if (playback().panic_message())
        return fail(resume ? "Cannot RESUME while PANIC is active" : "Cannot PAUSE while PANIC is active");
    // Read once and used for every timer, so cues paused or resumed together keep their offsets to
    // each other.
    const util::MonoTime now = environment().clock->now_mono();
    // With the cue's sound.
    const auto apply = [&](const cue::CueId& target, CueTimer& timer) {
        if (!resume) {
            timer.pause(now);
            // The sound follows the timer: if the timer reports that it did not resume, the audio
            // is left as it is.
            pause_audio_playback(target);
        } else if (timer.resume(now)) {
            resume_audio_playback(target);
        }
    };
    // An active timer to pause, a paused one to resume.
    const auto applies = [&](const CueTimer& timer) {
        return resume ? timer.paused_at.has_value() : is_active_phase(timer.phase);
    };
    // Gives null both for a missing timer and for one in the wrong state, so the callers need a
    // single test.
    const auto timer_of = [&](const cue::CueId& id) -> CueTimer* {
        CueTimer* timer = playback().timers().find(id);
        return timer && applies(*timer) ? timer : nullptr;
    };
    const auto report = [&](const cue::CueId& id) {
        if (resume) {
            emit_event(ipc::events::CueResumed{id});
        } else {
            emit_event(ipc::events::CuePaused{id});
        }
    };
    const auto resumed_stages = [&] {
        // Called before sync_and_publish in each path, so the published state already includes
        // what the stages did.
        if (resume) run_resume_stages(*this);
    };

    if (!cue_id) {
        std::vector<cue::CueId> changed;
        playback().timers().for_each([&](const cue::CueId& id, CueTimer& timer) {
            if (!applies(timer)) return;
            apply(id, timer);
            changed.push_back(id);
        });
        // With nothing to change, the whole-show form succeeds silently, while a named cue in the
        // same position is refused at the end.
        if (changed.empty()) return {};
        for (const auto& id : changed) report(id);
        emit_runtime_event(operator_event(resume ? RuntimeEventType::show_resumed : RuntimeEventType::show_paused));
        resumed_stages();
        sync_and_publish();
        return {};
    }

    const cue::CueId& id = *cue_id;
    if (CueTimer* own = timer_of(id)) {
        // Members change along with the cue but get no event of their own; the single event names
        // the cue that was asked for.
        for (const auto& child : group_members_in_flat_order(id)) {
            if (CueTimer* timer = timer_of(child)) apply(child, *timer);
        }
        apply(id, *own);
        report(id);
        resumed_stages();
        sync_and_publish();
        return {};
    }
    // Pausing a paused cue is a success that changes nothing. The check is limited to PAUSE; a
    // RESUME goes on to the cases below.
    if (const CueTimer* own = cue_timer(id); !resume && own && own->phase == CuePhase::paused) return {};

    // A waiting Call hands the request to its target, and the event names the target, not the
    // Call. It succeeds even if the target has nothing to pause or resume.
    if (auto call = playback().waiting_calls().find(id); call != playback().waiting_calls().end()) {
        const cue::CueId target = call->second.target;
        if (CueTimer* timer = timer_of(target)) {
            apply(target, *timer);
            report(target);
            resumed_stages();
        }
        sync_and_publish();
        return {};
    }

    // Reached when the cue itself has no fitting timer. One member that can be changed makes it a
    // success; the others are skipped.
    bool any = false;
    for (const auto& child : group_members_in_flat_order(id)) {
        if (CueTimer* timer = timer_of(child)) {
            apply(child, *timer);
            any = true;
        }
    }
    if (!any) return fail(resume ? "Cue not found or not paused" : "Cue not found or not active");
    resumed_stages();
    sync_and_publish();
    return {};
}

}  // namespace tiberlin::core
