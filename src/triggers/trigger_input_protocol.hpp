#pragma once
// The listener an external input came from. Its position (0, 1, 2) is the
// protocol's number where one is needed.

#include <array>
#include <cstdint>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::triggers {

enum class TriggerInputProtocol : std::uint8_t { osc, midi, http };

}  // namespace tiberlin::triggers

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(triggers::TriggerInputProtocol, "TriggerInputProtocol", "osc", "midi", "http");

}  // namespace tiberlin::json
