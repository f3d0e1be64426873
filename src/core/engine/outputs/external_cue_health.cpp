// The health rows of OSC, MIDI and HTTP cues: whether each cue's destination
// resolves and its settings would pass the sender's checks, with the outcome
// of its last send.

#include <fmt/format.h>

#include "core/engine/components.hpp"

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

}  // namespace

std::vector<ExternalCueHealthEntry> Engine::external_cue_health() const {
    std::vector<ExternalCueHealthEntry> rows;
    const ControlValidation& validation = *environment().control_validation;
    // Listed at most once per synchronisation, and only when a MIDI cue
    // needs it: listing asks the platform.
    std::optional<std::vector<MidiOutputEndpoint>> midi_endpoints;
    const auto endpoints = [&]() -> const std::vector<MidiOutputEndpoint>& {
        if (!midi_endpoints) {
            midi_endpoints.emplace();
            if (environment().midi_outputs) *midi_endpoints = environment().midi_outputs->list_midi_output_endpoints();
        }
        return *midi_endpoints;
    };

    for (const cue::Cue& cue : show().cue_list.cues()) {
        std::optional<ExternalCueHealthEntry> row;
        switch (cue.cue_type) {
            case cue::CueType::osc: {
                std::string host = cue.osc_host;
                std::uint16_t port = cue.osc_port;
                if (cue.osc_target_profile_id) {
                    host.clear();
                    port = 0;
                    if (const auto* profile =
                            cue::find_profile(show().osc_target_profiles, *cue.osc_target_profile_id)) {
                        host = profile->host;
                        port = profile->port;
                    }
                }
                if (port == 0 && host.empty()) {
                    row = row_of(cue, "osc", fail("Selected OSC target profile not found"), "");
                } else {
                    row = row_of(cue, "osc",
                                 validation.validate_osc_message(host, port, cue.osc_address, cue.osc_arguments),
                                 "OSC target configured");
                }
                break;
            }
            case cue::CueType::midi: {
                std::optional<std::string> output_id;
                if (cue.midi_output_profile_id) {
                    const auto* profile = cue::find_profile(show().midi_output_profiles, *cue.midi_output_profile_id);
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
                bool listed = false;
                for (const auto& endpoint : endpoints()) listed = listed || endpoint.id == *output_id;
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
                auto resolved = resolve_http_request(show().http_endpoint_profiles, cue);
                if (!resolved) {
                    row = row_of(cue, "http", fail(resolved.error()), "");
                    break;
                }
                row = row_of(cue, "http",
                             validation.validate_http_config(resolved->first, cue.http_method, resolved->second,
                                                             cue.http_body, cue.http_timeout_ms),
                             "HTTP request configured");
                break;
            }
            default:
                break;
        }
        if (!row) continue;
        if (auto sent = playback().external_send_results.find(cue.id); sent != playback().external_send_results.end()) {
            row->last_result =
                fmt::format("{}: {}", sent->second.success ? "success" : "failure", sent->second.message);
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

}  // namespace tiberlin::core
