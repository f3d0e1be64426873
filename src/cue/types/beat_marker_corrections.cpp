#include "cue/types/beat_marker_corrections.hpp"

namespace tiberlin::cue {

void BeatMarkerCorrectionSet::refresh_status(std::string_view current_fingerprint) {
    if (corrections.empty()) {
        status = BeatMarkerOverlayStatus::empty;
    } else if (locked) {
        status = BeatMarkerOverlayStatus::locked;
    } else if (!base_grid_fingerprint || *base_grid_fingerprint != current_fingerprint) {
        status = BeatMarkerOverlayStatus::needs_review;
    } else {
        status = BeatMarkerOverlayStatus::active;
    }
}

}  // namespace tiberlin::cue

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::BeatMarkerCorrection)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::BeatMarkerCorrectionSet)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::cue::BeatGridCorrection)
