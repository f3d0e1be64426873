/*
 * Drives the show's timecode clock and works out which triggers its movement crosses. The two are
 * tied by the baseline: each pass of take_crossed_triggers() looks from the baseline to the
 * current effective frame and then moves the baseline there. Methods that make the clock jump or
 * begin a new run therefore also reseed or forget it, after the clock has moved.
 */
#include "core/engine/playback/show_timecode.hpp"

#include "timecode/timecode.hpp"
#include "timecode/timecode_config.hpp"

namespace tiberlin::core {

bool ShowTimecode::follows_external() const { return is_external_mode(clock_.mode); }

// Without a baseline the next take_crossed_triggers() only records the position and returns
// nothing.
void ShowTimecode::begin_new_run() {
    fired_triggers_.clear();
    trigger_baseline_.reset();
}

void ShowTimecode::start(util::MonoTime now) {
    clock_.state = timecode::TimecodeClockState::running;
    clock_.current_frame = clock_.start_frame;
    clock_.restart_count(clock_.start_frame, now);
    begin_new_run();
}

void ShowTimecode::stop(util::MonoTime now) {
    clock_.stop_at_start(now);
    begin_new_run();
}

void ShowTimecode::pause(util::MonoTime now) {
    if (clock_.state != timecode::TimecodeClockState::running) return;
    clock_.tick(now);
    clock_.paused_at = now;
    clock_.state = timecode::TimecodeClockState::paused;
}

void ShowTimecode::resume(util::MonoTime now) {
    if (clock_.state != timecode::TimecodeClockState::paused) return;
    // A clock paused by lose_lock() gets no paused_at there, so there may be no pause to count.
    // Otherwise the pause is added to the total: paused at 10 s and resumed at 14 s adds 4 s. A
    // `now` that is not later adds nothing.
    if (clock_.paused_at) {
        if (now > *clock_.paused_at) clock_.paused_total += now - *clock_.paused_at;
        clock_.paused_at.reset();
    }
    clock_.state = timecode::TimecodeClockState::running;
}

void ShowTimecode::reset(util::MonoTime now) {
    if (clock_.state == timecode::TimecodeClockState::running) {
        clock_.tick(now);
        clock_.state = timecode::TimecodeClockState::stopped;
    }
    clock_.current_frame = clock_.start_frame;
    clock_.restart_count(clock_.start_frame, now);
    begin_new_run();
}

void ShowTimecode::seek(std::uint64_t frame, util::MonoTime now) {
    clock_.current_frame = frame;
    clock_.restart_count(frame, now);
    // Must follow the move, since the baseline is read from the clock. After a jump from frame 100
    // to 500 the next pass starts at the new position and skips what lies between.
    reseed_trigger_baseline();
}

void ShowTimecode::lose_lock() {
    if (!follows_external()) return;
    clock_.state = timecode::TimecodeClockState::paused;
    clock_.lock_state = timecode::TimecodeLockState::lost;
}

void ShowTimecode::release_external() {
    switch_triggers_off();
    lose_lock();
}

void ShowTimecode::configure(const timecode::TimecodeConfig& config, std::uint64_t start_frame, util::MonoTime now) {
    clock_.apply_settings(config.mode, config.rate, start_frame, config.offset_ms, now);
    runtime_policy_ = config.runtime_policy;
    // Settings can only switch triggers off here; a switch that is already off stays off even if
    // the new policy allows them.
    if (triggers_enabled_ && !(runtime_policy_.triggers_enabled && runtime_policy_.allows_mode(config.mode))) {
        triggers_enabled_ = false;
        reseed_trigger_baseline();
    }
}

void ShowTimecode::take_settings(const timecode::TimecodeConfig& config, std::uint64_t start_frame,
                                 util::MonoTime now) {
    if (is_external_mode(config.mode)) triggers_enabled_ = false;
    runtime_policy_ = config.runtime_policy;
    if (triggers_enabled_ &&
        !(config.runtime_policy.triggers_enabled && config.runtime_policy.allows_mode(config.mode))) {
        triggers_enabled_ = false;
    }
    // A running clock refuses new settings; it keeps its own until stopped.
    if (clock_.state != timecode::TimecodeClockState::running) {
        clock_.apply_settings(config.mode, config.rate, start_frame, config.offset_ms, now);
    }
    // Also done when a running clock kept its settings, so the new show's first pass fires nothing
    // from the old baseline.
    begin_new_run();
}

void ShowTimecode::switch_triggers(bool enabled) {
    triggers_enabled_ = enabled;
    reseed_trigger_baseline();
}

void ShowTimecode::switch_triggers_off() {
    triggers_enabled_ = false;
    trigger_baseline_.reset();
}

// Judged by the mode passed in, not the clock's own, which can differ after take_settings() met a
// running clock.
void ShowTimecode::switch_external_triggers_off(timecode::TimecodeMode show_mode) {
    if (is_external_mode(show_mode)) switch_triggers_off();
}

std::vector<TimecodeTriggerHit> ShowTimecode::take_crossed_triggers(const cue::CueList& list) {
    const std::uint64_t here = clock_.effective_current_frame();
    const std::optional<std::uint64_t> baseline = trigger_baseline_;
    // The baseline moves even when nothing is returned. If the clock went back from 200 to 150,
    // this pass gives none and the next one, at 160, looks from 150. The switch and the fired set
    // are not consulted here.
    trigger_baseline_ = here;
    if (!baseline || here <= *baseline) return {};
    trigger_index_.refresh(list, clock_.rate);
    return trigger_index_.crossed(*baseline, here);
}

std::vector<TimecodeTriggerHit> ShowTimecode::upcoming_triggers(const cue::CueList& list, std::uint64_t ahead_ms,
                                                                std::size_t limit) {
    const std::uint64_t here = clock_.effective_current_frame();
    const auto ahead =
        static_cast<std::uint64_t>(timecode::frames_for_ms(static_cast<std::int64_t>(ahead_ms), clock_.rate));
    trigger_index_.refresh(list, clock_.rate);
    // With the baseline at 100, the clock at 110 and 2000 ms ahead at 25 frames per second (50
    // frames), the search runs from 100 to 160.
    return trigger_index_.upcoming(trigger_baseline_.value_or(here), here + ahead, limit);
}

}  // namespace tiberlin::core
