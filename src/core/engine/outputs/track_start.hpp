#pragma once
// A start of an actor voice track as the engine would make it, for the
// streams and looks made ahead of it with the engine lock free.

#include <cstdint>
#include <optional>

#include "audio/prepared_streams.hpp"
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

// The stream the start opens: the track's file from where it joins its cue,
// which follows from the file's duration as the start measures it.
inline audio::PreparedStreamKey track_stream_key(const TrackStart& start, std::optional<std::uint64_t> duration_ms) {
    const cue::ActorVoiceTrack& track = start.track;
    const std::uint64_t join = track.start_position_ms(start.cue_position_ms, track.playable_length_ms(duration_ms));
    return {track.file_path, track.start_trim_ms + join, false, start.rate};
}

}  // namespace tiberlin::core
