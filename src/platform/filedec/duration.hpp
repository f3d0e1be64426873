#pragma once
// Frame counts and durations of the audio file decoders, without overflow.

#include <chrono>
#include <cstdint>
#include <limits>

namespace tiberlin::platform::filedec {

// The duration of `frames` at `rate` (> 0), the longest duration when it
// does not fit.
inline std::chrono::nanoseconds frames_to_duration(std::uint64_t frames, std::uint32_t rate) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
    const std::uint64_t seconds = frames / rate;
    const std::uint64_t rest_ns = (frames % rate) * 1'000'000'000ULL / rate;
    if (seconds > (max - rest_ns) / 1'000'000'000ULL) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1'000'000'000ULL + rest_ns));
}

// The frame at `position` (negative: 0) at `rate` (> 0), rounded down; the
// last frame there can be when it does not fit.
inline std::uint64_t duration_to_frames(std::chrono::nanoseconds position, std::uint32_t rate) {
    if (position.count() <= 0) return 0;
    const auto ns = static_cast<std::uint64_t>(position.count());
    const std::uint64_t seconds = ns / 1'000'000'000ULL;
    if (seconds > std::numeric_limits<std::uint64_t>::max() / rate - 1) return std::numeric_limits<std::uint64_t>::max();
    return seconds * rate + ns % 1'000'000'000ULL * rate / 1'000'000'000ULL;
}

// The frame count whose duration at `rate` (> 0) frames_to_duration gave as
// `duration`: that rounds its part of a second down, which rounding down
// again would carry over (440 frame counts in 441 at 44.1 kHz would come
// back a frame short); the largest count when it does not fit.
inline std::uint64_t frames_of_duration(std::chrono::nanoseconds duration, std::uint32_t rate) {
    if (duration.count() <= 0) return 0;
    const auto ns = static_cast<std::uint64_t>(duration.count());
    const std::uint64_t seconds = ns / 1'000'000'000ULL;
    if (seconds > std::numeric_limits<std::uint64_t>::max() / rate - 1)
        return std::numeric_limits<std::uint64_t>::max();
    return seconds * rate + (ns % 1'000'000'000ULL * rate + 999'999'999ULL) / 1'000'000'000ULL;
}

}  // namespace tiberlin::platform::filedec
