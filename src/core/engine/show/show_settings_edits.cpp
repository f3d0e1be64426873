// Edits of a cue's timecode settings and of the project's destination and
// bus lists. Each is journaled like any other edit and records nothing when
// it changes nothing.

#include <fmt/format.h>

#include "audio/bus.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/show/cue_edit_steps.hpp"
#include "core/engine/show/cue_edits.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/ltc_output.hpp"
#include "cue/types/target_profiles.hpp"
#include "cue/types/timecode_metadata.hpp"
#include "outputs/osc/sender.hpp"
#include "project/schema/project_file.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

// Replaces one member of a cue.
template <class T>
Result<void> replace_cue_member(Engine& engine, const cue::CueId& cue_id, std::optional<T> cue::Cue::*member,
                                std::optional<T> value, std::string_view label_form) {
    return cue_edit::change_cue(engine, cue_id, "cue.update", fmt::format(fmt::runtime(label_form), cue_id.text),
                                [&](cue::Cue& c) { c.*member = std::move(value); });
}

// Replaces one of the project's lists whole. The front end sees the lists
// in the state, so it is refreshed even when nothing changed. A profile
// list is read by the health rows of the cues of its kind (`health_kind`),
// which are built again; the rows of the other cues stay.
template <class T>
Result<void> replace_project_list(Engine& engine, const std::vector<T>& (ShowDocument::*list)() const,
                                  void (ShowDocument::*replace)(std::vector<T>), std::vector<T> next,
                                  std::string_view command, std::string_view label,
                                  std::optional<cue::CueType> health_kind) {
    if (engine.show().show_locked()) return fail(cue_edit::kShowLocked);
    if ((engine.show().*list)() != next) {
        project::ProjectFile before = ShowEdits::snapshot(engine);
        (engine.show().*replace)(std::move(next));
        if (health_kind) engine.outputs().control().mark_health_stale(*health_kind);
        ShowEdits::record(engine, command, label, {}, std::move(before));
    }
    engine.sync_state();
    return {};
}

}  // namespace

Result<void> Engine::cue_update_timecode_metadata(const cue::CueId& cue_id,
                                                  std::optional<cue::TimecodeMetadata> metadata) {
    return replace_cue_member(*this, cue_id, &cue::Cue::timecode_metadata, std::move(metadata),
                              "Update timecode metadata for '{}'");
}

Result<void> Engine::cue_update_ltc_output(const cue::CueId& cue_id,
                                           std::optional<cue::CueLtcOutputAssignment> assignment) {
    // A running cue-owned output keeps playing as it was started.
    return replace_cue_member(*this, cue_id, &cue::Cue::ltc_output, std::move(assignment),
                              "Update LTC output assignment for '{}'");
}

Result<void> Engine::update_osc_target_profiles(std::vector<cue::OscTargetProfile> profiles) {
    if (show().show_locked()) return fail(cue_edit::kShowLocked);
    // The senders are built first so that a list they refuse leaves the
    // project as it was; an unchanged list is rebuilt all the same.
    if (const auto& sender = outputs().control().osc()) {
        if (auto built = sender->reconfigure_profiles(profiles); !built) return built;
    }
    return replace_project_list(*this, &ShowDocument::osc_target_profiles, &ShowDocument::set_osc_target_profiles,
                                std::move(profiles), "project.update_osc_profiles", "Update OSC target profiles",
                                cue::CueType::osc);
}

Result<void> Engine::update_midi_output_profiles(std::vector<cue::MidiOutputProfile> profiles) {
    return replace_project_list(*this, &ShowDocument::midi_output_profiles, &ShowDocument::set_midi_output_profiles,
                                std::move(profiles), "project.update_midi_profiles", "Update MIDI output profiles",
                                cue::CueType::midi);
}

Result<void> Engine::update_http_endpoint_profiles(std::vector<cue::HttpEndpointProfile> profiles) {
    return replace_project_list(*this, &ShowDocument::http_endpoint_profiles, &ShowDocument::set_http_endpoint_profiles,
                                std::move(profiles), "project.update_http_profiles", "Update HTTP endpoint profiles",
                                cue::CueType::http);
}

Result<void> Engine::update_audio_buses(std::vector<audio::AudioBus> buses) {
    // Playing voices take the new levels at the next fade update.
    return replace_project_list(*this, &ShowDocument::audio_buses, &ShowDocument::set_audio_buses, std::move(buses),
                                "project.update_audio_buses", "Update audio buses", std::nullopt);
}

}  // namespace tiberlin::core
