#include "outputs/ma3/mapping.hpp"

#include <cmath>

namespace tiberlin::outputs::ma3::mapping {

osc::OscBundle snapshot_to_bundle(const showfeed::ShowFeedSnapshot& snapshot) {
    using osc::OscType;
    using resolume::tags_text;
    const auto* cue = resolume::current_cue(snapshot);
    const float intensity = cue ? cue->intensity_level : 0.0f;
    osc::OscBundle bundle;
    bundle.time = osc::osc_time_from_unix_ms(snapshot.timestamp_ms);
    bundle.content = {
        osc::OscMessage{"/lumatrel/show/locked", {OscType::of_bool(snapshot.show_mode_locked)}},
        osc::OscMessage{"/lumatrel/show/running_count",
                        {OscType::of_int(static_cast<std::int32_t>(snapshot.running_cue_ids.size()))}},
        osc::OscMessage{"/lumatrel/cue/current/title", {OscType::of_string(cue ? cue->title : std::string())}},
        osc::OscMessage{"/lumatrel/cue/current/id", {OscType::of_string(cue ? cue->id.str() : std::string())}},
        osc::OscMessage{"/lumatrel/cue/current/status",
                        {OscType::of_string(std::string(cue ? json::spelling(cue->status) : "idle"))}},
        osc::OscMessage{"/lumatrel/cue/current/intensity", {OscType::of_float(intensity)}},
        osc::OscMessage{"/lumatrel/cue/current/category",
                        {OscType::of_string(std::string(cue ? json::spelling(cue->category) : ""))}},
        osc::OscMessage{"/lumatrel/semantic/tag", {OscType::of_string(cue ? tags_text(cue->semantic_tags) : "")}},
        osc::OscMessage{"/lumatrel/semantic/transition", {OscType::of_bool(cue && cue->is_transition)}},
        osc::OscMessage{"/lumatrel/semantic/critical", {OscType::of_bool(cue && cue->is_critical)}},
        osc::OscMessage{"/lumatrel/intensity/master", {OscType::of_float(intensity)}},
    };
    return bundle;
}

osc::OscMessage semantic_event(std::string_view event, std::string_view cue_id) {
    return osc::OscMessage{"/lumatrel/semantic/event",
                           {osc::OscType::of_string(std::string(event)), osc::OscType::of_string(std::string(cue_id))}};
}

SemanticState semantic_state_of(const showfeed::ShowFeedCue* cue) {
    if (cue == nullptr) return {};
    return SemanticState{resolume::semantic_state_of(cue), cue->intensity_level};
}

bool unchanged(const SemanticState& a, const SemanticState& b) {
    return static_cast<const resolume::SemanticState&>(a) == b && std::fabs(a.intensity - b.intensity) < 0.001f;
}

std::vector<SemanticEvent> semantic_events(const SemanticState& stored, const SemanticState& next) {
    std::vector<SemanticEvent> events;
    if (unchanged(stored, next)) return events;
    if (stored.cue_id != next.cue_id) {
        if (next.cue_id) {
            events.push_back({"CueStarted", *next.cue_id});
            if (next.is_transition) events.push_back({"CueTransition", *next.cue_id});
        }
        if (stored.cue_id) events.push_back({"CueStopped", *stored.cue_id});
        return events;
    }
    if (!next.cue_id) return events;  // neither has a cue: only a flag could differ, which it cannot
    if (stored.tags != next.tags) events.push_back({"SemanticTagChanged", *next.cue_id});
    if (std::fabs(next.intensity - stored.intensity) > 0.01f) events.push_back({"IntensityChanged", *next.cue_id});
    return events;
}

}  // namespace tiberlin::outputs::ma3::mapping
