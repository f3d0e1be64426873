#pragma once
// A property preset: a saved set of cue properties that can be stamped onto
// other cues. Each member mirrors the cue member of the same name; an absent
// member leaves that property of a cue alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cue/semantic.hpp"
#include "cue/types/audio_route.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/visual_placement.hpp"
#include "json/describe.hpp"
#include "video_transition/video_transition_type.hpp"

namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::templates {

struct PropertyPresetFields {
    std::optional<cue::ContinueMode> continue_mode;
    std::optional<std::uint64_t> pre_wait_ms;
    std::optional<std::uint64_t> post_wait_ms;
    // An empty text removes a cue's notes when applied.
    std::optional<std::string> notes;
    std::optional<cue::CueCategory> category;
    std::optional<bool> collapsed;
    std::optional<std::vector<cue::SemanticTag>> semantic_tags;
    // Kept as captured; clamped to 0..1 only when applied.
    std::optional<float> volume;
    std::optional<std::uint64_t> fade_in_ms;
    std::optional<std::uint64_t> fade_out_ms;
    // Three states: absent (the cue's bus is left alone), an empty inner
    // value (the cue's bus is removed; null on the wire) or a bus id.
    std::optional<std::optional<std::string>> audio_bus_id;
    std::optional<std::uint64_t> duration_ms;
    std::optional<cue::AudioOutputRoute> audio_output_route;
    std::optional<cue::VisualOutputTarget> visual_output_target;
    std::optional<video_transition::VideoTransitionType> video_default_transition_type;
    std::optional<std::uint64_t> video_default_transition_duration_ms;

    // The members named (exact member names, in any order; other names are
    // skipped) taken from the cue.
    static PropertyPresetFields from_cue_selection(const cue::Cue& cue, std::span<const std::string> names);
    // Writes the present members onto the cue; nothing else of it changes.
    void apply_to_cue(cue::Cue& cue) const;

    bool operator==(const PropertyPresetFields&) const = default;
};

}  // namespace tiberlin::templates

template <>
struct tiberlin::json::Describe<tiberlin::templates::PropertyPresetFields> {
    static constexpr std::string_view name = "PropertyPresetFields";
    // The table lives in preset_fields.cpp, the one unit that compiles the codec.
    static constexpr bool compiled_apart = true;
    static auto members();
};

TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::templates::PropertyPresetFields)
