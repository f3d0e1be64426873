/*
 * Builds the OSC packets for Resolume and leaves the sending to the caller. One path describes the
 * current cue in a bundle of state messages; the others address Resolume's composition directly,
 * through clip connects and layer opacities. Everything is computed from the arguments, so the
 * same input gives the same packets.
 */
#include "outputs/resolume/mapping.hpp"

#include <fmt/format.h>

#include "outputs/resolume/follow_rules.hpp"

namespace tiberlin::outputs::resolume::mapping {

osc::OscBundle snapshot_to_bundle(const showfeed::ShowFeedSnapshot& snapshot) {
    using osc::OscType;
    // May be null. The nine messages are built all the same, with empty texts, status "idle",
    // intensity 0 and false flags, so the receiver is told that no cue is current.
    const auto* cue = current_cue(snapshot);
    // Sent twice below, as the current cue's intensity and as the master intensity.
    const float intensity = cue ? cue->intensity_level : 0.0f;
    osc::OscBundle bundle;
    // The time tag comes from the snapshot's own timestamp, not from the moment of sending.
    bundle.time = osc::osc_time_from_unix_ms(snapshot.timestamp_ms);
    bundle.content = {
        osc::OscMessage{"/lumatrel/resolume/current/title", {OscType::of_string(cue ? cue->title : std::string())}},
        osc::OscMessage{"/lumatrel/resolume/current/id", {OscType::of_string(cue ? cue->id.str() : std::string())}},
        osc::OscMessage{"/lumatrel/resolume/current/status",
                        {OscType::of_string(std::string(cue ? json::spelling(cue->status) : "idle"))}},
        osc::OscMessage{"/lumatrel/resolume/current/intensity", {OscType::of_float(intensity)}},
        osc::OscMessage{"/lumatrel/resolume/current/category",
                        {OscType::of_string(std::string(cue ? json::spelling(cue->category) : ""))}},
        osc::OscMessage{"/lumatrel/resolume/semantic/tags",
                        {OscType::of_string(cue ? tags_text(cue->semantic_tags) : "")}},
        osc::OscMessage{"/lumatrel/resolume/semantic/transition", {OscType::of_bool(cue && cue->is_transition)}},
        osc::OscMessage{"/lumatrel/resolume/semantic/critical", {OscType::of_bool(cue && cue->is_critical)}},
        osc::OscMessage{"/lumatrel/resolume/intensity/master", {OscType::of_float(intensity)}},
    };
    return bundle;
}

std::vector<osc::OscPacket> semantic_triggers(const showfeed::ShowFeedCue& cue) {
    using cue::SemanticTag;
    std::vector<osc::OscPacket> out;
    // Packets keep the order of the tags, which matters when two tags set the same layer. Blackout
    // then impact gives layer 1 opacity 0.0 and then 1.0, so it ends visible; impact then blackout
    // ends at 0.0.
    for (const auto tag : cue.semantic_tags) {
        switch (tag) {
            case SemanticTag::intro: out.emplace_back(clip_connect(1, 1)); break;
            case SemanticTag::verse: out.emplace_back(clip_connect(1, 2)); break;
            case SemanticTag::chorus: out.emplace_back(clip_connect(1, 3)); break;
            case SemanticTag::drop: out.emplace_back(clip_connect(1, 4)); break;
            case SemanticTag::transition: out.emplace_back(clip_connect(2, 1)); break;
            // Takes two messages because each layer has its own opacity address; the clips
            // connected in this switch sit on layers 1 and 2.
            case SemanticTag::blackout:
                out.emplace_back(layer_opacity(1, 0.0f));
                out.emplace_back(layer_opacity(2, 0.0f));
                break;
            case SemanticTag::speech: out.emplace_back(layer_opacity(1, 0.3f)); break;
            case SemanticTag::impact: out.emplace_back(layer_opacity(1, 1.0f)); break;
            case SemanticTag::ambient: out.emplace_back(clip_connect(1, 5)); break;
            // These tags send nothing. They are listed instead of caught by a default, so a
            // compiler that warns about unhandled enumerators points here when a tag is added.
            case SemanticTag::scene:
            case SemanticTag::outro:
            case SemanticTag::intermission: break;
        }
    }
    return out;
}

// For example, layer 2 and clip 1 give "/composition/layers/2/clips/1/connect".
osc::OscMessage clip_connect(std::uint16_t layer, std::uint16_t clip) {
    return osc::OscMessage{fmt::format("/composition/layers/{}/clips/{}/connect", layer, clip),
                           {osc::OscType::of_float(1.0f)}};
}

// The opacity goes out unchanged; keeping it in range is up to the caller.
osc::OscMessage layer_opacity(std::uint16_t layer, float opacity) {
    return osc::OscMessage{fmt::format("/composition/layers/{}/video/opacity", layer),
                           {osc::OscType::of_float(opacity)}};
}

std::vector<osc::OscMessage> intensity_output(float intensity) { return {layer_opacity(1, intensity)}; }

}  // namespace tiberlin::outputs::resolume::mapping
