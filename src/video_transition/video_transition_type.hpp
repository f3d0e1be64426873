#pragma once
// The transition of a video take ("next" to program). Distinct from a visual
// cue's enter/exit transition: the two share the spelling "cut" only.

#include <array>
#include <cstdint>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::video_transition {

enum class VideoTransitionType : std::uint8_t { cut, dissolve };

}  // namespace tiberlin::video_transition

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(video_transition::VideoTransitionType, "VideoTransitionType", "cut", "dissolve");

}  // namespace tiberlin::json
