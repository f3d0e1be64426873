#pragma once
// The engine's internal timecode clock: a frame position at the settings'
// rate, counted up from its count base while it runs, with the settings'
// offset applied to every position it reports. In the external modes the
// same clock holds the chased position.

#include <chrono>
#include <cstdint>
#include <optional>

#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_state.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tiberlin::timecode {

struct InternalTimecodeClock {
    util::MonoTime started_at{};               // when counting last (re)started
    std::chrono::nanoseconds paused_total{0};  // paused since started_at
    std::optional<util::MonoTime> paused_at;   // while paused
    std::uint64_t start_frame = 0;
    // Where a running clock counts up from: the start frame, or the target
    // of the last seek, so that a seek holds while the clock runs or is
    // paused. Start, stop, reset and new settings put it back to the start.
    std::uint64_t count_base = 0;
    std::uint64_t current_frame = 0;  // before the offset
    std::int64_t offset_ms = 0;
    TimecodeClockState state = TimecodeClockState::stopped;
    TimecodeMode mode = TimecodeMode::disabled;
    TimecodeLockState lock_state = TimecodeLockState::free_running;
    TimecodeRate rate = TimecodeRate::fps25;

    // A stopped clock at frame 0 of the default settings, counting from `now`.
    static InternalTimecodeClock stopped_at(util::MonoTime now);

    // Recomputes the position from the time since started_at, less the
    // time paused; only while running in mode disabled or internal.
    void tick(util::MonoTime now);
    // Takes an external frame: running and locked at `frame`. Refused in
    // modes disabled and internal and for another rate.
    Result<void> chase_external(std::uint64_t frame, TimecodeRate frame_rate);
    // Counting starts again from `base` at `now`, with no time paused; a
    // paused clock's pause counts from `now`.
    void restart_count(std::uint64_t base, util::MonoTime now);
    // Stopped at the start frame, after a last tick.
    void stop_at_start(util::MonoTime now);
    // New settings: at the start frame with lock state free_running; the
    // transport state is kept.
    void apply_settings(TimecodeMode new_mode, TimecodeRate new_rate, std::uint64_t new_start_frame,
                        std::int64_t new_offset_ms, util::MonoTime now);

    // The current frame plus the offset in frames, never below 0.
    std::uint64_t effective_current_frame() const;
    // The clock's members of the published state; every optional member
    // absent and the LTC output policy at its defaults.
    TimecodeState to_state() const;
};

}  // namespace tiberlin::timecode
