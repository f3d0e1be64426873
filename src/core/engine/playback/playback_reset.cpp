#include <cstdint>

#include "core/engine/playback/playback.hpp"
#include "timecode/timecode_config.hpp"

namespace tiberlin::core {

void Playback::stop_cues() {
    armed_cue_id.reset();
    cue_timers.clear();
    // A gate holds timers of the old show; with the timers gone it would
    // only hold back a later start of the same cue.
    media_timer_gates.clear();
    playback_active = false;
}

void Playback::clear_transport() {
    go_queue.clear();
    waiting_calls.clear();
    pending_take_next.reset();
    continue_chain_depth = 0;
    jump_chain_depth = 0;
    call_nesting_depth = 0;
    trigger_depth = 0;
    fired_markers.clear();
    marker_positions.clear();
    timecode_trigger_state.clear();
}

void Playback::drop_http_requests() { pending_http_requests.clear(); }

void Playback::clear_outcomes() {
    last_started_cue_id.reset();
    last_completed_cue_id.reset();
    last_stopped_cue_id.reset();
    last_error_cue_id.reset();
    last_error_message.reset();
}

void Playback::clear_flow() {
    condition_waits.clear();
    pending_flow_action.reset();
    current_jump_target.reset();
    jump_chain.clear();
}

void Playback::reset_for_new_show() {
    panic_message.reset();
    memo_acknowledgements.clear();
    external_send_results.clear();
    show_completed_reported = false;
}

void Playback::take_timecode_settings(const timecode::TimecodeConfig& config, std::uint64_t start_frame,
                                      util::MonoTime now) {
    using timecode::TimecodeMode;
    if (config.mode == TimecodeMode::external_ltc || config.mode == TimecodeMode::external_mtc) {
        timecode_triggers_enabled = false;
    }
    timecode_runtime_policy = config.runtime_policy;
    if (timecode_triggers_enabled &&
        !(config.runtime_policy.triggers_enabled && config.runtime_policy.allows_mode(config.mode))) {
        timecode_triggers_enabled = false;
    }
    // A running clock refuses new settings; it keeps its own until stopped.
    if (timecode_clock.state != timecode::TimecodeClockState::running) {
        timecode_clock.apply_settings(config.mode, config.rate, start_frame, config.offset_ms, now);
    }
    timecode_trigger_state.clear();
    timecode_trigger_baseline.reset();
}

}  // namespace tiberlin::core
