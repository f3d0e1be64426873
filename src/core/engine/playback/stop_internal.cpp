// The quiet stops that cues and flow actions use: one cue with everything
// below it, or everything that plays. A playing audio cue fades out instead
// of being cut; neither stop synchronises the state, their callers do.

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/go_queue.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/visual_transition.hpp"
#include "ipc/types/event.hpp"
#include "output/program_output_state.hpp"

namespace tiberlin::core {

// Returns true once a fade is under way. On false the timer is untouched, and the callers here
// then cut the cue with hard_stop_cue.
bool Engine::try_fade_stop_cue(const cue::CueId& cue_id) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue || cue->cue_type != cue::CueType::audio) return false;
    // The cue's own length wins and 0 means "use the show's": with a show length of 800, a cue set
    // to 1500 fades for 1500 ms and one set to 0 for 800 ms. If both are 0, the cue is cut.
    const std::uint64_t length = cue->fade_stop_ms != 0 ? cue->fade_stop_ms : playback().stop_fade_ms();
    if (length == 0) return false;
    CueTimer* found = playback().timers().find(cue_id);
    if (!found) return false;
    CueTimer& timer = *found;
    // A paused cue is refused here and so gets cut. A cue already fading out is accepted, and its
    // fade-out is begun again from now.
    if (timer.phase != CuePhase::running && timer.phase != CuePhase::fading_out) return false;
    timer.begin_fade_out(environment().clock->now_mono(), length, true);
    emit_event(ipc::events::CueFadeOutStarted{cue_id, length});
    return true;
}

// Without `aborted_source` the stop emits no cue_aborted event. Recording the cue as the last
// stopped one is left to the callers, so that a stop of many cues can record a single one.
void Engine::hard_stop_cue(const cue::CueId& cue_id, std::optional<RuntimeEventSource> aborted_source) {
    stop_audio_playback(cue_id);
    emit_event(ipc::events::CueStopped{cue_id});
    if (aborted_source) emit_runtime_event(cue_event(RuntimeEventType::cue_aborted, *aborted_source, cue_id));
    playback().timers().end_run(cue_id);
    playback().forget_markers(cue_id);
}

void Engine::release_cue_media(const cue::CueId& cue_id) {
    media().visual_loads().stop_awaiting(cue_id);
    outputs().audio().end_video_sound_stream(cue_id);
}

void Engine::clear_program_outputs_of(const cue::CueId& cue_id, const std::vector<cue::CueId>& descendants,
                                      bool include_cue) {
    if (include_cue) clear_program_output_if_source(cue_id, cue::VisualTransitionExitReason::manual_stop);
    for (const auto& id : descendants) {
        // Once the main output has no source cue, no later descendant can match it, so the walk
        // ends early.
        if (!outputs().visual().main_output().source_cue_id) break;
        clear_program_output_if_source(id, cue::VisualTransitionExitReason::manual_stop);
    }
}

// Takes the first case that fits: a Call still waiting for its target, a cue with an active or
// paused timer of its own, or else a cue of which at most the members are running.
void Engine::stop_cue_by_id_internal(const cue::CueId& cue_id) {
    const auto remove_queue_entries = [&](const std::unordered_set<cue::CueId>& ids) {
        playback().unqueue_go_if([&](const GoQueueEntry& entry) { return ids.contains(entry.cue_id); });
    };

    if (auto call = playback().waiting_calls().find(cue_id); call != playback().waiting_calls().end()) {
        // Copied because the map entry may be gone after end_waiting_call, while the target is
        // still needed for the recursive stop.
        const cue::CueId target = call->second.target;
        playback().end_waiting_call(cue_id);
        if (playback().timers().has(target)) stop_cue_by_id_internal(target);
        emit_event(ipc::events::CueStopped{cue_id});
        playback().record_stopped(cue_id);
        remove_queue_entries({cue_id});
        return;
    }

    std::vector<cue::CueId> descendants = group_members_in_flat_order(cue_id);
    if (playback().timers().active_or_paused(cue_id)) {
        stop_cue_with_descendants(cue_id, descendants, std::nullopt);

        // The set covers members at every depth that the flat order lists, so gates held by a
        // nested group go together with those of the cue itself.
        std::unordered_set<cue::CueId> reached(descendants.begin(), descendants.end());
        reached.insert(cue_id);
        playback().drop_media_gates_if(
            [&](const PendingMediaTimerGate& gate) { return reached.contains(gate.group_cue_id); });
        clear_program_outputs_of(cue_id, descendants, true);
        clear_waiting_calls_for_stopped_target(cue_id);
        remove_queue_entries(reached);
        return;
    }

    // The cue has no running timer of its own, so its members are stopped one by one and the
    // program output is cleared for them alone.
    fade_or_cut(descendants, std::nullopt);
    clear_program_outputs_of(cue_id, descendants, false);
    clear_waiting_calls_for_stopped_target(cue_id);
    remove_queue_entries({cue_id});
}

