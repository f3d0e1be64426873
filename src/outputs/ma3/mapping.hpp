#pragma once
// The OSC packets the grandMA3 adapter sends, built from show-feed data and
// nothing else, and the semantic events between two states of the current
// cue.

#include <string>
#include <string_view>
#include <vector>

#include "outputs/osc/osc_packet.hpp"
#include "outputs/resolume/follow_rules.hpp"

namespace tiberlin::outputs::ma3::mapping {

// Eleven "/lumatrel/..." messages (show lock, running count, current cue),
// under the snapshot's time tag.
osc::OscBundle snapshot_to_bundle(const showfeed::ShowFeedSnapshot& snapshot);

// "/lumatrel/semantic/event" with the event name and the cue id.
osc::OscMessage semantic_event(std::string_view event, std::string_view cue_id);

// The current cue's semantics as the console adapter remembers them: what
// every console adapter remembers, and the cue's intensity.
struct SemanticState : resolume::SemanticState {
    float intensity = 0.0f;
};

SemanticState semantic_state_of(const showfeed::ShowFeedCue* cue);

// Same cue, same tags, category and flags, intensities less than 0.001 apart.
bool unchanged(const SemanticState& a, const SemanticState& b);

struct SemanticEvent {
    std::string_view name;
    std::string cue_id;
    bool operator==(const SemanticEvent&) const = default;
};

// The events from `stored` to `next` in sending order: a new cue is started
// (and reported as a transition) before the old one is stopped.
std::vector<SemanticEvent> semantic_events(const SemanticState& stored, const SemanticState& next);

}  // namespace tiberlin::outputs::ma3::mapping
