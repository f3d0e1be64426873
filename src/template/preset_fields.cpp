/*
 * Captures chosen properties of a cue into a preset, stamps a preset onto a cue, and holds the
 * JSON table of the preset's members. Capture and apply both run over for_each_field, so the two
 * directions cover the same properties. The JSON table is a separate list, so a new property has
 * to be added to both to be captured, applied and stored.
 */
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
    // Null has to be tried before the string is read. It gives a present outer value with an empty
    // inner one, which apply_to_cue writes as no bus.
    auto is_null = in.take_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return BusChoice(std::optional<std::string>());
    auto id = json::read<std::string>(in);
    if (!id) return std::unexpected(id.error());
    return BusChoice(std::optional<std::string>(std::move(*id)));
}

// Each member with the cue member it mirrors, under the name both have.
template <class F>
void for_each_field(F&& f) {
    using P = PropertyPresetFields;
    using C = cue::Cue;
    // The member pointers differ in type from call to call, so `f` has to be generic.
    // from_cue_selection matches these names exactly.
    f("continue_mode", &P::continue_mode, &C::continue_mode);
    f("pre_wait_ms", &P::pre_wait_ms, &C::pre_wait_ms);
    f("post_wait_ms", &P::post_wait_ms, &C::post_wait_ms);
    f("notes", &P::notes, &C::notes);
    f("category", &P::category, &C::category);
    f("collapsed", &P::collapsed, &C::collapsed);
    f("semantic_tags", &P::semantic_tags, &C::semantic_tags);
    f("volume", &P::volume, &C::volume);
    f("fade_in_ms", &P::fade_in_ms, &C::fade_in_ms);
    f("fade_out_ms", &P::fade_out_ms, &C::fade_out_ms);
    f("audio_bus_id", &P::audio_bus_id, &C::audio_bus_id);
    f("duration_ms", &P::duration_ms, &C::duration_ms);
    f("audio_output_route", &P::audio_output_route, &C::audio_output_route);
    f("visual_output_target", &P::visual_output_target, &C::visual_output_target);
    f("video_default_transition_type", &P::video_default_transition_type, &C::video_default_transition_type);
    f("video_default_transition_duration_ms", &P::video_default_transition_duration_ms,
      &C::video_default_transition_duration_ms);
}

}  // namespace

PropertyPresetFields PropertyPresetFields::from_cue_selection(const cue::Cue& cue, std::span<const std::string> names) {
    PropertyPresetFields out;
    for (const std::string& name : names) {
        for_each_field([&](std::string_view field, auto member, auto cue_member) {
            // A cue without notes leaves `notes` absent even when it is named. A cue without a bus
            // gives a present outer value with an empty inner one, so applying the preset removes
            // the bus.
            if (name == field) out.*member = cue.*cue_member;
        });
    }
    return out;
}

void PropertyPresetFields::apply_to_cue(cue::Cue& cue) const {
    for_each_field([&](std::string_view, auto member, auto cue_member) {
        // One dereference takes off only the preset's own optional, so for the bus an empty inner
        // value is assigned and clears it.
        if (this->*member) cue.*cue_member = *(this->*member);
    });
    // Has to follow the loop, which has just written the empty text into the cue. The volume is
    // corrected the same way: 1.5 is first written raw, then ends as 1.0.
    if (notes && notes->empty()) cue.notes.reset();
    // A volume that is not a number counts as silence.
    if (volume) cue.volume = std::isfinite(*volume) ? std::clamp(*volume, 0.0f, 1.0f) : 0.0f;
}

}  // namespace tiberlin::templates

// Every member is optional and may also be left off the end of the array
// form; absent members are never written.
inline auto tiberlin::json::Describe<tiberlin::templates::PropertyPresetFields>::members() {
    using P = templates::PropertyPresetFields;
    // The array form goes by position, so a member put in the middle would shift those after it.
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

// Has to stay below members(), whose return type is deduced from its body and cannot be used
// before it.
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::templates::PropertyPresetFields)
