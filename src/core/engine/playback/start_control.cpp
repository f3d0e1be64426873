// Control cues: an OSC message or a MIDI message is sent during GO and the
// cue completes at once; an HTTP request goes to the request service and the
// cue completes in a later tick, when the request's one result has arrived.

#include <fmt/format.h>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/cue_start.hpp"
#include "core/engine/playback/pending_starts.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/test_output.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/target_profiles.hpp"
#include "outputs/http/http_response.hpp"
#include "outputs/http/request_thread.hpp"
#include "outputs/http/resolve_request.hpp"
#include "outputs/midi/midi_sender.hpp"
#include "outputs/osc/cue_send.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

// Keeps the outcome with the playback and tells the control outputs which cue it was for; the text
// goes to the playback only.
void Engine::record_external_send_result(const cue::CueId& cue_id, bool success, std::string message) {
    playback().record_send_result(cue_id, success, std::move(message));
    outputs().control().note_send_result(cue_id);
}

namespace {

// Shared end of the OSC and MIDI starts, called once the send has been tried, so the started event
// follows the send. The kind serves only as log text.
void finish_control_send(CueStart& start, const cue::Cue& cue, const Result<void>& sent, std::string_view kind) {
    start.mark_started(cue.id);
    if (sent) {
        start.complete_at_once(cue, kind);
        return;
    }
    // A failed send neither moves the arming nor continues the show.
    start.record_external_send_result(cue.id, false, sent.error());
    // The send result and the playback error are separate records, so a failed send has to write
    // both.
    start.mark_failed(cue.id, sent.error());
    start.sync_and_publish();
    engine_log()->info("GO {} error total={}us", kind, start.micros_since_go());
}

}  // namespace

void start_osc_cue(CueStart& start, const cue::Cue& cue) {
    start.clear_outcomes();
    // An unknown profile sends nowhere, which the send's checks refuse.
    const auto [host, port] = osc_destination(cue, start.show().osc_target_profiles());
    // Starts out as success; only a failed send replaces it, and what a successful send returns is
    // not used.
    Result<void> sent;
    if (auto bytes = outputs::osc::send_osc_message(host, port, cue.osc_address, cue.osc_arguments); !bytes)
        sent = fail(std::move(bytes.error()));
    finish_control_send(start, cue, sent, "osc");
}

// Settles on one output port, then sends. Either step can leave an error in the result, and
// finish_control_send turns that into the cue's outcome.
void start_midi_cue(CueStart& start, const cue::Cue& cue) {
    start.clear_outcomes();
    std::optional<std::string> port;
    Result<void> sent;
    // A selected profile takes precedence over a directly chosen output. If it is missing or has
    // an empty output id, the cue fails and does not fall back to midi_output_id.
    if (cue.midi_output_profile_id) {
        for (const auto& profile : start.show().midi_output_profiles()) {
            if (profile.id == *cue.midi_output_profile_id && !profile.output_id.empty()) {
                port = profile.output_id;
                break;
            }
        }
        if (!port) sent = fail("Selected MIDI output profile not found");
    } else if (cue.midi_output_id) {
        port = *cue.midi_output_id;
    } else {
        sent = fail("No MIDI output device selected");
    }
    // Without a port the result already holds the reason, which must reach the end unchanged.
    if (port) {
        const auto& midi = start.outputs().control().midi();
        if (!midi) {
            sent = fail("MIDI sender not configured");
        } else {
            // The port was opened ahead, off the lock; one that is not open
            // yet fails this GO and is opened for the next.
            sent = midi->send_if_open(outputs::midi::MidiOutputMessage{
                *port, cue.midi_message_type, cue.midi_channel, cue.midi_note, cue.midi_velocity,
                cue.midi_controller, cue.midi_value, cue.midi_program});
        }
    }
    finish_control_send(start, cue, sent, "midi");
}

// Only hands the request over: on success the cue is started but not completed, and
// collect_http_results finishes it later. Errors found before sending fail the cue during GO.
void start_http_cue(CueStart& start, const cue::Cue& cue) {
    start.clear_outcomes();
    // Ends the cue before anything was sent; the stage only tells the log which check refused it.
    const auto failed = [&](const std::string& text, std::string_view stage) {
        start.mark_started(cue.id);
        start.record_external_send_result(cue.id, false, text);
        start.mark_failed(cue.id, text);
        start.sync_and_publish();
        engine_log()->info("GO http error ({}) total={}us", stage, start.micros_since_go());
    };

    // Resolving comes before validation, so that the checks see the URL and headers that will
    // really be sent.
    auto resolved = outputs::http::resolve_http_request(start.show().http_endpoint_profiles(), cue);
    if (!resolved) return failed(resolved.error(), "profile resolution");
    auto& [url, headers] = *resolved;
    if (auto valid = start.environment().control_validation->validate_http_config(url, cue.http_method, headers,
                                                                                  cue.http_body, cue.http_timeout_ms);
        !valid) {
        return failed(valid.error(), "validation");
    }

    // The request gets its own copy of the body and takes over the URL and headers, since it
    // outlives this call. Moving them is possible only now that validation has read them.
    outputs::http::HttpRequest request{std::move(url), cue.http_method, std::move(headers), cue.http_body,
                                       cue.http_timeout_ms};
    // The tracked entry ties the later result to its cue, and also keeps a Call that targets this
    // cue waiting, because call_target_busy looks through these requests.
    start.playback().track_http_request(
        PendingHttpRequest{send_http_in_background(start.environment(), std::move(request)), cue.id});
    start.mark_started(cue.id);
    engine_log()->info("GO http queued async total={}us", start.micros_since_go());
}

// Finishes the cues whose requests have been answered; the others stay tracked for a later tick.
// An answer completes its cue even when it reports no success, while a request that ended without
// one fails it.
void Engine::collect_http_results() {
    if (playback().http_requests().empty()) return;
    for (auto& [cue_id, result] : playback().take_answered_http_requests()) {
        if (result) {
            const outputs::http::HttpResponseSummary& response = *result;
            // Any answer completes the cue; its status is kept for the health rows.
            record_external_send_result(cue_id, response.success, response.message);
            mark_completed(cue_id);
            // The cue may have left the show while its request was out; it is then still marked
            // completed, but there is no arming or continue mode to act on.
            if (const cue::Cue* found = get_cue(cue_id)) {
                move_arming(*found);
                apply_continue_mode(*found);
            }
            // This cue's request is off the list by now, so a Call that waited only for it can
            // complete here, before the publish that shows both.
            check_waiting_calls();
            sync_and_publish();
            engine_log()->info("HTTP async completed cue_id={} success={}", cue::debug_form(cue_id),
                               response.success);
        } else {
            // Without an answer the arming stays where it is and the continue mode is not applied,
            // as with a failed OSC or MIDI send.
            record_external_send_result(cue_id, false, result.error());
            mark_failed(cue_id, result.error());
            sync_and_publish();
            engine_log()->info("HTTP async error cue_id={}", cue::debug_form(cue_id));
        }
    }
}

}  // namespace tiberlin::core
