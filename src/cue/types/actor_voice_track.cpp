#include "cue/types/actor_voice_track.hpp"

#include <algorithm>

namespace tiberlin::cue {

std::uint64_t ActorVoiceTrack::playable_length_ms(std::optional<std::uint64_t> file_duration_ms) const {
    if (!file_duration_ms) return 0;
    const std::uint64_t duration = *file_duration_ms;
    // Trims are compared one at a time so that their sum cannot wrap.
    if (start_trim_ms >= duration) return 0;
    const std::uint64_t after_start = duration - start_trim_ms;
    return end_trim_ms >= after_start ? 0 : after_start - end_trim_ms;
}

std::uint64_t ActorVoiceTrack::start_position_ms(std::uint64_t cue_position_ms,
                                                 std::uint64_t playable_length_ms) const {
    if (activation_policy == ActorVoiceTrackActivationPolicy::start_from_beginning) return 0;
    // A cue still short of the offset starts the track at once from its start.
    const std::uint64_t joined = cue_position_ms > start_offset_ms ? cue_position_ms - start_offset_ms : 0;
    return std::min(joined, playable_length_ms);
}

}  // namespace tiberlin::cue

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::ActorVoiceTrack)
