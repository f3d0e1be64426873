#pragma once
// How many LTC frames a length of time takes, for the test output and the
// LTC a cue owns alike.

#include <cstdint>

#include "util/result.hpp"

namespace tiberlin::timecode {
enum class LtcFrameRate : std::uint8_t;
}

namespace tiberlin::core {

// The whole frames that cover `duration_ms` at `rate`; "LTC test output
// duration is too short for the selected frame rate" for 0 ms.
Result<std::uint64_t> compute_ltc_frame_count(timecode::LtcFrameRate rate, std::uint64_t duration_ms);

}  // namespace tiberlin::core
