// The last step of GO for one cue: start it by its type. Every outcome is an
// event; nothing is returned to GO, which goes on with its next entry.
// The steps the starts share are here too.

#include "core/engine/components.hpp"
#include "core/engine/engine_log.hpp"
#include "ipc/types/event.hpp"
#include "runtime_events/runtime_event_builder.hpp"

namespace tiberlin::core {

namespace {

using runtime_events::RuntimeEventBuilder;
using runtime_events::RuntimeEventResult;
using runtime_events::RuntimeEventSource;
using runtime_events::RuntimeEventType;

}  // namespace

void Engine::clear_outcomes() {
    playback().forget_stopped();
    playback().clear_error();
}

void Engine::mark_started(const cue::CueId& cue_id) {
    emit_event(ipc::events::CueStarted{cue_id});
    RuntimeEventBuilder started(RuntimeEventType::cue_started, RuntimeEventSource::cue, RuntimeEventResult::success);
    started.cue_id(cue_id);
    emit_runtime_event(std::move(started));
    playback().record_started(cue_id);
}

void Engine::mark_completed(const cue::CueId& cue_id) {
    emit_event(ipc::events::CueCompleted{cue_id});
    RuntimeEventBuilder completed(RuntimeEventType::cue_completed, RuntimeEventSource::cue,
                                  RuntimeEventResult::success);
    completed.cue_id(cue_id);
    emit_runtime_event(std::move(completed));
    playback().record_completed(cue_id);
}

void Engine::mark_failed(const cue::CueId& cue_id, std::string text) {
    emit_event(ipc::events::CuePlaybackError{cue_id, text});
    playback().record_error(cue_id, std::move(text));
}

void Engine::move_arming(const cue::Cue& cue) {
    if (playback().armed_cue_id() != cue.id) return;
    advance_arming_from(cue);
}

void Engine::advance_arming_from(const cue::Cue& cue) {
    if (cue.parent_id) {
        advance_armed_past_child(*cue.parent_id, cue.id);
    } else {
        advance_armed_cue();
    }
}

void Engine::apply_continue_mode(const cue::Cue& cue) {
    handle_continue_mode(cue.id, cue.continue_mode, playback().continue_chain_depth());
}

void Engine::sync_and_publish() {
    sync_state();
    publish_show_feed();
}

void Engine::start_cue(const cue::Cue& cue, util::MonoTime go_started) {
    switch (cue.cue_type) {
        case cue::CueType::group:
            return start_group_cue(cue, go_started);
        case cue::CueType::audio:
        case cue::CueType::wait:
        case cue::CueType::timer:
            return start_timed_cue(cue, go_started);
        case cue::CueType::image:
        case cue::CueType::video:
            return start_visual_cue(cue, go_started);
        case cue::CueType::memo:
            return start_memo_cue(cue, go_started);
        case cue::CueType::stop:
            return start_stop_cue(cue, go_started);
        case cue::CueType::osc:
            return start_osc_cue(cue, go_started);
        case cue::CueType::midi:
            return start_midi_cue(cue, go_started);
        case cue::CueType::http:
            return start_http_cue(cue, go_started);
        case cue::CueType::call:
            return start_call_cue(cue, go_started);
    }
}

void Engine::start_memo_cue(const cue::Cue& cue, util::MonoTime go_started) {
    clear_outcomes();
    mark_started(cue.id);
    if (cue.memo_requires_ack) {
        // Completes when the operator acknowledges it; its continue mode waits for that.
        playback().await_acknowledgement(cue.id, environment().clock->now_mono());
        move_arming(cue);
        sync_and_publish();
        engine_log()->info("GO memo ack-required pending total={}us", micros_since(go_started));
        return;
    }
    mark_completed(cue.id);
    move_arming(cue);
    apply_continue_mode(cue);
    sync_and_publish();
    engine_log()->info("GO memo complete total={}us", micros_since(go_started));
}

void Engine::start_stop_cue(const cue::Cue& cue, util::MonoTime go_started) {
    clear_outcomes();
    if (cue.target_cue_id) {
        // A stop cue aimed at itself stops nothing but still runs its course.
        if (*cue.target_cue_id != cue.id) stop_cue_by_id_internal(*cue.target_cue_id);
    } else {
        stop_all_running_internal(RuntimeEventSource::cue);
    }
    mark_started(cue.id);
    mark_completed(cue.id);
    move_arming(cue);
    apply_continue_mode(cue);
    sync_and_publish();
    engine_log()->info("GO stop complete total={}us", micros_since(go_started));
}

}  // namespace tiberlin::core
