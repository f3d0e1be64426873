// PANIC: the emergency stop. One pass without fades silences everything the
// engine plays, forgets every cue that plays or waits and every queue of
// work to come, and latches the engine until the operator recovers. The
// snapshot is rebuilt once, at the end, so nobody sees a half-stopped show.

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "ipc/types/event.hpp"
#include "runtime_events/runtime_event_builder.hpp"

namespace tiberlin::core {

namespace {

using runtime_events::RuntimeEventBuilder;
using runtime_events::RuntimeEventResult;
using runtime_events::RuntimeEventSource;
using runtime_events::RuntimeEventType;

constexpr std::string_view kPanicMessage = "Engine panic \u00b7 all cues stopped";

RuntimeEventBuilder success(RuntimeEventType type, RuntimeEventSource source) {
    return RuntimeEventBuilder(type, source, RuntimeEventResult::success);
}

}  // namespace

void Engine::panic() {
    engine_log()->warn("PANIC");
    switch_off_external_timecode_triggers();

    std::vector<cue::CueId> ids;
    ids.reserve(cue_timers.size());
    for (const auto& [id, timer] : cue_timers) ids.push_back(id);

    // Every voice the engine started is keyed by its cue.
    if (audio_backend) {
        for (const auto& id : ids) audio_backend->stop(id.text);
        for (const auto& id : streamed_video_audio) audio_backend->stop(id.text);
    }
    stop_active_cue_ltc_internal(std::nullopt);
    if (ltc_test_voice_id && !ltc_test_device_key && audio_backend) audio_backend->stop(*ltc_test_voice_id);
    ltc_test_voice_id.reset();
    ltc_test_device_key.reset();
    ltc_test_output_deadline_ms.reset();
    device_backends.clear();

    streamed_video_audio.clear();
    media_load_pending.clear();
    media_loaded_cue_ids.clear();
    // Their threads are cut loose: whatever they deliver later is lost.
    pending_http_requests.clear();
    drop_audio_preloads();

    emit_runtime_event(success(RuntimeEventType::panic_entered, RuntimeEventSource::operator_));
    emit_runtime_event(success(RuntimeEventType::recovery_started, RuntimeEventSource::recovery));

    for (const auto& id : ids) {
        emit_event(ipc::events::CueStopped{id});
        RuntimeEventBuilder aborted = success(RuntimeEventType::cue_aborted, RuntimeEventSource::recovery);
        aborted.cue_id(id);
        emit_runtime_event(std::move(aborted));
        cue_timers.erase(id);
        fired_markers.erase(id);
        marker_positions.erase(id);
    }
    recompute_playback_active();

    last_started_cue_id.reset();
    last_completed_cue_id.reset();
    last_stopped_cue_id.reset();
    last_error_cue_id.reset();
    last_error_message.reset();
    armed_cue_id.reset();
    pending_take_next.reset();
    show_completed_reported = false;

    state.commissioning_output.clear();
    clear_video_state();

    waiting_calls.clear();
    memo_acknowledgements.clear();
    go_queue.clear();
    fired_markers.clear();
    marker_positions.clear();
    media_timer_gates.clear();
    condition_waits.clear();

    reset_variables_for_event(false, true);

    pending_flow_action.reset();
    current_jump_target.reset();
    jump_chain_depth = 0;
    jump_chain.clear();
    continue_chain_depth = 0;
    call_nesting_depth = 0;

    panic_message = std::string(kPanicMessage);

    trigger_depth = 0;
    // The internal clock stops where it stands, in every timecode mode.
    timecode_clock.state = timecode::TimecodeClockState::stopped;
    timecode_clock.paused_at.reset();
    timecode_trigger_state.clear();

    preview_stop_internal(false);
    preview_cursor_cue_id.reset();
    preview_cursor_ms.reset();

    mtc_input_stop_listener();
    mtc_last_error.reset();

    emit_runtime_event(success(RuntimeEventType::show_stopped, RuntimeEventSource::recovery));
    emit_event(ipc::events::EnginePanic{});
    sync_and_publish();
}

Result<void> Engine::recover_from_panic() {
    if (!panic_message) return fail("Engine is not in a panic state");
    panic_message.reset();
    // Whatever was armed or queued while the latch held goes too.
    armed_cue_id.reset();
    pending_take_next.reset();
    waiting_calls.clear();
    memo_acknowledgements.clear();
    go_queue.clear();
    show_completed_reported = false;

    emit_runtime_event(success(RuntimeEventType::panic_recovered, RuntimeEventSource::recovery));
    emit_runtime_event(success(RuntimeEventType::recovery_completed, RuntimeEventSource::recovery));
    emit_event(ipc::events::PanicRecovered{});
    sync_and_publish();
    engine_log()->info("Recovered from PANIC");
    return {};
}

}  // namespace tiberlin::core
