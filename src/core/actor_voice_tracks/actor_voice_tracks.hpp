#pragma once
// The arithmetic of actor voice track playback, apart from the engine: the
// voice key of a track, where it stands while its cue is at a position, the
// level it plays at, and the runtime rows the front end reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/views.hpp"
#include "cue/id.hpp"

namespace tiberlin::cue {
struct ActorVoiceTrack;
}

namespace tiberlin::core {

// "{cue}#{track}": the backend voice of a track.
std::string track_voice_key(std::string_view cue_id, std::string_view track_id);

// Where a playing track stands while its cue's media is at
// `parent_position_ms`, within 0 and `playable_ms`: a join_parent_time track
// follows the cue less its start offset, a start_from_beginning one the
// cue's position itself (its start, unlike this, is always at 0).
std::uint64_t followed_track_position_ms(const cue::ActorVoiceTrack& track, std::uint64_t parent_position_ms,
                                         std::uint64_t playable_ms);

// The level a track starts at: 0 when muted or fading in, else its gain
// (at most 2.0).
float track_starting_level(const cue::ActorVoiceTrack& track);

// The level of a playing track at `position_ms` of its `playable_ms`: gain
// (at most 2.0), linear fade-in and fade-out, times the cue's stop fade
// `stop_factor` when it fades out; 0 when muted.
float track_level(const cue::ActorVoiceTrack& track, std::uint64_t position_ms, std::uint64_t playable_ms,
                  std::optional<float> stop_factor);

// The row of a track that started at `join_ms` of its `playable_ms`.
ActorVoiceTrackRuntime build_runtime(const cue::CueId& cue_id, const cue::ActorVoiceTrack& track,
                                     const std::string& instance_id, std::uint64_t join_ms, std::uint64_t playable_ms);

// The row of a track that could not start.
ActorVoiceTrackRuntime error_runtime(const cue::CueId& cue_id, std::string track_id, const std::string& instance_id,
                                     std::string message);

}  // namespace tiberlin::core
