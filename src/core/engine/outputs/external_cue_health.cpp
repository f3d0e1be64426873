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

#include <algorithm>
#include <iterator>

#include "core/engine/components.hpp"
#include "core/engine/outputs/midi_output_watch.hpp"
#include "cue/record_changes.hpp"
#include "outputs/midi/midi_sender.hpp"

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

// The MIDI outputs a MIDI cue's row checks against. Until the first listing
// is in, no output counts as listed; the rows are built again when it lands.
const std::vector<MidiOutputEndpoint>& listed_midi_outputs(Engine& engine) {
    static const std::vector<MidiOutputEndpoint> kNotListedYet;
    if (!engine.outputs().midi_endpoints) {
        if (!engine.environment().midi_outputs) {
            engine.outputs().midi_endpoints.emplace();
        } else {
            if (engine.outputs().midi_output_watch) (void)engine.outputs().midi_output_watch->take();  // an unwanted old list
            ask_for_midi_listing(engine);
            return kNotListedYet;
        }
    }
    return *engine.outputs().midi_endpoints;
}

}  // namespace

// One cue's health row and the MIDI port it sends to.
struct ExternalCueHealthSlot {
    ExternalCueHealthEntry row;
    std::optional<std::string> midi_port;
};

namespace {

using Slot = std::shared_ptr<const ExternalCueHealthSlot>;

// The cue's row (none for a cue other than a control cue).
Slot health_slot(Engine& engine, const cue::Cue& cue) {
    const ControlValidation& validation = *engine.environment().control_validation;
    const ShowDocument& show = engine.show();
    auto slot = std::make_shared<ExternalCueHealthSlot>();
    std::optional<ExternalCueHealthEntry> row;
    switch (cue.cue_type) {
        case cue::CueType::osc: {
            std::string host = cue.osc_host;
            std::uint16_t port = cue.osc_port;
            if (cue.osc_target_profile_id) {
                host.clear();
                port = 0;
                if (const auto* profile = cue::find_profile(show.osc_target_profiles(), *cue.osc_target_profile_id)) {
                    host = profile->host;
                    port = profile->port;
                }
            }
            if (port == 0 && host.empty()) {
                row = row_of(cue, "osc", fail("Selected OSC target profile not found"), "");
            } else {
                row = row_of(cue, "osc", validation.validate_osc_message(host, port, cue.osc_address, cue.osc_arguments),
                             "OSC target configured");
            }
            break;
        }
        case cue::CueType::midi: {
            std::optional<std::string> output_id;
            if (cue.midi_output_profile_id) {
                const auto* profile = cue::find_profile(show.midi_output_profiles(), *cue.midi_output_profile_id);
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
            for (const auto& endpoint : listed_midi_outputs(engine)) listed = listed || endpoint.id == *output_id;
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
            auto resolved = Engine::resolve_http_request(show.http_endpoint_profiles(), cue);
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
            return nullptr;
    }
    if (const ExternalSendResult* sent = engine.playback().send_result(cue.id)) {
        row->last_result = fmt::format("{}: {}", sent->success ? "success" : "failure", sent->message);
    }
    slot->row = std::move(*row);
    return slot;
}

// Keeps the count of MIDI cues per port as slots come and go.
void count_port(EngineOutputs& outputs, const Slot& slot, bool added) {
    if (!slot || !slot->midi_port) return;
    auto& uses = outputs.external_midi_port_uses;
    if (added) {
        ++uses[*slot->midi_port];
        return;
    }
    auto it = uses.find(*slot->midi_port);
    if (it != uses.end() && --it->second == 0) uses.erase(it);
}

// Puts `slot` at `position`; whether a row came or went.
bool replace_slot(EngineOutputs& outputs, std::size_t position, Slot slot) {
    Slot& held = outputs.external_cue_health_slots[position];
    const bool changed = held || slot;
    count_port(outputs, held, false);
    count_port(outputs, slot, true);
    held = std::move(slot);
    return changed;
}

// The ports the show's MIDI cues and MIDI output profiles send to, opened
// ahead by the sender so that a GO finds its port's connection open.
void keep_midi_ports_open(Engine& engine) {
    const auto& sender = engine.outputs().midi_sender;
    if (!sender) return;
    std::vector<std::string> ports;
    for (const auto& [port, uses] : engine.outputs().external_midi_port_uses) ports.push_back(port);
    for (const auto& profile : engine.show().midi_output_profiles())
        if (!profile.output_id.empty()) ports.push_back(profile.output_id);
    sender->keep_open(std::move(ports));
}

}  // namespace

void Engine::sync_external_cue_health() {
    take_midi_listing(*this);
    EngineOutputs& out = outputs();
    const cue::CueRecords& now = show().cue_list().cues();
    if (!out.external_cue_health_stale && out.external_cue_health_cues == show().cue_list().version() &&
        out.external_cue_health_touched.empty()) {
        return;
    }
    bool rows_changed = false;
    if (out.external_cue_health_stale) {
        out.external_cue_health_slots.clear();
        out.external_midi_port_uses.clear();
        out.external_cue_health_slots.resize(now.size());
        for (std::size_t p = 0; p < now.size(); ++p) replace_slot(out, p, health_slot(*this, now[p]));
        rows_changed = true;
    } else {
        std::vector<Slot>& slots = out.external_cue_health_slots;
        cue::for_each_changed_run(out.external_cue_health_records, now,
                                  [&](std::size_t b0, std::size_t b1, std::size_t n0, std::size_t n1) {
                                      // Earlier runs have brought the slots before this one to `now`'s
                                      // positions: this run's old slots start at n0.
                                      const std::size_t removed = b1 - b0;
                                      const std::size_t added = n1 - n0;
                                      const std::size_t common = std::min(removed, added);
                                      for (std::size_t k = 0; k < common; ++k)
                                          rows_changed |= replace_slot(out, n0 + k, health_slot(*this, now[n0 + k]));
                                      if (removed > common) {
                                          const auto first = slots.begin() + static_cast<std::ptrdiff_t>(n0 + common);
                                          const auto last = first + static_cast<std::ptrdiff_t>(removed - common);
                                          for (auto it = first; it != last; ++it) {
                                              rows_changed |= *it != nullptr;
                                              count_port(out, *it, false);
                                          }
                                          slots.erase(first, last);
                                      }
                                      if (added > common) {
                                          std::vector<Slot> fresh;
                                          fresh.reserve(added - common);
                                          for (std::size_t p = n0 + common; p < n1; ++p) {
                                              fresh.push_back(health_slot(*this, now[p]));
                                              rows_changed |= fresh.back() != nullptr;
                                              count_port(out, fresh.back(), true);
                                          }
                                          slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(n0 + common),
                                                       std::make_move_iterator(fresh.begin()),
                                                       std::make_move_iterator(fresh.end()));
                                      }
                                  });
        for (const cue::CueId& id : out.external_cue_health_touched) {
            const std::size_t p = show().cue_list().position_of(id);
            if (p < now.size() && slots[p]) rows_changed |= replace_slot(out, p, health_slot(*this, now[p]));
        }
    }
    out.external_cue_health_touched.clear();
    // A list no MIDI cue wants any more is dropped: the next cue that wants
    // one gets a fresh listing, not an old one.
    out.midi_endpoints_wanted = !out.external_midi_port_uses.empty();
    if (!out.midi_endpoints_wanted) out.midi_endpoints.reset();
    if (rows_changed) publication().projection().external_cue_health = external_cue_health();
    out.external_cue_health_cues = show().cue_list().version();
    out.external_cue_health_records = now;
    out.external_cue_health_stale = false;
    keep_midi_ports_open(*this);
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
    for (const Slot& slot : outputs().external_cue_health_slots)
        if (slot) rows.push_back(slot->row);
    return rows;
}

}  // namespace tiberlin::core
