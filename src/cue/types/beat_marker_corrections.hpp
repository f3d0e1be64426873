#pragma once
// What the operator corrected by hand in a beat grid: manual tempo and
// positions, a lock, and corrections of single beat markers. The marker
// corrections are bound to the grid they were made against by that grid's
// fingerprint; `refresh_status` says whether they still fit the current one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tiberlin::cue {

enum class BeatMarkerCorrectionKind { added, moved, deleted, restored };
enum class BeatMarkerCorrectionStatus { active, superseded, needs_review };
enum class BeatMarkerOverlayStatus { empty, active, locked, needs_review };

struct BeatMarkerCorrection {
    std::string marker_id;
    BeatMarkerCorrectionKind kind = BeatMarkerCorrectionKind::added;
    // Signed: a correction may name a beat before the grid's first one.
    std::optional<std::int32_t> beat_index;
    std::optional<std::uint64_t> original_time_ms;
    std::optional<std::uint64_t> corrected_time_ms;
    BeatMarkerCorrectionStatus status = BeatMarkerCorrectionStatus::active;
    std::optional<std::uint64_t> created_at_ms;
    std::optional<std::uint64_t> updated_at_ms;
    std::optional<std::string> note;

    bool operator==(const BeatMarkerCorrection&) const = default;
};

// Default-constructed, this is the empty correction set (`model_version` 1)
// that a correction without marker corrections holds. Read from JSON without
// `model_version`, a set gets 0.
struct BeatMarkerCorrectionSet {
    std::vector<BeatMarkerCorrection> corrections;
    bool locked = false;
    std::optional<std::string> base_grid_fingerprint;
    BeatMarkerOverlayStatus status = BeatMarkerOverlayStatus::empty;
    std::uint32_t model_version = 1;

    // Recomputes `status` against the current grid's fingerprint; changes
    // nothing else (binding the set to a grid is the caller's decision).
    void refresh_status(std::string_view current_fingerprint);

    bool operator==(const BeatMarkerCorrectionSet&) const = default;
};

// Default-constructed, this is the empty correction a grid without one gets.
struct BeatGridCorrection {
    std::optional<double> manual_bpm;
    std::optional<std::uint64_t> manual_first_beat_ms;
    std::optional<std::uint64_t> manual_offset_ms;
    bool locked = false;
    std::optional<std::string> notes;
    BeatMarkerCorrectionSet marker_corrections;

    bool operator==(const BeatGridCorrection&) const = default;
};

}  // namespace tiberlin::cue

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(cue::BeatMarkerCorrectionKind, "BeatMarkerCorrectionKind", "added", "moved", "deleted",
                            "restored");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::BeatMarkerCorrectionStatus, "BeatMarkerCorrectionStatus", "active", "superseded",
                            "needs_review");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::BeatMarkerOverlayStatus, "BeatMarkerOverlayStatus", "empty", "active", "locked",
                            "needs_review");

TIBERLIN_JSON_DESCRIBE(cue::BeatMarkerCorrection, "BeatMarkerCorrection",
                       member("marker_id", &T::marker_id).defaulted(),
                       member("kind", &T::kind).defaulted(),
                       member("beat_index", &T::beat_index).defaulted().omit_when_none(),
                       member("original_time_ms", &T::original_time_ms).defaulted().omit_when_none(),
                       member("corrected_time_ms", &T::corrected_time_ms).defaulted().omit_when_none(),
                       member("status", &T::status).defaulted(),
                       member("created_at_ms", &T::created_at_ms).defaulted().omit_when_none(),
                       member("updated_at_ms", &T::updated_at_ms).defaulted().omit_when_none(),
                       member("note", &T::note).defaulted().omit_when_none());

TIBERLIN_JSON_DESCRIBE(cue::BeatMarkerCorrectionSet, "BeatMarkerCorrectionSet",
                       member("corrections", &T::corrections).defaulted(),
                       member("locked", &T::locked).defaulted(),
                       member("base_grid_fingerprint", &T::base_grid_fingerprint).defaulted().omit_when_none(),
                       member("status", &T::status).defaulted(),
                       member("model_version", &T::model_version).default_to(0u));

template <>
struct Describe<cue::BeatGridCorrection> {
    using T = cue::BeatGridCorrection;
    static constexpr std::string_view name = "BeatGridCorrection";
    template <class = void>
    static auto members() {
        // A set without corrections is left out whatever else it holds, so it
        // reads back as the empty set.
        return json::members(
            member("manual_bpm", &T::manual_bpm).defaulted().omit_when_none(),
            member("manual_first_beat_ms", &T::manual_first_beat_ms).defaulted().omit_when_none(),
            member("manual_offset_ms", &T::manual_offset_ms).defaulted().omit_when_none(),
            member("locked", &T::locked).defaulted(), member("notes", &T::notes).defaulted().omit_when_none(),
            member("marker_corrections", &T::marker_corrections)
                .defaulted()
                .omit_if([](const cue::BeatMarkerCorrectionSet& set) { return set.corrections.empty(); }));
    }
};

}  // namespace tiberlin::json

// Compiled once, in beat_marker_corrections.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::BeatMarkerCorrection)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::BeatMarkerCorrectionSet)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::cue::BeatGridCorrection)
