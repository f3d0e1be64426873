/*
 * Removes rows and stored durations together, for one track or a whole cue, so that no duration
 * outlives its row; both paths find it by the key track_voice_key builds.
 */
#include "core/engine/outputs/voice_track_rows.hpp"

#include <algorithm>

#include "core/actor_voice_tracks/actor_voice_tracks.hpp"

namespace tiberlin::core {

bool VoiceTrackRows::has_row(const cue::CueId& cue_id, std::string_view track_id) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const ActorVoiceTrackRuntime& row) {
        return row.cue_id == cue_id && row.track_id == track_id;
    });
}

void VoiceTrackRows::forget(const cue::CueId& cue_id, std::string_view track_id) {
    std::erase_if(rows_,
                  [&](const ActorVoiceTrackRuntime& row) { return row.cue_id == cue_id && row.track_id == track_id; });
    // Left behind, the old entry would answer `duration` at the track's next start without a new
    // probe.
    durations_.erase(track_voice_key(cue_id.text, track_id));
}

std::vector<std::string> VoiceTrackRows::take_cue(const cue::CueId& cue_id) {
    std::vector<std::string> keys;
    for (const auto& row : rows_) {
        if (row.cue_id != cue_id) continue;
        // Built before the rows are erased, as the track id is read from the row.
        keys.push_back(track_voice_key(cue_id.text, row.track_id));
        durations_.erase(keys.back());
    }
    std::erase_if(rows_, [&](const ActorVoiceTrackRuntime& row) { return row.cue_id == cue_id; });
    return keys;
}

}  // namespace tiberlin::core
