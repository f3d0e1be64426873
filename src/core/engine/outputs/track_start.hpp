#pragma once
// A start of an actor voice track as the engine would make it, for the
// streams and looks made ahead of it with the engine lock free.

#include <cstdint>

#include "cue/types/actor_voice_track.hpp"

namespace tiberlin::core {

// The track, where its cue is in its media as the track starts (a GO's
// start offset, a preview's start), and the rate of the track's route's
// device.
struct TrackStart {
    cue::ActorVoiceTrack track;
    std::uint64_t cue_position_ms = 0;
    std::uint32_t rate = 0;
    bool operator==(const TrackStart&) const = default;
};

}  // namespace tiberlin::core
