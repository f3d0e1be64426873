// The health rows of OSC, MIDI and HTTP cues: whether each cue's destination
// resolves and its settings would pass the sender's checks, with the outcome
// of its last send. Each refresh builds the rows of the cues that changed
// (found by their records) and of the cues whose send result changed; all
// of them only when something every row reads changed. The MIDI outputs
// they check against are listed by the MIDI output watch's thread, when a
// MIDI cue first needs them and then at the tick's pace; each refresh
// applies the list the watch last published. The ports the MIDI cues and
// profiles name are handed to the MIDI sender, which opens them ahead.

#include <fmt/format.h>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/views.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/target_profiles.hpp"
#include "outputs/control_outputs.hpp"
#include "outputs/http/resolve_request.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

ExternalCueHealthEntry row_of(const cue::Cue& cue, std::string_view type, const Result<void>& verdict,
                              std::string_view ok_text) {
    ExternalCueHealthEntry row;
    row.cue_id = cue.id;
    row.cue_type = std::string(type);
    if (verdict) {
        row.severity = ExternalCueHealthSeverity::ok;
        row.message = std::string(ok_text);
    } else {
        row.severity = ExternalCueHealthSeverity::error;
        row.message = verdict.error();
    }
    return row;
}

// What the rows read under the engine lock: the engine's own (the caller
// adds the sends).
ControlHealthSources engine_health_sources(Engine& engine) {
    ControlHealthSources sources;
    sources.validation = engine.environment().control_validation.get();
    sources.osc_profiles = &engine.show().osc_target_profiles();
    sources.midi_profiles = &engine.show().midi_output_profiles();
    sources.http_profiles = &engine.show().http_endpoint_profiles();
    sources.midi_outputs = [&engine]() -> const std::vector<MidiOutputEndpoint>& {
        return engine.outputs().control().listed_midi_outputs(engine.environment().midi_outputs);
    };
    return sources;
}

// Whether the rows offered were built from what a build now would read:
// the show's records and target profiles, and the MIDI outputs a row would
// find listed (looked up as a build would, which asks for a listing when
// none is held).
bool offered_health_current(Engine& engine, const PreparedControlHealth& offered) {
    const ShowDocument& show = engine.show();
    const cue::CueRecords& now = show.cue_list().cues();
    if (now.size() != offered.records.size() || now.shared_head(offered.records) != now.size()) return false;
    if (show.osc_target_profiles() != offered.osc_profiles || show.midi_output_profiles() != offered.midi_profiles ||
        show.http_endpoint_profiles() != offered.http_profiles)
        return false;
    if (!offered.midi_outputs_read) return true;
    return engine.outputs().control().listed_midi_outputs(engine.environment().midi_outputs) == offered.midi_outputs;
}

}  // namespace

OscDestination osc_destination(const cue::Cue& cue, const std::vector<cue::OscTargetProfile>& profiles) {
    if (!cue.osc_target_profile_id) return {cue.osc_host, cue.osc_port};
    const auto* profile = cue::find_profile(profiles, *cue.osc_target_profile_id);
    if (!profile) return {};
    return {profile->host, profile->port};
}

