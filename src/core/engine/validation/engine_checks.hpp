#pragma once
// The preflight checks that need the engine's live state as well as the
// show: the LTC input's lock, the workstation's audio bindings, the audio
// backend, audio and video cue settings, and the output profiles cues name.
// Each appends to the run's result; none changes anything.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>

#include "preflight/preflight_issue.hpp"

namespace tiberlin::audio {
struct AudioBus;
struct ResolvedAudioBinding;
}  // namespace tiberlin::audio
namespace tiberlin::cue {
class CueRecords;
struct HttpEndpointProfile;
struct MidiOutputProfile;
struct OscTargetProfile;
}  // namespace tiberlin::cue
namespace tiberlin::timecode {
struct LtcInputSummary;
}

namespace tiberlin::core {

// The live LTC input warning, unless the input is locked.
void check_external_ltc_input(const timecode::LtcInputSummary& input, preflight::PreflightResult& out);

// The buses that cues name to play on (their own, their voice tracks').
std::set<std::string> buses_cues_play_on(const cue::CueRecords& cues);

// One binding row per project bus, in bus order; `played_on` from
// buses_cues_play_on.
void check_audio_bindings(std::span<const audio::ResolvedAudioBinding> rows, const std::set<std::string>& played_on,
                          preflight::PreflightResult& out);

void check_audio_backend(const std::optional<std::string>& failure, preflight::PreflightResult& out);

// Readiness, the start offset against the file's decoded length (as far as
// the waveform cache knows it: `decoded_lengths`, in ms by path text), loop
// and fade settings, and the cue's actor voice tracks (whose files are looked
// up on disk).
void check_audio_cue_settings(const cue::CueRecords& cues, const std::optional<std::filesystem::path>& project_folder,
                              std::span<const audio::AudioBus> buses,
                              const std::unordered_map<std::string, std::uint64_t>& decoded_lengths,
                              preflight::PreflightResult& out);

// The container by its extension, and stepped playback's markers and loop.
void check_video_cue_settings(const cue::CueRecords& cues, preflight::PreflightResult& out);

struct OutputProfiles {
    std::span<const cue::OscTargetProfile> osc;
    std::span<const cue::MidiOutputProfile> midi;
    std::span<const cue::HttpEndpointProfile> http;
    // The OSC output is configured and switched on.
    bool osc_enabled = false;
};

void check_output_profiles(const cue::CueRecords& cues, const OutputProfiles& profiles,
                           preflight::PreflightResult& out);

}  // namespace tiberlin::core
