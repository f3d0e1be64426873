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

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::ControlMode, "ControlMode", "momentary", "toggle", "continuous",
                            "relative_encoder");

}  // namespace tiberlin::json
