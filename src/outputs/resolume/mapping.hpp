#pragma once
// The OSC packets the Resolume adapter sends, built from show-feed data and
// nothing else: the state bundle of a snapshot, the clip and opacity
// messages of a cue's semantic tags, and the intensity opacity.

#include <cstdint>
#include <vector>

#include "outputs/osc/osc_packet.hpp"

namespace tiberlin::showfeed {
struct ShowFeedSnapshot;
struct ShowFeedCue;
}  // namespace tiberlin::showfeed

namespace tiberlin::outputs::resolume::mapping {

// Nine "/lumatrel/resolume/..." messages about the current cue, under the
// snapshot's time tag.
osc::OscBundle snapshot_to_bundle(const showfeed::ShowFeedSnapshot& snapshot);

// The clip connects and layer opacities of the cue's tags, tag by tag.
std::vector<osc::OscPacket> semantic_triggers(const showfeed::ShowFeedCue& cue);

// "/composition/layers/{layer}/clips/{clip}/connect" with float 1.0.
osc::OscMessage clip_connect(std::uint16_t layer, std::uint16_t clip);

// "/composition/layers/{layer}/video/opacity" with the opacity.
osc::OscMessage layer_opacity(std::uint16_t layer, float opacity);

// Layer 1's opacity set to the intensity as is (not clamped).
std::vector<osc::OscMessage> intensity_output(float intensity);

}  // namespace tiberlin::outputs::resolume::mapping