// Has no phase check, unlike fade_or_cut: an id whose timer is paused or in some other phase fails
// the fade and is cut.
void Engine::fade_or_cut_each(const std::vector<cue::CueId>& ids, RuntimeEventSource source) {
    std::optional<cue::CueId> last_stopped;
    bool any_faded = false;
    for (const auto& id : ids) {
        if (try_fade_stop_cue(id)) {
            any_faded = true;
        } else {
            hard_stop_cue(id, source);
            last_stopped = id;
        }
    }
    // One fade is enough to leave the stopped cue unrecorded. If A and B are both cut, B is
    // recorded; if A fades and B is cut, neither is.
    if (!any_faded && last_stopped) playback().record_stopped(*last_stopped);
    playback().clear_error();
}

void Engine::stop_all_running_internal(RuntimeEventSource source) {
    // Running cues are dealt with first. What follows clears the work still waiting, such as
    // queued GOs, chains and held activations, so that it does not carry on after the stop.
    fade_or_cut_each(playback().timers().ids(), source);

    playback().clear_waiting_calls();
    playback().drop_http_requests();
    trigger_intake().drop_http_requests();
    trigger_intake().clear_held_activations();
    playback().clear_go_queue();
    playback().end_chains();

    outputs().visual().clear_compositions();
    playback().clear_media_gates();
    clear_video_audio_streaming_state();
    stop_ltc_test_output_internal();
    stop_all_synthetic_signals_internal();
    stop_active_cue_ltc_internal(std::nullopt);
    outputs().audio().discard_device_backends();
    playback().drop_take_next();
    drop_audio_preloads();
}

// Works through the descendants before the cue itself. Whether a stop is recorded depends on the
// cue alone: if it fades, nothing is recorded, even when descendants were cut.
void Engine::stop_cue_with_descendants(const cue::CueId& cue_id, const std::vector<cue::CueId>& descendants,
                                       std::optional<runtime_events::RuntimeEventSource> aborted_source) {
    for (const auto& id : descendants) {
        if (playback().timers().has(id) && !try_fade_stop_cue(id)) hard_stop_cue(id, aborted_source);
        // Runs for descendants without a timer too, whereas fade_or_cut skips such cues
        // altogether.
        release_cue_media(id);
    }
    if (!try_fade_stop_cue(cue_id)) {
        hard_stop_cue(cue_id, aborted_source);
        playback().record_stopped(cue_id);
        playback().clear_error();
    }
    release_cue_media(cue_id);
}

void Engine::fade_or_cut(const std::vector<cue::CueId>& cue_ids,
                         std::optional<runtime_events::RuntimeEventSource> aborted_source) {
    std::optional<cue::CueId> last_stopped;
    bool any_faded = false;
    for (const auto& id : cue_ids) {
        if (!playback().timers().active_or_paused(id)) continue;
        if (try_fade_stop_cue(id)) {
            any_faded = true;
        } else {
            hard_stop_cue(id, aborted_source);
            last_stopped = id;
        }
        // Reached after a fade as well as after a cut: the pending visual load and the video sound
        // stream do not wait for the fade to end.
        release_cue_media(id);
    }
    if (!any_faded && last_stopped) playback().record_stopped(*last_stopped);
    playback().clear_error();
}

}  // namespace tiberlin::core
