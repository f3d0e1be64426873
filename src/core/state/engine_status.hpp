#pragma once
// The small enumerations of the engine state: the engine's own status
// (written with capital initials, unlike every other enumeration of the
// state) and the state of the cue preview player.

#include <array>
#include <cstdint>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::core {

// Starting at construction, Ready once the server attached its sender,
// ShuttingDown after a shutdown request; nothing sets Error.
enum class EngineStatus : std::uint8_t { starting, ready, error, shutting_down };

enum class PreviewStatus : std::uint8_t { stopped, playing, paused, fading_out };

}  // namespace tiberlin::core

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(core::EngineStatus, "EngineStatus", "Starting", "Ready", "Error", "ShuttingDown");
TIBERLIN_JSON_DESCRIBE_ENUM(core::PreviewStatus, "PreviewStatus", "stopped", "playing", "paused", "fading_out");

}  // namespace tiberlin::json
