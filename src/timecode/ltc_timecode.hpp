#pragma once
// An LTC address (hours, minutes, seconds, frames at an LTC frame rate) as a
// cue's LTC output assignment stores it, with its JSON form and its text form.
// Reading keeps whatever bytes it is given: range checks belong to the LTC
// output, which must still see a stored 99-hour start to report it.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "util/result.hpp"

namespace tiberlin::timecode {

// The LTC rates in their stored order, which differs from the project's
// timecode rate enumeration; only fps2997_df counts drop-frame.
enum class LtcFrameRate : std::uint8_t { fps24, fps25, fps2997_ndf, fps2997_df, fps30 };

// Frame labels per second: 24, 25 or 30.
std::uint32_t ltc_labels_per_second(LtcFrameRate rate);
// "24 fps", "25 fps", "29.97 NDF", "29.97 DF", "30 fps".
std::string_view ltc_rate_label(LtcFrameRate rate);
// Frames in 24 hours (drop-frame counting at fps2997_df).
std::uint64_t ltc_frames_per_day(LtcFrameRate rate);

// The exact frame rate as a fraction: 24/1, 25/1, 30000/1001 or 30/1.
struct LtcExactRate {
    std::uint32_t numerator;
    std::uint32_t denominator;
};
LtcExactRate ltc_exact_rate(LtcFrameRate rate);

// One LTC frame, bit 0 first on the wire.
using LtcFrameBits = std::bitset<80>;

struct LtcTimecode {
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t frames = 0;
    LtcFrameRate rate = LtcFrameRate::fps25;

    // "HH:MM:SS:FF", each field with at least two digits, ";" before the
    // frames at the drop-frame rate.
    std::string format() const;

    // Strict text to address: exactly "HH:MM:SS:FF" (";" allowed before the
    // frames only at the drop-frame rate), each field two digits, validated.
    static Result<LtcTimecode> parse(std::string_view text, LtcFrameRate rate);
    // Ranges of every field at the address's rate, and no dropped label.
    Result<void> validate() const;
    // The address `delta` frames later (earlier when negative), wrapping at
    // 24 hours. A valid address gives a valid one.
    LtcTimecode add_frames(std::int64_t delta) const;

    bool operator==(const LtcTimecode&) const = default;
};

// The 80 bits of the address's frame (SMPTE 12M layout: BCD digits, the
// drop-frame flag, the sync word; user bits and other flags 0), or the
// validation error.
Result<LtcFrameBits> encode_ltc_frame(const LtcTimecode& timecode);

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::LtcFrameRate, "LtcFrameRate", "fps24", "fps25", "fps2997_ndf", "fps2997_df",
                            "fps30");

TIBERLIN_JSON_DESCRIBE(timecode::LtcTimecode, "LtcTimecode",
                       member("hours", &T::hours),
                       member("minutes", &T::minutes),
                       member("seconds", &T::seconds),
                       member("frames", &T::frames),
                       member("rate", &T::rate));

}  // namespace tiberlin::json

// Compiled once, in ltc_timecode.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::timecode::LtcTimecode)
