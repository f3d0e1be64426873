#pragma once
// The beat detector's result kept inside a cue's beat grid, and the two
// verdicts on a tempo that the grid itself also carries. Nothing computes
// with these members: they are stored, compared and published.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tiberlin::cue {

enum class BeatGridStability { unknown, stable, moderate, unstable, variable_tempo_likely };
enum class BeatGridReliability { unknown, low, medium, high };

struct BeatGridAnalysis {
    std::optional<double> bpm;
    std::optional<std::uint64_t> first_beat_ms;
    std::optional<std::uint64_t> offset_ms;
    std::optional<double> confidence;
    BeatGridStability stability = BeatGridStability::unknown;
    BeatGridReliability reliability = BeatGridReliability::unknown;
    std::optional<std::string> algorithm;
    std::uint32_t analysis_version = 0;
    std::optional<std::string> cache_key;
    std::optional<std::string> media_fingerprint;
    std::optional<std::uint64_t> created_at_ms;

    bool operator==(const BeatGridAnalysis&) const = default;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::BeatGridStability, "BeatGridStability", "unknown", "stable", "moderate", "unstable",
                            "variable_tempo_likely");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::BeatGridReliability, "BeatGridReliability", "unknown", "low", "medium", "high");

TIBERLIN_JSON_DESCRIBE(cue::BeatGridAnalysis, "BeatGridAnalysis",
                       member("bpm", &T::bpm).defaulted().omit_when_none(),
                       member("first_beat_ms", &T::first_beat_ms).defaulted().omit_when_none(),
                       member("offset_ms", &T::offset_ms).defaulted().omit_when_none(),
                       member("confidence", &T::confidence).defaulted().omit_when_none(),
                       member("stability", &T::stability).defaulted(),
                       member("reliability", &T::reliability).defaulted(),
                       member("algorithm", &T::algorithm).defaulted().omit_when_none(),
                       member("analysis_version", &T::analysis_version).defaulted(),
                       member("cache_key", &T::cache_key).defaulted().omit_when_none(),
                       member("media_fingerprint", &T::media_fingerprint).defaulted().omit_when_none(),
                       member("created_at_ms", &T::created_at_ms).defaulted().omit_when_none());

}  // namespace tiberlin::json

// Compiled once, in beat_grid_analysis.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::BeatGridAnalysis)
