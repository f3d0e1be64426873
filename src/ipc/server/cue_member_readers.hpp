#pragma once
// Lenient readers of the structured members a request may carry for a cue:
// semantic tags, HTTP headers, OSC arguments, timeline markers and phrases,
// the timecode trigger, preparation metadata and a beat-grid payload. They
// never fail: a list reader keeps the elements that read, an object reader
// gives members that do not read fixed defaults, and a value that is no
// object gives none (the caller clears the field).

#include <optional>
#include <vector>

#include "cue/semantic.hpp"
#include "cue/types/beat_grid.hpp"
#include "cue/types/control_protocol.hpp"
#include "cue/types/prep_metadata.hpp"
#include "cue/types/timecode_trigger.hpp"
#include "cue/types/timeline_marker.hpp"
#include "cue/types/timeline_phrase.hpp"
#include "json/value.hpp"

namespace tiberlin::ipc::server {

// Each list reader takes the member's value; anything but an array gives an
// empty list.
std::vector<cue::SemanticTag> read_semantic_tags(const json::Value& list);
std::vector<cue::HttpHeader> read_http_headers(const json::Value& list);
std::vector<cue::OscArgument> read_osc_arguments(const json::Value& list);
std::vector<cue::TimelineMarker> read_timeline_markers(const json::Value& list);
std::vector<cue::TimelinePhrase> read_timeline_phrases(const json::Value& list);

// None unless an object with a text `timecode`.
std::optional<cue::TimecodeTrigger> read_timecode_trigger(const json::Value& value);
// None unless an object.
std::optional<cue::PrepMetadata> read_prep_metadata(const json::Value& value);

// A beat grid as the front end sends it, and what the object carried besides
// its values: the merge tells an absent analysis or correction from a
// default one by these.
struct BeatGridPayload {
    cue::BeatGrid grid;
    bool has_analysis = false;
    bool has_correction = false;
    bool has_marker_corrections = false;
};
// None unless an object.
std::optional<BeatGridPayload> read_beat_grid_payload(const json::Value& value);

}  // namespace tiberlin::ipc::server
