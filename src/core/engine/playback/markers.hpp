#pragma once
// What the marker stage of the tick shares with its tests: where a marker
// sits on its cue's timeline, how deep marker launches may nest, and the
// family label a mapping is reported and named with.

#include <cstdint>
#include <string_view>

#include "cue/types/timeline_marker.hpp"

namespace tiberlin::core {

// Marker launches nest at most this deep.
inline constexpr std::uint8_t kMarkerTriggerDepthLimit = 16;

// Why a mapping with a delay is refused, on every path that runs mappings.
inline constexpr std::string_view kDelayNotSupported = "delay_ms not yet supported";

// The playhead position at which the marker fires: its time, or for a
// "remaining" marker that long before the end of the cue's duration, counted
// from the start offset.
std::uint64_t marker_time_ms(const cue::TimelineMarker& marker, std::uint64_t duration_ms,
                             std::uint64_t start_offset_ms);

// The label of a target family: "Internal Cue", "MA3", "QLab", "OSC",
// "MIDI", "HTTP / Webhook", ...
std::string_view trigger_family_label(triggers::TriggerTargetFamily family);
// The same of a mapping's target ("none" without a target).
std::string_view mapping_family_label(const triggers::TriggerMapping& mapping);

}  // namespace tiberlin::core
