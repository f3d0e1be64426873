#pragma once
// The five frame rates of the show's timecode. Distinct from the LTC rate
// enumeration, whose variants come in another order.

#include <cstdint>

#include "json/describe.hpp"

namespace tiberlin::timecode {

enum class TimecodeRate : std::uint8_t { fps24, fps25, fps2997_drop, fps2997_non_drop, fps30 };

}  // namespace tiberlin::timecode

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(timecode::TimecodeRate, "TimecodeRate", "fps24", "fps25", "fps2997_drop",
                            "fps2997_non_drop", "fps30");

}  // namespace tiberlin::json
