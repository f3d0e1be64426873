#pragma once
// The engine's internal timecode clock: a frame position at the settings'
// rate, counted up from the start frame while it runs, with the settings'
// offset applied to every position it reports.

#include <chrono>
#include <cstdint>
#include <optional>

#include "timecode/timecode_mode.hpp"
#include "timecode/timecode_rate.hpp"
#include "timecode/timecode_state.hpp"
#include "util/time_text.hpp"

namespace tiberlin::timecode {

struct InternalTimecodeClock {
    util::MonoTime started_at{};               // when counting last (re)started
    std::chrono::nanoseconds paused_total{0};  // paused since started_at
    std::optional<util::MonoTime> paused_at;   // while paused
    std::uint64_t start_frame = 0;
    std::uint64_t current_frame = 0;  // before the offset
    std::int64_t offset_ms = 0;
    TimecodeClockState state = TimecodeClockState::stopped;
    TimecodeMode mode = TimecodeMode::disabled;
    TimecodeLockState lock_state = TimecodeLockState::free_running;
    TimecodeRate rate = TimecodeRate::fps25;

    // A stopped clock at frame 0 of the default settings, counting from `now`.
    static InternalTimecodeClock stopped_at(util::MonoTime now);

    // The current frame plus the offset in frames, never below 0.
    std::uint64_t effective_current_frame() const;
    // The clock's members of the published state; every optional member
    // absent and the LTC output policy at its defaults.
    TimecodeState to_state() const;
};

// Frames in `ms` milliseconds at `rate` (rounded towards zero, sign kept).
std::int64_t frames_for_ms(std::int64_t ms, TimecodeRate rate);
// "HH:MM:SS:FF" ("HH:MM:SS;FF" at 29.97 drop-frame) of a frame count.
std::string format_timecode(std::uint64_t frames, TimecodeRate rate);

}  // namespace tiberlin::timecode
