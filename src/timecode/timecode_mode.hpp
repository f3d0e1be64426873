#pragma once
// Where the show's timecode comes from: nowhere, the internal clock, decoded
// LTC or received MTC.

#include <cstdint>

#include "json/describe.hpp"

namespace tiberlin::timecode {

enum class TimecodeMode : std::uint8_t { disabled, internal, external_ltc, external_mtc };

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::TimecodeMode, "TimecodeMode", "disabled", "internal", "external_ltc",
                            "external_mtc");

}  // namespace tiberlin::json
