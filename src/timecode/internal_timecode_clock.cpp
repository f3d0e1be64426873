#include "timecode/internal_timecode_clock.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "timecode/timecode.hpp"

namespace tiberlin::timecode {

namespace {

// The two enumerations list their variants in the same order.
constexpr TimecodeSource source_of(TimecodeMode mode) { return static_cast<TimecodeSource>(mode); }
static_assert(source_of(TimecodeMode::disabled) == TimecodeSource::none &&
              source_of(TimecodeMode::external_mtc) == TimecodeSource::external_mtc);

bool follows_external_source(TimecodeMode mode) {
    return mode == TimecodeMode::external_ltc || mode == TimecodeMode::external_mtc;
}

}  // namespace

InternalTimecodeClock InternalTimecodeClock::stopped_at(util::MonoTime now) {
    InternalTimecodeClock clock;
    clock.started_at = now;
    return clock;
}

void InternalTimecodeClock::tick(util::MonoTime now) {
    if (state != TimecodeClockState::running || follows_external_source(mode)) return;
    // Saturating: a clock that went backwards or a huge pause gives 0.
    std::chrono::nanoseconds since = now > started_at ? now - started_at : std::chrono::nanoseconds{0};
    since = since > paused_total ? since - paused_total : std::chrono::nanoseconds{0};
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    const auto advanced = static_cast<std::uint64_t>(frames_for_ms(whole_ms, rate));
    std::uint64_t position = 0;
    if (__builtin_add_overflow(count_base, advanced, &position)) position = std::numeric_limits<std::uint64_t>::max();
    current_frame = position;
}

Result<void> InternalTimecodeClock::chase_external(std::uint64_t frame, TimecodeRate frame_rate) {
    if (!follows_external_source(mode)) return fail("External timecode cannot drive the internal clock mode");
    if (frame_rate != rate) {
        return fail(fmt::format("Incoming timecode rate {} does not match project rate {}", rate_label(frame_rate),
                                rate_label(rate)));
    }
    current_frame = frame;
    state = TimecodeClockState::running;
    lock_state = TimecodeLockState::locked;
    paused_at.reset();
    return {};
}

void InternalTimecodeClock::restart_count(std::uint64_t base, util::MonoTime now) {
    count_base = base;
    started_at = now;
    paused_total = std::chrono::nanoseconds{0};
    // Otherwise a later resume would count the time before `now` as run.
    if (state == TimecodeClockState::paused) {
        paused_at = now;
    } else {
        paused_at.reset();
    }
}

void InternalTimecodeClock::stop_at_start(util::MonoTime now) {
    tick(now);
    state = TimecodeClockState::stopped;
    current_frame = start_frame;
    restart_count(start_frame, now);
}

void InternalTimecodeClock::apply_settings(TimecodeMode new_mode, TimecodeRate new_rate,
                                           std::uint64_t new_start_frame, std::int64_t new_offset_ms,
                                           util::MonoTime now) {
    mode = new_mode;
    rate = new_rate;
    start_frame = new_start_frame;
    current_frame = new_start_frame;
    offset_ms = new_offset_ms;
    lock_state = TimecodeLockState::free_running;
    restart_count(new_start_frame, now);
}

std::uint64_t InternalTimecodeClock::effective_current_frame() const {
    return offset_frame(current_frame, offset_ms, rate);
}

TimecodeState InternalTimecodeClock::to_state() const {
    TimecodeState s;
    s.source = source_of(mode);
    s.rate = rate;
    s.state = state;
    s.current_frame = effective_current_frame();
    s.current_timecode = Timecode{s.current_frame, rate}.format();
    s.start_frame = start_frame;
    s.start_timecode = Timecode{start_frame, rate}.format();
    s.mode = mode;
    s.offset_ms = offset_ms;
    s.lock_state = lock_state;
    return s;
}

}  // namespace tiberlin::timecode
