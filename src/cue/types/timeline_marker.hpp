#pragma once
// A named point on one cue's timeline: a display colour and category, notes,
// and what happens when the playhead passes it — explicit trigger mappings,
// or the two older trigger members that name one cue to GO.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/id.hpp"
#include "json/json.hpp"
#include "triggers/mapping.hpp"

namespace tiberlin::cue {

// How a marker's `time_ms` is counted: from the start, or back from the end
// of the cue's duration (a timer cue's countdown warning threshold).
enum class MarkerTimeMode { elapsed, remaining };

// Shared by markers and phrases. Only presentation_step carries behaviour:
// the pause points of a stepped video cue.
enum class TimelineMarkerCategory {
    none,
    impact,
    section_start,
    section_end,
    intro,
    verse,
    chorus,
    bridge,
    drop,
    build,
    break_,
    outro,
    accent,
    blackout,
    pose,
    formation,
    lighting_hit,
    video_hit,
    sfx,
    note,
    presentation_step
};

// "#3b82f6", the colour of a marker or phrase read without one.
std::string default_marker_color();

struct TimelineMarker {
    std::string id;
    std::string name;
    std::uint64_t time_ms = 0;
    std::string color = default_marker_color();
    // The older trigger members: GO `trigger_cue_id` when enabled.
    bool trigger_enabled = false;
    std::optional<CueId> trigger_cue_id;
    TimelineMarkerCategory category = TimelineMarkerCategory::none;
    std::string notes;
    std::string remarks;
    std::vector<triggers::TriggerMapping> trigger_mappings;
    MarkerTimeMode time_mode = MarkerTimeMode::elapsed;

    // The marker's effective mappings: its own when it has any; otherwise
    // one mapping made from the older trigger members when they name a cue;
    // otherwise none. The marker itself is never changed.
    std::vector<triggers::TriggerMapping> resolved_trigger_mappings() const;

    bool operator==(const TimelineMarker&) const = default;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::MarkerTimeMode, "MarkerTimeMode", "elapsed", "remaining");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::TimelineMarkerCategory, "TimelineMarkerCategory", "none", "impact", "section_start",
                            "section_end", "intro", "verse", "chorus", "bridge", "drop", "build", "break", "outro",
                            "accent", "blackout", "pose", "formation", "lighting_hit", "video_hit", "sfx", "note",
                            "presentation_step");

TIBERLIN_JSON_DESCRIBE(cue::TimelineMarker, "TimelineMarker",
                       member("id", &T::id),
                       member("name", &T::name),
                       member("time_ms", &T::time_ms),
                       member("color", &T::color).default_to(cue::default_marker_color()),
                       member("trigger_enabled", &T::trigger_enabled).defaulted(),
                       member("trigger_cue_id", &T::trigger_cue_id).defaulted(),
                       member("category", &T::category).defaulted(),
                       member("notes", &T::notes).defaulted(),
                       member("remarks", &T::remarks).defaulted(),
                       member("trigger_mappings", &T::trigger_mappings).defaulted().omit_when_empty(),
                       member("time_mode", &T::time_mode).defaulted());

}  // namespace tiberlin::json

// Compiled once, in timeline_marker.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::TimelineMarker)
