#pragma once
// Where the show's timecode comes from: nowhere, the internal clock, decoded
// LTC or received MTC.

#include <array>
#include <cstdint>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::timecode {

enum class TimecodeMode : std::uint8_t { disabled, internal, external_ltc, external_mtc };

}  // namespace tiberlin::timecode

namespace tiberlin::json {

template <>
struct Describe<timecode::TimecodeMode> {
    static constexpr std::string_view name = "TimecodeMode";
    static constexpr std::array spellings{std::string_view("disabled"), std::string_view("internal"),
                                          std::string_view("external_ltc"), std::string_view("external_mtc")};
};

}  // namespace tiberlin::json
