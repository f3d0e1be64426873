// The light timer pass: finds the timers whose phase has run out, moves each
// on, and finishes the cues that thereby completed (outcome records, sound,
// timer removal, arming, waiting Calls, auto-continue). Then a pending
// sequential take-next is queued and the end of the show is reported once.
// It runs in every tick and inside GO, so a zero pre-wait starts at once.

#include <algorithm>

#include "audio/backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/media/media_work.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/audio_route.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/visual_transition.hpp"
#include "util/mono_time.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

bool Engine::held_by_media_gate(const cue::CueId& cue_id) const {
    return std::ranges::any_of(playback().media_timer_gates(), [&](const PendingMediaTimerGate& gate) {
        return std::ranges::find(gate.timer_cue_ids, cue_id) != gate.timer_cue_ids.end();
    });
}

bool Engine::timer_ran_out(const cue::CueId& cue_id, const CueTimer& timer, util::MonoTime now) const {
    switch (timer.phase) {
        case CuePhase::pre_waiting:
            return !held_by_media_gate(cue_id) && ms_in_phase(timer, now) >= timer.pre_wait_ms;
        case CuePhase::running:
            return running_phase_ran_out(cue_id, timer, now);
        case CuePhase::post_waiting:
            return ms_in_phase(timer, now) >= timer.post_wait_ms;
        case CuePhase::fading_out: {
            if (!timer.fade_started_at || !timer.fade_ms) return false;
            return util::ms_between(*timer.fade_started_at, now) >= *timer.fade_ms;
        }
        default:
            return false;
    }
}

bool Engine::running_phase_ran_out(const cue::CueId& cue_id, const CueTimer& timer, util::MonoTime now) const {
    const bool length_over = !timer.holds_until_stopped && ms_in_phase(timer, now) >= timer.duration_ms;
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return length_over;

    if (cue->cue_type == cue::CueType::group) {
        const std::vector<cue::CueId> inside = show().cue_list().descendant_ids(cue_id);
        if (inside.empty()) return ms_in_phase(timer, now) >= timer.duration_ms;
        // A group runs while any cue inside it runs, waits (a Call on its
        // target, a memo, a condition), is still queued or starting, or is
        // still to be stepped through.
        for (const auto& id : inside) {
            if (is_cue_active(id) || playback().starting(id)) return false;
        }
        const std::optional<cue::CueId>& armed = playback().armed_cue_id();
        return !armed || (*armed != cue_id && std::ranges::find(inside, *armed) == inside.end());
    }

    if (cue->cue_type == cue::CueType::audio && cue->file_path) {
        if (cue->audio_output_route == cue::AudioOutputRoute::none) {
            // Silent by routing: only its length ends it, and a zero length never does.
            return !timer.holds_until_stopped && timer.duration_ms > 0 && ms_in_phase(timer, now) >= timer.duration_ms;
        }
        if (const audio::AudioBackend* backend = outputs().audio().backend()) return !backend->is_playing(cue_id.text);
    }
    return length_over;
}

void Engine::process_timers_light() {
    report_failed_video_audio_streams();
    if (playback().timers().empty() && !playback().pending_take_next()) return;

    std::vector<cue::CueId> ran_out;
    for (;;) {
        const util::MonoTime now = environment().clock->now_mono();
        ran_out.clear();
        for (const auto& [id, timer] : playback().timers()) {
            if (timer_ran_out(id, timer, now)) ran_out.push_back(id);
        }
        if (ran_out.empty()) break;
        for (const auto& id : ran_out) finish_ran_out_timer(id, true);
    }

    if (playback().pending_take_next()) {
        if (!playback().timers().any_in_phase(CuePhase::fading_out)) {
            const cue::CueId next = *playback().take_pending_take_next();
            if (!playback().timers().has(next)) {
                playback().arm(next);
                playback().queue_go(next, playback().continue_chain_depth());
            }
        }
    }

    if (!playback().show_completed_reported() && !playback().armed_cue_id() && playback().go_queue().empty() &&
        playback().last_completed_cue_id() && !playback().timers().any_active_or_paused()) {
        playback().report_show_completed();
        emit_runtime_event(RuntimeEventBuilder(RuntimeEventType::show_completed, RuntimeEventSource::engine,
                                               RuntimeEventResult::success));
    }
}

void Engine::complete_cue_after_visual_exit(const cue::CueId& cue_id) {
    // No timer: the light timer pass completed the cue when its exit began,
    // and a cue completes once (nothing happens then). The visual has left
    // its output already.
    finish_ran_out_timer(cue_id, false);
}

void Engine::finish_ran_out_timer(const cue::CueId& cue_id, bool clear_program_output) {
    const bool was_fading = playback().timers().in_phase(cue_id, CuePhase::fading_out);

    advance_timer_phase(cue_id);

    const CueTimer* timer = playback().timers().find(cue_id);
    if (!timer || timer->phase != CuePhase::completed) return;
    if (timer->stop_after_fade) {
        playback().record_stopped(cue_id);
    } else {
        playback().record_completed(cue_id);
    }
    outputs().audio().end_video_sound_stream(cue_id);
    stop_audio_playback(cue_id);
    playback().timers().end_run(cue_id);
    playback().forget_markers(cue_id);

    // Playing never changes the list, so the record stays where it is
    // through the hand-overs below.
    const cue::Cue* cue = get_cue(cue_id);
    if (cue && cue->cue_type == cue::CueType::video) media().visual_loads().stop_awaiting(cue_id);
    if (clear_program_output)
        clear_program_output_if_source(cue_id, cue::VisualTransitionExitReason::natural_completion);

    if (playback().armed_cue_id() == cue_id) {
        if (cue && cue->parent_id) {
            advance_armed_past_child(*cue->parent_id, cue_id);
        } else {
            advance_armed_cue();
        }
    }
    check_waiting_calls();
    // A cue whose fade-out has just ended never hands over.
    if (!was_fading && cue && cue->continue_mode == cue::ContinueMode::auto_continue)
        handle_continue_mode(cue_id, cue::ContinueMode::auto_continue, playback().continue_chain_depth());
}

}  // namespace tiberlin::core