ControlHealthSlot build_control_health_slot(const ControlHealthSources& sources, const cue::Cue& cue) {
    if (cue.cue_type != cue::CueType::osc && cue.cue_type != cue::CueType::midi && cue.cue_type != cue::CueType::http)
        return nullptr;
    const ControlValidation& validation = *sources.validation;
    auto slot = std::make_shared<ExternalCueHealthSlot>();
    std::optional<ExternalCueHealthEntry> row;
    switch (cue.cue_type) {
        case cue::CueType::osc: {
            const auto [host, port] = osc_destination(cue, *sources.osc_profiles);
            if (port == 0 && host.empty()) {
                row = row_of(cue, "osc", fail("Selected OSC target profile not found"), "");
            } else {
                row =
                    row_of(cue, "osc", validation.validate_osc_message(host, port, cue.osc_address, cue.osc_arguments),
                           "OSC target configured");
            }
            break;
        }
        case cue::CueType::midi: {
            std::optional<std::string> output_id;
            if (cue.midi_output_profile_id) {
                const auto* profile = cue::find_profile(*sources.midi_profiles, *cue.midi_output_profile_id);
                if (profile && !profile->output_id.empty()) output_id = profile->output_id;
            } else {
                output_id = cue.midi_output_id;
            }
            if (!output_id) {
                row = row_of(cue, "midi",
                             fail(cue.midi_output_profile_id ? "Selected MIDI output profile not found"
                                                             : "No MIDI output selected"),
                             "");
                break;
            }
            slot->midi_port = output_id;
            bool listed = false;
            for (const auto& endpoint : sources.midi_outputs()) listed = listed || endpoint.id == *output_id;
            if (!listed) {
                row = row_of(cue, "midi", fail("Selected MIDI output unavailable"), "");
                break;
            }
            row = row_of(cue, "midi",
                         validation.validate_midi_config(cue.midi_message_type, cue.midi_channel, cue.midi_note,
                                                         cue.midi_velocity, cue.midi_controller, cue.midi_value,
                                                         cue.midi_program),
                         "MIDI output configured");
            break;
        }
        case cue::CueType::http: {
            auto resolved = outputs::http::resolve_http_request(*sources.http_profiles, cue);
            if (!resolved) {
                row = row_of(cue, "http", fail(resolved.error()), "");
                break;
            }
            row = row_of(cue, "http",
                         validation.validate_http_config(resolved->url, cue.http_method, resolved->headers,
                                                         cue.http_body, cue.http_timeout_ms),
                         "HTTP request configured");
            break;
        }
        default:
            return nullptr;
    }
    if (const ExternalSendResult* sent = sources.send_result ? sources.send_result(cue.id) : nullptr) {
        row->last_result = fmt::format("{}: {}", sent->success ? "success" : "failure", sent->message);
    }
    slot->row = std::move(*row);
    return slot;
}

ControlHealthInputs take_control_health_inputs(Engine& engine) {
    ControlHealthInputs inputs;
    inputs.validation = engine.environment().control_validation;
    inputs.midi_outputs = engine.outputs().control().midi_outputs_listed().value_or(std::vector<MidiOutputEndpoint>{});
    return inputs;
}

PreparedControlHealth prepare_control_health(const cue::CueRecords& records, ControlHealthInputs inputs,
                                             std::vector<cue::OscTargetProfile> osc_profiles,
                                             std::vector<cue::MidiOutputProfile> midi_profiles,
                                             std::vector<cue::HttpEndpointProfile> http_profiles) {
    PreparedControlHealth prepared;
    prepared.records = records;
    prepared.osc_profiles = std::move(osc_profiles);
    prepared.midi_profiles = std::move(midi_profiles);
    prepared.http_profiles = std::move(http_profiles);
    prepared.midi_outputs = std::move(inputs.midi_outputs);
    ControlHealthSources sources;
    sources.validation = inputs.validation.get();
    sources.osc_profiles = &prepared.osc_profiles;
    sources.midi_profiles = &prepared.midi_profiles;
    sources.http_profiles = &prepared.http_profiles;
    sources.midi_outputs = [&prepared]() -> const std::vector<MidiOutputEndpoint>& {
        prepared.midi_outputs_read = true;
        return prepared.midi_outputs;
    };
    prepared.built = ControlSenders::build_health(
        records, [&sources](const cue::Cue& cue) { return build_control_health_slot(sources, cue); });
    for (const ControlHealthSlot& slot : prepared.built.slots)
        if (slot) prepared.rows.push_back(slot->row);
    return prepared;
}

bool Engine::refresh_external_cue_health() {
    ControlSenders& control = outputs().control();
    control.take_midi_listing();
    std::optional<PreparedControlHealth> offered = control.take_offered_health();
    if (control.health_current(show().cue_list().version())) return false;
    ControlHealthSources sources = engine_health_sources(*this);
    sources.send_result = [this](const cue::CueId& id) { return playback().send_result(id); };
    const auto build = [&sources](const cue::Cue& cue) { return build_control_health_slot(sources, cue); };
    bool changed = false;
    if (offered && offered_health_current(*this, *offered)) {
        // Built before any cue of the show sent: the rows of those that
        // since did are built again here.
        changed = control.install_health(show().cue_list(), std::move(*offered), build, [this](const cue::Cue& cue) {
            return playback().send_result(cue.id) != nullptr;
        });
    } else {
        changed = control.refresh_health(show().cue_list(), build);
    }
    control.keep_midi_ports_open(show().midi_output_profiles());
    return changed;
}

}  // namespace tiberlin::core
