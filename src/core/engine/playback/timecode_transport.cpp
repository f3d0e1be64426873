// The internal timecode clock's transport (start, stop, pause, resume,
// reset, seek) and the replacement of the show's timecode settings. In the
// external modes the clock holds the chased position: start and resume are
// refused there, and stop and reset hand the timecode back to the source.

#include <string_view>
#include <utility>

#include "core/engine/components.hpp"
#include "core/engine/publish/timecode_view.hpp"
#include "ipc/types/event.hpp"
#include "timecode/timecode.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kFollowsSource =
    "External timecode follows the source; use the explicit Timecode Triggers switch";

bool is_external(timecode::TimecodeMode mode) {
    return mode == timecode::TimecodeMode::external_ltc || mode == timecode::TimecodeMode::external_mtc;
}

}  // namespace

void Engine::release_external_timecode() {
    playback().timecode_triggers_enabled = false;
    playback().timecode_trigger_baseline.reset();
    timecode::InternalTimecodeClock& clock = playback().timecode_clock;
    if (is_external(clock.mode)) {
        clock.state = timecode::TimecodeClockState::paused;
        clock.lock_state = timecode::TimecodeLockState::lost;
    }
}

void Engine::publish_timecode_state() {
    sync_state();
    emit_event(ipc::events::TimecodeUpdated{timecode_state_of(*this)});
}

Result<void> Engine::timecode_start() {
    if (is_external(show().timecode_config().mode)) return fail(std::string(kFollowsSource));
    timecode::InternalTimecodeClock& clock = playback().timecode_clock;
    clock.state = timecode::TimecodeClockState::running;
    clock.current_frame = clock.start_frame;
    clock.restart_count(clock.start_frame, now_mono());
    playback().timecode_trigger_state.clear();
    playback().timecode_trigger_baseline.reset();
    publish_timecode_state();
    return {};
}

Result<void> Engine::timecode_stop() {
    if (is_external(show().timecode_config().mode)) {
        release_external_timecode();
        sync_state();
        return {};
    }
    playback().timecode_clock.stop_at_start(now_mono());
    playback().timecode_trigger_state.clear();
    playback().timecode_trigger_baseline.reset();
    publish_timecode_state();
    return {};
}

Result<void> Engine::timecode_pause() {
    if (is_external(show().timecode_config().mode)) {
        playback().timecode_triggers_enabled = false;
        playback().timecode_trigger_baseline.reset();
    }
    timecode::InternalTimecodeClock& clock = playback().timecode_clock;
    if (clock.state == timecode::TimecodeClockState::running) {
        const util::MonoTime now = now_mono();
        clock.tick(now);
        clock.paused_at = now;
        clock.state = timecode::TimecodeClockState::paused;
    }
    publish_timecode_state();
    return {};
}

Result<void> Engine::timecode_resume() {
    if (is_external(show().timecode_config().mode)) return fail(std::string(kFollowsSource));
    timecode::InternalTimecodeClock& clock = playback().timecode_clock;
    if (clock.state == timecode::TimecodeClockState::paused) {
        if (clock.paused_at) {
            const util::MonoTime now = now_mono();
            if (now > *clock.paused_at) clock.paused_total += now - *clock.paused_at;
            clock.paused_at.reset();
        }
        clock.state = timecode::TimecodeClockState::running;
    }
    publish_timecode_state();
    return {};
}

Result<void> Engine::timecode_reset() {
    if (is_external(show().timecode_config().mode)) {
        release_external_timecode();
        playback().timecode_trigger_state.clear();
        sync_state();
        return {};
    }
    timecode::InternalTimecodeClock& clock = playback().timecode_clock;
    const util::MonoTime now = now_mono();
    if (clock.state == timecode::TimecodeClockState::running) {
        clock.tick(now);
        clock.state = timecode::TimecodeClockState::stopped;
    }
    // A paused clock stays paused, at the start frame.
    clock.current_frame = clock.start_frame;
    clock.restart_count(clock.start_frame, now);
    playback().timecode_trigger_state.clear();
    playback().timecode_trigger_baseline.reset();
    publish_timecode_state();
    return {};
}

Result<void> Engine::timecode_seek(std::string_view text) {
    timecode::InternalTimecodeClock& clock = playback().timecode_clock;
    auto target = timecode::Timecode::parse(text, clock.rate);
    if (!target) return fail("Invalid timecode: " + target.error());
    clock.current_frame = target->frame_count;
    // A running or paused clock counts on from the target.
    clock.restart_count(target->frame_count, now_mono());
    // Nothing between the old and the new position fires.
    playback().timecode_trigger_baseline = clock.effective_current_frame();
    publish_timecode_state();
    return {};
}

Result<void> Engine::timecode_configure_full(timecode::TimecodeConfig config) {
    if (show().show_locked()) return fail("Show is locked");
    auto start = timecode::Timecode::parse(config.start_timecode, config.rate);
    if (!start) return fail("Invalid start timecode: " + start.error());
    timecode::InternalTimecodeClock& clock = playback().timecode_clock;
    // A clock that chases an external source is let go below rather than
    // refused; any other running clock refuses before anything changes.
    const bool leaves_source = is_external(show().timecode_config().mode);
    if (clock.state == timecode::TimecodeClockState::running && !(leaves_source && is_external(clock.mode))) {
        return fail("Cannot configure while running. Stop first.");
    }
    project::ProjectFile before = project_snapshot();
    if (leaves_source) release_external_timecode();
    clock.apply_settings(config.mode, config.rate, start->frame_count, config.offset_ms, now_mono());
    playback().timecode_runtime_policy = config.runtime_policy;
    const bool changed = config != show().timecode_config();
    show().set_timecode_config(std::move(config));

    const timecode::TimecodeRuntimePolicy& policy = playback().timecode_runtime_policy;
    if (playback().timecode_triggers_enabled &&
        !(policy.triggers_enabled && policy.allows_mode(show().timecode_config().mode))) {
        playback().timecode_triggers_enabled = false;
        playback().timecode_trigger_baseline = clock.effective_current_frame();
    }
    update_mtc_receiver_state();
    recompute_ltc_output_readiness_summary(held_ltc_preflight_outcome());
    if (changed) record_mutation("project.update_timecode", "Update timecode configuration", {}, std::move(before));
    publish_timecode_state();
    return {};
}

}  // namespace tiberlin::core
