#include "template/preset_fields.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "cue/types/cue.hpp"
#include "json/json.hpp"

namespace tiberlin::templates {

namespace {

using BusChoice = std::optional<std::optional<std::string>>;

// null is the no-bus state here, not absence.
json::Read<BusChoice> read_bus_choice(json::Input& in) {
    auto is_null = in.take_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return BusChoice(std::optional<std::string>());
    auto id = json::read<std::string>(in);
    if (!id) return std::unexpected(id.error());
    return BusChoice(std::optional<std::string>(std::move(*id)));
}

}  // namespace

PropertyPresetFields PropertyPresetFields::from_cue_selection(const cue::Cue& cue, std::span<const std::string> names) {
    PropertyPresetFields out;
    for (const std::string& name : names) {
        const std::string_view n = name;
        if (n == "continue_mode") {
            out.continue_mode = cue.continue_mode;
        } else if (n == "pre_wait_ms") {
            out.pre_wait_ms = cue.pre_wait_ms;
        } else if (n == "post_wait_ms") {
            out.post_wait_ms = cue.post_wait_ms;
        } else if (n == "notes") {
            out.notes = cue.notes;
        } else if (n == "category") {
            out.category = cue.category;
        } else if (n == "collapsed") {
            out.collapsed = cue.collapsed;
        } else if (n == "semantic_tags") {
            out.semantic_tags = cue.semantic_tags;
        } else if (n == "volume") {
            out.volume = cue.volume;
        } else if (n == "fade_in_ms") {
            out.fade_in_ms = cue.fade_in_ms;
        } else if (n == "fade_out_ms") {
            out.fade_out_ms = cue.fade_out_ms;
        } else if (n == "audio_bus_id") {
            out.audio_bus_id = cue.audio_bus_id;
        } else if (n == "duration_ms") {
            out.duration_ms = cue.duration_ms;
        } else if (n == "audio_output_route") {
            out.audio_output_route = cue.audio_output_route;
        } else if (n == "visual_output_target") {
            out.visual_output_target = cue.visual_output_target;
        } else if (n == "video_default_transition_type") {
            out.video_default_transition_type = cue.video_default_transition_type;
        } else if (n == "video_default_transition_duration_ms") {
            out.video_default_transition_duration_ms = cue.video_default_transition_duration_ms;
        }
    }
    return out;
}

void PropertyPresetFields::apply_to_cue(cue::Cue& cue) const {
    if (continue_mode) cue.continue_mode = *continue_mode;
    if (pre_wait_ms) cue.pre_wait_ms = *pre_wait_ms;
    if (post_wait_ms) cue.post_wait_ms = *post_wait_ms;
    if (notes) {
        if (notes->empty()) {
            cue.notes.reset();
        } else {
            cue.notes = *notes;
        }
    }
    if (category) cue.category = *category;
    if (collapsed) cue.collapsed = *collapsed;
    if (semantic_tags) cue.semantic_tags = *semantic_tags;
    if (volume) {
        // A volume that is not a number counts as silence.
        cue.volume = std::isfinite(*volume) ? std::clamp(*volume, 0.0f, 1.0f) : 0.0f;
    }
    if (fade_in_ms) cue.fade_in_ms = *fade_in_ms;
    if (fade_out_ms) cue.fade_out_ms = *fade_out_ms;
    if (audio_bus_id) cue.audio_bus_id = *audio_bus_id;
    if (duration_ms) cue.duration_ms = *duration_ms;
    if (audio_output_route) cue.audio_output_route = *audio_output_route;
    if (visual_output_target) cue.visual_output_target = *visual_output_target;
    if (video_default_transition_type) cue.video_default_transition_type = *video_default_transition_type;
    if (video_default_transition_duration_ms) {
        cue.video_default_transition_duration_ms = *video_default_transition_duration_ms;
    }
}

}  // namespace tiberlin::templates

// Every member is optional and may also be left off the end of the array
// form; absent members are never written.
inline auto tiberlin::json::Describe<tiberlin::templates::PropertyPresetFields>::members() {
    using P = templates::PropertyPresetFields;
    return json::members(
        member("continue_mode", &P::continue_mode).defaulted().omit_when_none(),
        member("pre_wait_ms", &P::pre_wait_ms).defaulted().omit_when_none(),
        member("post_wait_ms", &P::post_wait_ms).defaulted().omit_when_none(),
        member("notes", &P::notes).defaulted().omit_when_none(),
        member("category", &P::category).defaulted().omit_when_none(),
        member("collapsed", &P::collapsed).defaulted().omit_when_none(),
        member("semantic_tags", &P::semantic_tags).defaulted().omit_when_none(),
        member("volume", &P::volume).defaulted().omit_when_none(),
        member("fade_in_ms", &P::fade_in_ms).defaulted().omit_when_none(),
        member("fade_out_ms", &P::fade_out_ms).defaulted().omit_when_none(),
        member("audio_bus_id", &P::audio_bus_id).defaulted().omit_when_none().read_with(&templates::read_bus_choice),
        member("duration_ms", &P::duration_ms).defaulted().omit_when_none(),
        member("audio_output_route", &P::audio_output_route).defaulted().omit_when_none(),
        member("visual_output_target", &P::visual_output_target).defaulted().omit_when_none(),
        member("video_default_transition_type", &P::video_default_transition_type).defaulted().omit_when_none(),
        member("video_default_transition_duration_ms", &P::video_default_transition_duration_ms)
            .defaulted()
            .omit_when_none());
}

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::templates::PropertyPresetFields)
