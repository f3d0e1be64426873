#pragma once
// A named span of one cue's timeline, such as a musical section, shown as a
// coloured band. Descriptive only: stored, copied with its cue and written
// back; no order between its two times is enforced.

#include <cstdint>
#include <string>
#include <string_view>

#include "cue/types/timeline_marker.hpp"
#include "json/json.hpp"

namespace tiberlin::cue {

struct TimelinePhrase {
    std::string id;
    std::string name;
    std::uint64_t start_time_ms = 0;
    std::uint64_t end_time_ms = 0;
    TimelineMarkerCategory category = TimelineMarkerCategory::none;
    std::string color = default_marker_color();
    std::string remarks;

    bool operator==(const TimelinePhrase&) const = default;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(cue::TimelinePhrase, "TimelinePhrase",
                       member("id", &T::id),
                       member("name", &T::name),
                       member("start_time_ms", &T::start_time_ms),
                       member("end_time_ms", &T::end_time_ms),
                       member("category", &T::category).defaulted(),
                       member("color", &T::color).default_to(cue::default_marker_color()),
                       member("remarks", &T::remarks).defaulted());

}  // namespace tiberlin::json

// Compiled once, in timeline_phrase.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::TimelinePhrase)
