#pragma once
// The tempo grid of an audio cue: base values (tempo, signature, offset,
// source), the detector's result and the operator's corrections. The base
// values have a text fingerprint that binds marker corrections to the grid
// they were made against.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cue/types/beat_grid_analysis.hpp"
#include "cue/types/beat_marker_corrections.hpp"
#include "json/json.hpp"

namespace tiberlin::cue {

// The spellings enter every stored fingerprint and must never change.
enum class BeatGridSource { default_, manual, tap_tempo, detected, imported };

struct BeatGrid {
    bool enabled = false;
    BeatGridSource source = BeatGridSource::default_;
    double bpm = 120.0;
    std::uint8_t time_signature_numerator = 4;
    std::uint8_t time_signature_denominator = 4;
    std::uint64_t offset_ms = 0;
    // Kept equal to `correction.locked` by project load and by merges.
    bool locked = false;
    std::optional<double> confidence;
    // 0 marks a grid of the older layout, upgraded once by normalize_legacy.
    std::uint32_t model_version = 0;
    BeatGridStability stability = BeatGridStability::unknown;
    BeatGridReliability reliability = BeatGridReliability::unknown;
    std::optional<BeatGridAnalysis> analysis;
    BeatGridCorrection correction;

    // Upgrades a grid of the older layout once: moves its base values into
    // a correction (operator sources) or an analysis (detected or imported)
    // when it has neither, and binds its marker corrections to it.
    void normalize_legacy();

    // Merges a beat-grid update from the front end. The base values are
    // always taken over; the analysis and the correction only when the update
    // named them. Marker corrections keep the fingerprint they were made
    // against, so changing the base values puts them up for review.
    void merge_update_payload(BeatGrid payload, bool has_analysis, bool has_correction, bool has_marker_corrections);

    bool operator==(const BeatGrid&) const = default;
};

// "bg|1|{bpm}|{offset_ms}|{numerator}|{denominator}|{source as JSON text}",
// e.g. bg|1|120|250|4|4|"detected". Only the base values enter it.
std::string compute_beat_marker_base_grid_fingerprint(const BeatGrid& grid);

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::BeatGridSource, "BeatGridSource", "default", "manual", "tap_tempo", "detected",
                            "imported");

TIBERLIN_JSON_DESCRIBE(cue::BeatGrid, "BeatGrid",
                       member("enabled", &T::enabled).defaulted(),
                       member("source", &T::source).defaulted(),
                       member("bpm", &T::bpm).default_to(120.0),
                       member("time_signature_numerator", &T::time_signature_numerator).default_to(4),
                       member("time_signature_denominator", &T::time_signature_denominator).default_to(4),
                       member("offset_ms", &T::offset_ms).defaulted(),
                       member("locked", &T::locked).defaulted(),
                       member("confidence", &T::confidence).defaulted().omit_when_none(),
                       member("model_version", &T::model_version).defaulted(),
                       member("stability", &T::stability).defaulted(),
                       member("reliability", &T::reliability).defaulted(),
                       member("analysis", &T::analysis).defaulted().omit_when_none(),
                       member("correction", &T::correction).defaulted());

}  // namespace tiberlin::json

// Compiled once, in beat_grid.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::BeatGrid)
