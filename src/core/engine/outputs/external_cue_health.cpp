// The health rows of OSC, MIDI and HTTP cues: whether each cue's destination
// resolves and its settings would pass the sender's checks, with the outcome
// of its last send. They are built again only when something they are built
// from changed; the MIDI outputs they check against are listed when a MIDI
// cue first needs them and then watched by the tick.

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

bool is_control_cue(const cue::Cue& cue) {
    return cue.cue_type == cue::CueType::osc || cue.cue_type == cue::CueType::midi ||
           cue.cue_type == cue::CueType::http;
}

// Whether the list changed only in cues that have no row, before and after:
// then the rows are the ones built last.
bool rows_unaffected(const cue::CueRecords& now, const cue::CueRecords& built) {
    if (now.size() != built.size()) return false;
    bool unaffected = true;
    now.for_each_replaced(built, [&](std::size_t p) {
        unaffected = unaffected && !is_control_cue(now[p]) && !is_control_cue(built[p]);
    });
    return unaffected;
}

}  // namespace

void Engine::sync_external_cue_health() {
    if (!outputs().external_cue_health_stale && outputs().external_cue_health_cues == show().cue_list.version()) return;
    if (outputs().external_cue_health_stale ||
        !rows_unaffected(show().cue_list.cues(), outputs().external_cue_health_records)) {
        publication().state.external_cue_health = external_cue_health();
    }
    outputs().external_cue_health_cues = show().cue_list.version();
    outputs().external_cue_health_records = show().cue_list.cues();
    outputs().external_cue_health_stale = false;
}

void Engine::relist_midi_outputs() {
    if (!outputs().midi_endpoints_wanted || !environment().midi_outputs) return;
    std::vector<MidiOutputEndpoint> listed = environment().midi_outputs->list_midi_output_endpoints();
    if (outputs().midi_endpoints == listed) return;
    outputs().midi_endpoints = std::move(listed);
    outputs().external_cue_health_stale = true;
}

std::vector<ExternalCueHealthEntry> Engine::external_cue_health() {
    std::vector<ExternalCueHealthEntry> rows;
    const ControlValidation& validation = *environment().control_validation;
    // A list no MIDI cue wants any more is dropped: the next cue that wants
    // one gets a fresh listing, not an old one.
    outputs().midi_endpoints_wanted = false;
    const auto endpoints = [&]() -> const std::vector<MidiOutputEndpoint>& {
        outputs().midi_endpoints_wanted = true;
        if (!outputs().midi_endpoints) {
            outputs().midi_endpoints.emplace();
            if (environment().midi_outputs) {
                *outputs().midi_endpoints = environment().midi_outputs->list_midi_output_endpoints();
            }
        }
        return *outputs().midi_endpoints;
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
    if (!outputs().midi_endpoints_wanted) outputs().midi_endpoints.reset();
    return rows;
}

}  // namespace tiberlin::core
