#include "showfeed/snapshot.hpp"

#include <algorithm>

#include "cue/types/cue.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"

namespace tiberlin::showfeed {

namespace {

float unit_clamp(float value) {
    // A value that is not a number stays so and is written as null.
    return std::clamp(value, 0.0f, 1.0f);
}

}  // namespace

float intensity_level(float intensity, float energy) {
    return unit_clamp(0.7f * unit_clamp(intensity) + 0.3f * unit_clamp(energy));
}

std::string to_json_text(const ShowFeedSnapshot& snapshot) {
    json::TextWriter writer(false);
    json::Codec<ShowFeedSnapshot>::write(writer, snapshot);
    return writer.take();
}

namespace snapshot {

ShowFeedSnapshot build(const ShowFeedSource& source) {
    ShowFeedSnapshot out;
    out.timestamp_ms = source.timestamp_ms;
    if (source.armed_cue_id) out.armed_cue_id = source.armed_cue_id->text;
    out.show_mode_locked = source.show_mode_locked;

    out.current_cues.reserve(source.cues.size());
    for (const cue::Cue& cue : source.cues) {
        ShowFeedCue entry;
        if (auto timer = source.timers.find(cue.id); timer != source.timers.end()) {
            const ShowFeedSource::Timer& view = timer->second;
            entry.status = view.status;
            entry.elapsed_ms = view.elapsed_ms;
            entry.remaining_ms = view.reference_ms > view.elapsed_ms ? view.reference_ms - view.elapsed_ms : 0;
            if (view.status == ShowFeedCueStatus::running) out.running_cue_ids.push_back(cue.id.text);
            if (view.status == ShowFeedCueStatus::paused) out.paused_cue_ids.push_back(cue.id.text);
            if (view.status == ShowFeedCueStatus::fading_out) out.fading_cue_ids.push_back(cue.id.text);
        } else {
            entry.status = source.armed_cue_id == cue.id ? ShowFeedCueStatus::armed : ShowFeedCueStatus::idle;
            entry.remaining_ms = cue.duration_ms;
        }

        float energy = 0.0f;
        if (auto it = source.cue_energy.find(cue.id.text); it != source.cue_energy.end()) energy = it->second;
        cue::ResolvedSemanticMetadata meta = cue.resolved_semantic_metadata();

        entry.id = cue.id;
        entry.title = cue.name;
        entry.cue_type = cue.cue_type;
        entry.duration_ms = cue.duration_ms;
        entry.pre_wait_ms = cue.pre_wait_ms;
        entry.post_wait_ms = cue.post_wait_ms;
        entry.volume = cue.volume;
        entry.fade_in_ms = cue.fade_in_ms;
        entry.fade_out_ms = cue.fade_out_ms;
        entry.audio_bus_id = cue.audio_bus_id;
        entry.continue_mode = cue.continue_mode;
        entry.energy = energy;
        entry.intensity_level = intensity_level(meta.intensity, energy);
        entry.semantic_tags = std::move(meta.semantic_tags);
        entry.category = meta.category;
        entry.is_transition = meta.is_transition;
        entry.is_critical = meta.is_critical;
        out.current_cues.push_back(std::move(entry));
    }

    if (source.armed_cue_id) {
        auto armed = std::find_if(out.current_cues.begin(), out.current_cues.end(),
                                  [&](const ShowFeedCue& c) { return c.id == *source.armed_cue_id; });
        if (armed != out.current_cues.end()) {
            out.next_cue = ShowFeedCuePreview{.id = armed->id,
                                              .title = armed->title,
                                              .cue_type = armed->cue_type,
                                              .duration_ms = armed->duration_ms,
                                              .continue_mode = armed->continue_mode,
                                              .semantic_tags = armed->semantic_tags,
                                              .category = armed->category,
                                              .is_transition = armed->is_transition,
                                              .is_critical = armed->is_critical};
        }
    }
    return out;
}

}  // namespace snapshot

}  // namespace tiberlin::showfeed

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::showfeed::ShowFeedCue)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::showfeed::ShowFeedCuePreview)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::showfeed::ShowFeedSnapshot)
