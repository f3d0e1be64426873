// PANIC: the emergency stop. One pass without fades silences everything the
// engine plays, forgets every cue that plays or waits and every queue of
// work to come, and latches the engine until the operator recovers. The
// snapshot is rebuilt once, at the end, so nobody sees a half-stopped show.

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/id.hpp"
#include "ipc/types/event.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kPanicMessage = "Engine panic \u00b7 all cues stopped";

RuntimeEventBuilder success(RuntimeEventType type, RuntimeEventSource source) {
    return RuntimeEventBuilder(type, source, RuntimeEventResult::success);
}

}  // namespace

void Engine::panic() {
    engine_log()->warn("PANIC");
    playback().timecode().switch_external_triggers_off(show().timecode_config().mode);

    const std::vector<cue::CueId> ids = playback().timers().ids();

    // One silencing of every voice, whatever started it; the preloads go
    // with them (drop_audio_preloads below also forgets the pending ones).
    outputs().audio().stop_all_voices();
    clear_video_audio_streaming_state();
    stop_ltc_test_output_internal();
    stop_all_synthetic_signals_internal();
    // stop_all silenced the tracks; their rows go with their cues.
    outputs().audio().voice_tracks().clear();
    stop_active_cue_ltc_internal(std::nullopt);
    outputs().audio().discard_device_backends();

    // Their threads are cut loose: whatever they deliver later is lost.
    playback().drop_http_requests();
    trigger_intake().drop_http_requests();
    trigger_intake().clear_held_activations();
    drop_audio_preloads();

    emit_runtime_event(success(RuntimeEventType::panic_entered, RuntimeEventSource::operator_));
    emit_runtime_event(success(RuntimeEventType::recovery_started, RuntimeEventSource::recovery));

    for (const auto& id : ids) {
        emit_event(ipc::events::CueStopped{id});
        emit_runtime_event(cue_event(RuntimeEventType::cue_aborted, RuntimeEventSource::recovery, id));
        playback().timers().end_run(id);
        playback().forget_markers(id);
    }
    recompute_playback_active();

    playback().clear_outcomes();
    playback().disarm();
    playback().drop_take_next();
    playback().rearm_show_completed();

    outputs().visual().clear_commissioning();
    clear_video_state();

    playback().clear_waiting_calls();
    playback().clear_memo_acknowledgements();
    playback().clear_go_queue();
    playback().forget_all_markers();
    playback().clear_media_gates();
    playback().clear_condition_waits();

    reset_variables_for_event(false, true);

    playback().drop_flow();
    playback().end_chains();

    playback().latch_panic(std::string(kPanicMessage));

    playback().end_trigger_chain();
    // The timecode clock goes back to its start frame, as a timecode stop
    // puts it, in every timecode mode; no cue fires from before the PANIC.
    playback().timecode().stop(environment().clock->now_mono());

    preview_stop_internal(false);
    outputs().audio().preview().clear_cursor();

    playback().mtc_input().reset();

    emit_runtime_event(success(RuntimeEventType::show_stopped, RuntimeEventSource::recovery));
    emit_event(ipc::events::EnginePanic{});
    sync_and_publish();
}

Result<void> Engine::recover_from_panic() {
    if (!playback().panic_message()) return fail("Engine is not in a panic state");
    playback().release_panic();
    // Whatever was armed or queued while the latch held goes too.
    playback().disarm();
    playback().drop_take_next();
    playback().clear_waiting_calls();
    playback().clear_memo_acknowledgements();
    playback().clear_go_queue();
    playback().rearm_show_completed();

    emit_runtime_event(success(RuntimeEventType::panic_recovered, RuntimeEventSource::recovery));
    emit_runtime_event(success(RuntimeEventType::recovery_completed, RuntimeEventSource::recovery));
    emit_event(ipc::events::PanicRecovered{});
    sync_and_publish();
    engine_log()->info("Recovered from PANIC");
    return {};
}

}  // namespace tiberlin::core
