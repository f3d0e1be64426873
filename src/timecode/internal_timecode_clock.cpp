#include "timecode/internal_timecode_clock.hpp"

#include <fmt/format.h>

#include <limits>

namespace tiberlin::timecode {

namespace {

struct RateFacts {
    std::uint64_t labels_per_second;
    std::uint64_t multiplier;
    std::uint64_t divisor;
};

RateFacts facts(TimecodeRate rate) {
    switch (rate) {
        case TimecodeRate::fps24:
            return {24, 24, 1000};
        case TimecodeRate::fps25:
            return {25, 25, 1000};
        case TimecodeRate::fps2997_drop:
        case TimecodeRate::fps2997_non_drop:
            return {30, 30000, 1001000};
        case TimecodeRate::fps30:
            return {30, 30, 1000};
    }
    return {25, 25, 1000};
}

TimecodeSource source_of(TimecodeMode mode) {
    switch (mode) {
        case TimecodeMode::disabled:
            return TimecodeSource::none;
        case TimecodeMode::internal:
            return TimecodeSource::internal;
        case TimecodeMode::external_ltc:
            return TimecodeSource::external_ltc;
        case TimecodeMode::external_mtc:
            return TimecodeSource::external_mtc;
    }
    return TimecodeSource::none;
}

}  // namespace

std::int64_t frames_for_ms(std::int64_t ms, TimecodeRate rate) {
    const RateFacts f = facts(rate);
    const std::uint64_t magnitude = ms < 0 ? static_cast<std::uint64_t>(-(ms + 1)) + 1 : static_cast<std::uint64_t>(ms);
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(magnitude, f.multiplier, &product)) product = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t frames = product / f.divisor;
    constexpr auto max_i64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::int64_t signed_frames = static_cast<std::int64_t>(frames > max_i64 ? max_i64 : frames);
    return ms < 0 ? -signed_frames : signed_frames;
}

std::string format_timecode(std::uint64_t count, TimecodeRate rate) {
    std::uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    if (rate == TimecodeRate::fps2997_drop) {
        const std::uint64_t blocks = count / 17982;
        const std::uint64_t rest = count % 17982;
        std::uint64_t minute_in_block = 0;
        std::uint64_t index = rest;
        if (rest >= 1800) {
            minute_in_block = (rest - 2) / 1798;
            index = ((rest - 2) % 1798) + 2;
        }
        const std::uint64_t total_minutes = 10 * blocks + minute_in_block;
        hours = total_minutes / 60;
        minutes = total_minutes % 60;
        seconds = index / 30;
        frames = index % 30;
        return fmt::format("{:02}:{:02}:{:02};{:02}", hours, minutes, seconds, frames);
    }
    const std::uint64_t n = facts(rate).labels_per_second;
    hours = count / (3600 * n);
    std::uint64_t r = count - 3600 * n * hours;
    minutes = r / (60 * n);
    r -= 60 * n * minutes;
    seconds = r / n;
    frames = r - n * seconds;
    return fmt::format("{:02}:{:02}:{:02}:{:02}", hours, minutes, seconds, frames);
}

InternalTimecodeClock InternalTimecodeClock::stopped_at(util::MonoTime now) {
    InternalTimecodeClock clock;
    clock.started_at = now;
    return clock;
}

std::uint64_t InternalTimecodeClock::effective_current_frame() const {
    const std::int64_t offset = frames_for_ms(offset_ms, rate);
    if (offset >= 0) {
        const auto add = static_cast<std::uint64_t>(offset);
        return current_frame > std::numeric_limits<std::uint64_t>::max() - add
                   ? std::numeric_limits<std::uint64_t>::max()
                   : current_frame + add;
    }
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    return current_frame > back ? current_frame - back : 0;
}

TimecodeState InternalTimecodeClock::to_state() const {
    TimecodeState s;
    s.source = source_of(mode);
    s.rate = rate;
    s.state = state;
    s.current_frame = effective_current_frame();
    s.current_timecode = format_timecode(s.current_frame, rate);
    s.start_frame = start_frame;
    s.start_timecode = format_timecode(start_frame, rate);
    s.mode = mode;
    s.offset_ms = offset_ms;
    s.lock_state = lock_state;
    return s;
}

}  // namespace tiberlin::timecode
