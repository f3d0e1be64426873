#pragma once
// A support audio file for one actor, attached to a cue and played with it on
// an audio bus. The record stores what the audio engine, activation requests,
// trigger mappings and preflight apply; starting, seeking, fading and stopping
// tracks are the audio engine's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/types/audio_route.hpp"
#include "json/json.hpp"

namespace tiberlin::cue {

// When the track starts with its cue.
enum class ActorVoiceTrackMode {
    // With the cue preview only, never in the show.
    rehearsal_only,
    // Only when switched on explicitly.
    manual,
    // When the cue's audio starts in the show.
    show_enabled,
};

// Where in its material the track starts.
enum class ActorVoiceTrackActivationPolicy {
    // Aligned with the cue's media position, less the start offset.
    join_parent_time,
    start_from_beginning,
};

struct ActorVoiceTrack {
    std::string id;
    std::optional<std::string> actor_id;
    std::string actor_name;
    std::optional<std::string> parent_cue_id;
    std::string file_path;
    // Position in the parent cue's media at which the track's material begins.
    std::uint64_t start_offset_ms = 0;
    std::uint64_t start_trim_ms = 0;
    std::uint64_t end_trim_ms = 0;
    std::uint64_t fade_in_ms = 0;
    std::uint64_t fade_out_ms = 0;
    float gain_db = 0.0f;
    bool mute = false;
    // Kept and written back; no playback behaviour depends on it.
    bool solo = false;
    ActorVoiceTrackMode mode = ActorVoiceTrackMode::rehearsal_only;
    ActorVoiceTrackActivationPolicy activation_policy = ActorVoiceTrackActivationPolicy::join_parent_time;
    // None: the cue's own bus.
    std::optional<std::string> audio_bus_id;
    // Kept and written back; support-track playback does not apply it.
    std::optional<std::vector<AudioChannelRoute>> audio_channel_map;

    // The file's duration less both trims; 0 when the duration is unknown or
    // the trims exceed it.
    std::uint64_t playable_length_ms(std::optional<std::uint64_t> file_duration_ms) const;
    // The position in the track's material at which it starts while its cue's
    // media is at `cue_position_ms`, within 0 and `playable_length_ms`.
    std::uint64_t start_position_ms(std::uint64_t cue_position_ms, std::uint64_t playable_length_ms) const;

    bool operator==(const ActorVoiceTrack&) const = default;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::ActorVoiceTrackMode, "ActorVoiceTrackMode", "rehearsal_only", "manual",
                            "show_enabled");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::ActorVoiceTrackActivationPolicy, "ActorVoiceTrackActivationPolicy", "join_parent_time",
                            "start_from_beginning");

TIBERLIN_JSON_DESCRIBE(cue::ActorVoiceTrack, "ActorVoiceTrack",
                       member("id", &T::id),
                       member("actor_id", &T::actor_id),
                       member("actor_name", &T::actor_name),
                       member("parent_cue_id", &T::parent_cue_id),
                       member("file_path", &T::file_path),
                       member("start_offset_ms", &T::start_offset_ms).defaulted(),
                       member("start_trim_ms", &T::start_trim_ms).defaulted(),
                       member("end_trim_ms", &T::end_trim_ms).defaulted(),
                       member("fade_in_ms", &T::fade_in_ms).defaulted(),
                       member("fade_out_ms", &T::fade_out_ms).defaulted(),
                       member("gain_db", &T::gain_db).defaulted(),
                       member("mute", &T::mute).defaulted(),
                       member("solo", &T::solo).defaulted(),
                       member("mode", &T::mode).default_to(cue::ActorVoiceTrackMode::rehearsal_only),
                       member("activation_policy", &T::activation_policy) .default_to(cue::ActorVoiceTrackActivationPolicy::join_parent_time),
                       member("audio_bus_id", &T::audio_bus_id).defaulted(),
                       member("audio_channel_map", &T::audio_channel_map).defaulted().omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in actor_voice_track.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::ActorVoiceTrack)
