#pragma once
// What the front end receives about the analysis of one audio file: the
// asset's metadata, levels and onset curve, the last beat-grid and first-beat
// suggestions when known, a stable id and the versions that produced it.
// Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/audio_analysis_metadata.hpp"
#include "analysis/beat_grid_suggestion.hpp"
#include "analysis/channel_waveform_lane.hpp"
#include "analysis/first_beat_suggestion.hpp"
#include "analysis/frequency_band_level.hpp"
#include "analysis/onset_strength_curve.hpp"
#include "analysis/waveform_level.hpp"
#include "json/describe.hpp"

namespace tiberlin::analysis {

struct AudioAnalysisAsset;

struct AnalysisProvenance {
    std::uint32_t result_version = 0;
    std::uint32_t substrate_version = 0;
    std::uint32_t onset_version = 0;
    std::uint32_t bpm_detection_version = 0;
    std::uint32_t first_beat_version = 0;
    std::uint64_t generated_at_ms = 0;
    std::uint64_t substrate_elapsed_ms = 0;

    bool operator==(const AnalysisProvenance&) const = default;
};

// Reserved: an object without members.
struct AnalysisExtensions {
    bool operator==(const AnalysisExtensions&) const = default;
};

struct AudioAnalysisResult {
    std::optional<std::string> analysis_id;  // 16 lower-case hex digits
    AnalysisProvenance provenance;
    AudioAnalysisMetadata metadata;
    std::vector<WaveformLevel> waveform_levels;
    std::vector<ChannelWaveformLane> channel_waveform_levels;
    std::vector<FrequencyBandLevel> frequency_levels;
    std::optional<OnsetStrengthCurve> onset_curve;
    std::optional<BeatGridSuggestion> beat_grid;
    std::optional<FirstBeatSuggestion> first_beat;
    std::optional<AnalysisExtensions> extensions;

    // Copies of the asset's metadata, levels and curve with `provenance` and
    // the id; no suggestions attached (defined in analysis/result.cpp).
    static AudioAnalysisResult from_asset(const AudioAnalysisAsset& asset, const AnalysisProvenance& provenance);

    bool operator==(const AudioAnalysisResult&) const = default;
};

}  // namespace tiberlin::analysis

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(analysis::AnalysisProvenance, "AnalysisProvenance",
                       member("result_version", &T::result_version),
                       member("substrate_version", &T::substrate_version),
                       member("onset_version", &T::onset_version),
                       member("bpm_detection_version", &T::bpm_detection_version),
                       member("first_beat_version", &T::first_beat_version),
                       member("generated_at_ms", &T::generated_at_ms),
                       member("substrate_elapsed_ms", &T::substrate_elapsed_ms));

TIBERLIN_JSON_DESCRIBE(analysis::AnalysisExtensions, "AnalysisExtensions");

TIBERLIN_JSON_DESCRIBE(analysis::AudioAnalysisResult, "AudioAnalysisResult",
                       member("analysis_id", &T::analysis_id).omit_when_none(),
                       member("provenance", &T::provenance),
                       member("metadata", &T::metadata),
                       member("waveform_levels", &T::waveform_levels),
                       member("channel_waveform_levels", &T::channel_waveform_levels).omit_when_empty(),
                       member("frequency_levels", &T::frequency_levels),
                       member("onset_curve", &T::onset_curve).omit_when_none(),
                       member("beat_grid", &T::beat_grid).omit_when_none(),
                       member("first_beat", &T::first_beat).omit_when_none(),
                       member("extensions", &T::extensions).omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in audio_analysis_result.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::AnalysisProvenance)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::AnalysisExtensions)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::analysis::AudioAnalysisResult)
