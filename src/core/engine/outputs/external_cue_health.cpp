// The health rows of OSC, MIDI and HTTP cues: whether each cue's destination
// resolves and its settings would pass the sender's checks, with the outcome
// of its last send. They are built again only when something they are built
// from changed. The MIDI outputs they check against are listed by the MIDI
// output watch's thread, when a MIDI cue first needs them and then at the
// tick's pace; each refresh applies the list the watch last published.

#include <fmt/format.h>

#include "core/engine/components.hpp"
#include "core/engine/outputs/midi_output_watch.hpp"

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

// The watch's finished list, applied while a MIDI cue wants one: a list
// other than the one held makes the rows stale. A list nobody wants any more
// is dropped.
void take_midi_listing(Engine& engine) {
    const std::shared_ptr<MidiOutputWatch>& watch = engine.outputs().midi_output_watch;
    if (!watch) return;
    std::optional<std::vector<MidiOutputEndpoint>> listed = watch->take();
    if (!listed || !engine.outputs().midi_endpoints_wanted) return;
    if (engine.outputs().midi_endpoints == listed) return;
    engine.outputs().midi_endpoints = std::move(listed);
    engine.outputs().external_cue_health_stale = true;
}

// Asks the watch (made on first use) for a listing; none while one is under
// way or not yet applied.
void ask_for_midi_listing(Engine& engine) {
    std::shared_ptr<MidiOutputWatch>& watch = engine.outputs().midi_output_watch;
    if (!watch) watch = std::make_shared<MidiOutputWatch>(engine.environment().midi_outputs);
    (void)watch->request();
}

}  // namespace

void Engine::sync_external_cue_health() {
    take_midi_listing(*this);
    if (!outputs().external_cue_health_stale && outputs().external_cue_health_cues == show().cue_list().version()) return;
    if (outputs().external_cue_health_stale ||
        !rows_unaffected(show().cue_list().cues(), outputs().external_cue_health_records)) {
        publication().state.external_cue_health = external_cue_health();
    }
    outputs().external_cue_health_cues = show().cue_list().version();
    outputs().external_cue_health_records = show().cue_list().cues();
    outputs().external_cue_health_stale = false;
}

// The tick's look, once a second: what the last listing found, and a fresh
// listing for the next look. Nothing is listed here.
void Engine::relist_midi_outputs() {
    if (!outputs().midi_endpoints_wanted || !environment().midi_outputs) return;
    take_midi_listing(*this);
    ask_for_midi_listing(*this);
}

std::vector<ExternalCueHealthEntry> Engine::external_cue_health() {
    std::vector<ExternalCueHealthEntry> rows;
    const ControlValidation& validation = *environment().control_validation;
    // A list no MIDI cue wants any more is dropped: the next cue that wants
    // one gets a fresh listing, not an old one. Until that listing is in,
    // no output counts as listed; the rows are built again when it lands.
    outputs().midi_endpoints_wanted = false;
    static const std::vector<MidiOutputEndpoint> kNotListedYet;
    const auto endpoints = [&]() -> const std::vector<MidiOutputEndpoint>& {
        outputs().midi_endpoints_wanted = true;
        if (!outputs().midi_endpoints) {
            if (!environment().midi_outputs) {
                outputs().midi_endpoints.emplace();
            } else {
                if (outputs().midi_output_watch) (void)outputs().midi_output_watch->take();  // an unwanted old list
                ask_for_midi_listing(*this);
                return kNotListedYet;
            }
        }
        return *outputs().midi_endpoints;
    };

    for (const cue::Cue& cue : show().cue_list().cues()) {
        std::optional<ExternalCueHealthEntry> row;
        switch (cue.cue_type) {
            case cue::CueType::osc: {
                std::string host = cue.osc_host;
                std::uint16_t port = cue.osc_port;
                if (cue.osc_target_profile_id) {
                    host.clear();
                    port = 0;
                    if (const auto* profile =
                            cue::find_profile(show().osc_target_profiles(), *cue.osc_target_profile_id)) {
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
                    const auto* profile = cue::find_profile(show().midi_output_profiles(), *cue.midi_output_profile_id);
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
                auto resolved = resolve_http_request(show().http_endpoint_profiles(), cue);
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
