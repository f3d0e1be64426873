#pragma once
// An LTC address (hours, minutes, seconds, frames at an LTC frame rate) as a
// cue's LTC output assignment stores it, with its JSON form and its text form.
// Reading keeps whatever bytes it is given: range checks belong to the LTC
// output, which must still see a stored 99-hour start to report it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::timecode {

// The LTC rates in their stored order, which differs from the project's
// timecode rate enumeration; only fps2997_df counts drop-frame.
enum class LtcFrameRate : std::uint8_t { fps24, fps25, fps2997_ndf, fps2997_df, fps30 };

struct LtcTimecode {
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t frames = 0;
    LtcFrameRate rate = LtcFrameRate::fps25;

    // "HH:MM:SS:FF", each field with at least two digits, ";" before the
    // frames at the drop-frame rate.
    std::string format() const;

    bool operator==(const LtcTimecode&) const = default;
};

}  // namespace tiberlin::timecode

namespace tiberlin::json {

template <>
struct Describe<timecode::LtcFrameRate> {
    static constexpr std::string_view name = "LtcFrameRate";
    static constexpr std::array spellings{std::string_view("fps24"), std::string_view("fps25"),
                                          std::string_view("fps2997_ndf"), std::string_view("fps2997_df"),
                                          std::string_view("fps30")};
};

template <>
struct Describe<timecode::LtcTimecode> {
    using T = timecode::LtcTimecode;
    static constexpr std::string_view name = "LtcTimecode";
    template <class = void>
    static auto members() {
        return json::members(member("hours", &T::hours), member("minutes", &T::minutes), member("seconds", &T::seconds),
                             member("frames", &T::frames), member("rate", &T::rate));
    }
};

}  // namespace tiberlin::json
