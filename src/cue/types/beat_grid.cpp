#include "cue/types/beat_grid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "json/number_text.hpp"

namespace tiberlin::cue {

std::string compute_beat_marker_base_grid_fingerprint(const BeatGrid& grid) {
    // The source enters as its JSON text, quotes included; no spelling needs
    // escaping.
    return fmt::format("bg|1|{}|{}|{}|{}|\"{}\"", json::plain_decimal(grid.bpm), grid.offset_ms,
                       grid.time_signature_numerator, grid.time_signature_denominator, json::spelling(grid.source));
}

void BeatGrid::normalize_legacy() {
    if (model_version != 0) return;
    model_version = 1;
    const bool has_manual_values =
        correction.manual_bpm || correction.manual_first_beat_ms || correction.manual_offset_ms;
    if (analysis || has_manual_values) return;

    // The rebuilt correction keeps the notes and marker corrections; its lock
    // follows the grid's.
    BeatGridCorrection rebuilt;
    rebuilt.locked = locked;
    rebuilt.notes = std::move(correction.notes);
    rebuilt.marker_corrections = std::move(correction.marker_corrections);
    switch (source) {
        case BeatGridSource::manual:
        case BeatGridSource::tap_tempo:
            rebuilt.manual_bpm = bpm;
            rebuilt.manual_first_beat_ms = offset_ms;
            rebuilt.manual_offset_ms = offset_ms;
            break;
        case BeatGridSource::detected:
        case BeatGridSource::imported: {
            BeatGridAnalysis legacy;
            legacy.bpm = bpm;
            legacy.first_beat_ms = offset_ms;
            legacy.offset_ms = offset_ms;
            legacy.confidence = confidence;
            legacy.stability = stability;
            legacy.reliability = reliability;
            analysis = std::move(legacy);
            break;
        }
        case BeatGridSource::default_:
            break;
    }
    correction = std::move(rebuilt);

    auto& set = correction.marker_corrections;
    if (!set.corrections.empty()) {
        set.base_grid_fingerprint = compute_beat_marker_base_grid_fingerprint(*this);
        set.refresh_status(*set.base_grid_fingerprint);
    }
}

void BeatGrid::merge_update_payload(BeatGrid payload, bool has_analysis, bool has_correction,
                                    bool has_marker_corrections) {
    enabled = payload.enabled;
    source = payload.source;
    bpm = payload.bpm;
    time_signature_numerator = payload.time_signature_numerator;
    time_signature_denominator = payload.time_signature_denominator;
    offset_ms = payload.offset_ms;
    confidence = payload.confidence;
    stability = payload.stability;
    reliability = payload.reliability;
    model_version = std::max(model_version, payload.model_version);

    if (has_analysis) analysis = std::move(payload.analysis);

    if (has_correction) {
        BeatGridCorrection& incoming = payload.correction;
        BeatMarkerCorrectionSet kept = std::exchange(correction.marker_corrections, BeatMarkerCorrectionSet{});
        // Manual values only ever get replaced: an update cannot clear them.
        BeatGridCorrection next;
        next.manual_bpm = incoming.manual_bpm ? incoming.manual_bpm : correction.manual_bpm;
        next.manual_first_beat_ms =
            incoming.manual_first_beat_ms ? incoming.manual_first_beat_ms : correction.manual_first_beat_ms;
        next.manual_offset_ms = incoming.manual_offset_ms ? incoming.manual_offset_ms : correction.manual_offset_ms;
        next.notes = incoming.notes ? std::move(incoming.notes) : std::move(correction.notes);
        next.locked = incoming.locked;
        next.marker_corrections = has_marker_corrections ? std::move(incoming.marker_corrections) : std::move(kept);
        correction = std::move(next);
    } else {
        correction.locked = payload.locked;
    }
    locked = correction.locked;

    // A set made against an unknown grid is bound to the merged one; a stored
    // fingerprint is never overwritten here.
    const std::string fingerprint = compute_beat_marker_base_grid_fingerprint(*this);
    auto& set = correction.marker_corrections;
    if (!set.corrections.empty() && !set.base_grid_fingerprint) set.base_grid_fingerprint = fingerprint;
    set.refresh_status(fingerprint);
}

}  // namespace tiberlin::cue

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::BeatGrid)
