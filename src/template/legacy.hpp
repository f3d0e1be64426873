#pragma once
// The older library format: a bare JSON list of flat cue templates. Only
// read, and only to be migrated into property presets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/semantic.hpp"
#include "cue/types/enums.hpp"
#include "json/describe.hpp"
#include "template/template_record.hpp"
#include "util/result.hpp"

namespace tiberlin::templates {

struct LegacyCueTemplate {
    std::string id;
    std::string name;
    cue::CueType cue_type = cue::CueType::audio;
    float volume = 1.0f;
    std::uint64_t fade_in_ms = 0;
    std::uint64_t fade_out_ms = 0;
    std::uint64_t fade_stop_ms = 0;
    std::uint64_t start_offset_ms = 0;
    cue::ContinueMode continue_mode = cue::ContinueMode::manual;
    std::optional<std::string> audio_bus_id;
    std::uint64_t pre_wait_ms = 0;
    std::uint64_t post_wait_ms = 0;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> notes;
    bool collapsed = false;
    std::vector<cue::SemanticTag> semantic_tags;
    cue::CueCategory category = cue::CueCategory::music;
    float manual_intensity = 0.5f;
    bool is_transition = false;
    bool is_critical = false;
};

// The whole text as a JSON list of old records, or the reader's error.
Result<std::vector<LegacyCueTemplate>> read_legacy_templates(std::string_view text);

// The property preset an old record becomes; it keeps the old id and is
// stamped with `now` (RFC 3339 text).
Template migrate_legacy_template(const LegacyCueTemplate& legacy, std::string now);

}  // namespace tiberlin::templates

template <>
struct tiberlin::json::Describe<tiberlin::templates::LegacyCueTemplate> {
    using L = templates::LegacyCueTemplate;
    static constexpr std::string_view name = "LegacyCueTemplate";
    // Compiled only where old records are read (legacy.cpp and its tests).
    template <class = void>
    static auto members() {
        return json::members(
            member("id", &L::id), member("name", &L::name), member("cue_type", &L::cue_type),
            member("volume", &L::volume), member("fade_in_ms", &L::fade_in_ms), member("fade_out_ms", &L::fade_out_ms),
            member("fade_stop_ms", &L::fade_stop_ms).defaulted(),
            member("start_offset_ms", &L::start_offset_ms).defaulted(), member("continue_mode", &L::continue_mode),
            // Plain optionals: none when missing, yet needed in the array form.
            member("audio_bus_id", &L::audio_bus_id), member("pre_wait_ms", &L::pre_wait_ms),
            member("post_wait_ms", &L::post_wait_ms), member("duration_ms", &L::duration_ms).defaulted(),
            member("notes", &L::notes), member("collapsed", &L::collapsed),
            member("semantic_tags", &L::semantic_tags).defaulted(),
            member("category", &L::category).default_to(cue::CueCategory::music),
            member("manual_intensity", &L::manual_intensity).default_to(0.5f),
            member("is_transition", &L::is_transition).defaulted(),
            member("is_critical", &L::is_critical).defaulted());
    }
};
