/*
 * Works out positions, levels and status rows from the arguments alone, with no state kept between
 * calls. Both level functions take their gain from one decibel conversion, so a track's first
 * level and its later updates share the same ceiling. The row builders fill in what is known at
 * the start or at the failure and leave the other fields at their defaults.
 */
#include "core/actor_voice_tracks/actor_voice_tracks.hpp"

#include <algorithm>
#include <cmath>

#include "cue/types/actor_voice_track.hpp"

namespace tiberlin::core {

namespace {

constexpr float kMaxTrackGain = 2.0f;

// A gain that is not a number (a hand-written file) sounds as silence.
float gain_of(const cue::ActorVoiceTrack& track) {
    // 0 dB gives 1.0 and 6 dB about 1.995; 6.1 dB would give about 2.02 and is cut to 2.0. A value
    // so large that the power overflows to infinity takes the ceiling too.
    const float gain = std::pow(10.0f, track.gain_db / 20.0f);
    if (!std::isfinite(gain)) return std::isnan(gain) ? 0.0f : kMaxTrackGain;
    return std::clamp(gain, 0.0f, kMaxTrackGain);
}

}  // namespace

std::string track_voice_key(std::string_view cue_id, std::string_view track_id) {
    std::string key;
    key.reserve(cue_id.size() + 1 + track_id.size());
    key.append(cue_id).append("#").append(track_id);
    return key;
}

std::uint64_t followed_track_position_ms(const cue::ActorVoiceTrack& track, std::uint64_t parent_position_ms,
                                         std::uint64_t playable_ms) {
    if (track.activation_policy == cue::ActorVoiceTrackActivationPolicy::join_parent_time)
        return track.start_position_ms(parent_position_ms, playable_ms);
    // A cue at 8000 ms with 5000 ms playable leaves the track at 5000, its end.
    return std::min(parent_position_ms, playable_ms);
}

float track_starting_level(const cue::ActorVoiceTrack& track) {
    // Agrees with track_level at position 0, where a fade-in also gives 0, so the first update
    // makes no jump.
    if (track.mute || track.fade_in_ms > 0) return 0.0f;
    return gain_of(track);
}

float track_level(const cue::ActorVoiceTrack& track, std::uint64_t position_ms, std::uint64_t playable_ms,
                  std::optional<float> stop_factor) {
    if (track.mute) return 0.0f;
    float level = gain_of(track);
    // Position 250 of a 1000 ms fade-in gives 0.25. With no fade-in the comparison is never true,
    // so nothing is divided by 0.
    if (position_ms < track.fade_in_ms) level *= static_cast<float>(position_ms) / static_cast<float>(track.fade_in_ms);
    const std::uint64_t remaining = playable_ms > position_ms ? playable_ms - position_ms : 0;
    // With 10000 ms playable and a 2000 ms fade-out, position 9500 leaves 500 and a factor of
    // 0.25. The length check keeps the unsigned subtraction from wrapping; a fade-out as long as
    // the track or longer is skipped.
    if (track.fade_out_ms > 0 && playable_ms > track.fade_out_ms && position_ms > playable_ms - track.fade_out_ms)
        level *= std::min(static_cast<float>(remaining) / static_cast<float>(track.fade_out_ms), 1.0f);
    if (stop_factor) level *= *stop_factor;
    return std::clamp(level, 0.0f, kMaxTrackGain);
}

ActorVoiceTrackRuntime build_runtime(const cue::CueId& cue_id, const cue::ActorVoiceTrack& track,
                                     const std::string& instance_id, std::uint64_t join_ms, std::uint64_t playable_ms) {
    ActorVoiceTrackRuntime row;
    row.cue_id = cue_id;
    row.track_id = track.id;
    row.instance_id = instance_id;
    row.status = cue::CueStatus::running;
    row.playhead_ms = join_ms;
    // Joining at or past the end leaves 0, where a plain unsigned subtraction could wrap.
    row.remaining_ms = playable_ms > join_ms ? playable_ms - join_ms : 0;
    row.current_volume = track_starting_level(track);
    return row;
}

ActorVoiceTrackRuntime error_runtime(const cue::CueId& cue_id, std::string track_id, const std::string& instance_id,
                                     std::string message) {
    ActorVoiceTrackRuntime row;
    row.cue_id = cue_id;
    row.track_id = std::move(track_id);
    row.instance_id = instance_id;
    row.status = cue::CueStatus::error;
    row.error_message = std::move(message);
    return row;
}

}  // namespace tiberlin::core
