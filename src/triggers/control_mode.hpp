#pragma once
// How the value of a firing control is read. Mappings and controller
// profiles share it.

#include <array>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::triggers {

enum class ControlMode { momentary, toggle, continuous, relative_encoder };

}  // namespace tiberlin::triggers

namespace tiberlin::json {

template <>
struct Describe<triggers::ControlMode> {
    static constexpr std::string_view name = "ControlMode";
    static constexpr std::array spellings{std::string_view("momentary"), std::string_view("toggle"),
                                          std::string_view("continuous"), std::string_view("relative_encoder")};
};

}  // namespace tiberlin::json
