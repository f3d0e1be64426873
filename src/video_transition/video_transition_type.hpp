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

template <>
struct Describe<video_transition::VideoTransitionType> {
    static constexpr std::string_view name = "VideoTransitionType";
    static constexpr std::array spellings{std::string_view("cut"), std::string_view("dissolve")};
};

}  // namespace tiberlin::json
