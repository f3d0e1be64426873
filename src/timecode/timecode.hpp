#pragma once
// A timecode position: a whole frame count at one of the five rates. Text of
// the form "HH:MM:SS:FF" exists only at the edges (settings, cue triggers,
// seek requests, what the front end is shown); everything inside counts
// frames. One parser and one formatter for all of them, and the one rule by
// which milliseconds become frames.

#include <cstdint>
#include <string>
#include <string_view>

#include "timecode/timecode_rate.hpp"
#include "util/result.hpp"

namespace tiberlin::timecode {

// Frame labels per second (24, 25, 30, 30, 30).
std::uint32_t labels_per_second(TimecodeRate rate);
// The rate's name inside messages: "24 fps", "29.97 DF", ...
std::string_view rate_label(TimecodeRate rate);

struct Timecode {
    std::uint64_t frame_count = 0;  // whole frames since 00:00:00:00; no 24-hour wrap
    TimecodeRate rate = TimecodeRate::fps25;

    // Lenient text to position: trimmed, ";" read as ":", two to four fields,
    // missing leading fields 0, ranges checked after every field was read.
    // Drop-frame labels that do not exist land on the two frames before.
    static Result<Timecode> parse(std::string_view text, TimecodeRate rate);
    // `parse`, and at 29.97 drop-frame a label that drop-frame counting skips
    // is refused.
    static Result<Timecode> parse_strict(std::string_view text, TimecodeRate rate);
    // Fields to position; minutes and seconds clamp to 59, frames to the
    // rate's highest label. Hours are not limited.
    static Timecode from_hmsf(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds,
                              std::uint32_t frames, TimecodeRate rate);
    // The labelled fields, as `format` prints them (drop-frame labelling at
    // 29.97 drop-frame); hours are not wrapped.
    struct Labels {
        std::uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    };
    Labels labels() const;
    // "HH:MM:SS:FF" (";" before the frames at 29.97 drop-frame); hours above
    // 99 print all their digits.
    std::string format() const;

    bool operator==(const Timecode&) const = default;
};

// Whole frames in `ms` milliseconds at `rate`, rounded towards zero with the
// sign kept; the product saturates instead of overflowing.
std::int64_t frames_for_ms(std::int64_t ms, TimecodeRate rate);
// A position moved by a signed millisecond offset; never below 0.
std::uint64_t offset_frame(std::uint64_t frame, std::int64_t offset_ms, TimecodeRate rate);

}  // namespace tiberlin::timecode
