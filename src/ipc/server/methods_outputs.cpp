// The output family: the main program output's blackout, safe area and
// quick test pattern, and the commissioning patterns of any output, none
// refused by the show lock; the video Next and its Take; the undoable edits
// of the output registry and mappings, which the engine refuses while the
// show is locked (each of these answers null once it succeeded); and the
// control outputs: their configuration and status, and the one-off test
// sends of an OSC message, a MIDI message or an HTTP request.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <limits>
#include <string>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/triggers/test_output.hpp"
#include "cue/id.hpp"
#include "cue/types/control_protocol.hpp"
#include "ipc/server/cue_member_readers.hpp"
#include "ipc/server/methods.hpp"
#include "json/json.hpp"
#include "json/value.hpp"
#include "output/output_registry.hpp"
#include "output/program_output_state.hpp"
#include "outputs/control_outputs.hpp"
#include "outputs/http/http_client.hpp"
#include "outputs/http/request_thread.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/midi/midi_message.hpp"
#include "outputs/midi/midi_ports.hpp"
#include "outputs/midi/midi_sender.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "outputs/websocket/websocket_sender.hpp"
#include "platform/midi/midi_system.hpp"
#include "triggers/trigger_test_output.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"
#include "util/unicode.hpp"
#include "video_transition/video_transition_type.hpp"

namespace tiberlin::ipc::server {

namespace {

// The main output's own flags are set here; the synchronisation publishes them.
template <bool BlackedOut>
Outcome set_blackout(MethodCall& call) {
    call.engine().outputs().visual().main_output().blacked_out = BlackedOut;
    call.engine().sync_state();
    return Outcome::null();
}

// Anything but a boolean turns the safe area on.
Outcome set_safe_area_enabled(MethodCall& call) {
    call.engine().outputs().visual().main_output().safe_area_enabled = call.params().boolean("enabled").value_or(true);
    call.engine().sync_state();
    return Outcome::null();
}

// A commissioning start or pattern change.
template <void (core::Engine::*Commission)(const std::string&, output::CommissioningPattern)>
Outcome commissioning(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    if (!output_id) return Outcome::invalid_params("Missing output_id");
    auto pattern = call.params().record<output::CommissioningPattern>("pattern");
    if (!pattern) return Outcome::invalid_params("Missing pattern");
    if (!*pattern) return Outcome::invalid_params("Invalid commissioning pattern: " + pattern->error());
    (call.engine().*Commission)(*output_id, **pattern);
    return Outcome::null();
}

Outcome prepare_next(MethodCall& call) {
    auto cue_id = call.params().cue_id("cue_id");
    if (!cue_id) return Outcome::invalid_params("Missing cue_id parameter");
    // Anything but "cut" or "dissolve", and anything but a non-negative
    // integer duration, means the cue's own default.
    const auto type = call.params().spelling<video_transition::VideoTransitionType>("transition_type");
    return Outcome::from(call.engine().prepare_video_next(std::move(*cue_id), type,
                                                          call.params().unsigned_integer("transition_duration_ms")));
}

Outcome update_registry(MethodCall& call) {
    auto outputs = call.params().record<std::vector<output::Output>>("outputs");
    if (!outputs) return Outcome::invalid_params("Missing outputs");
    if (!*outputs) return Outcome::invalid_params("Invalid outputs: " + outputs->error());
    return Outcome::from(call.engine().update_output_registry(std::move(**outputs)));
}

constexpr char kMapping[] = "mapping";
constexpr char kSurface[] = "surface";
constexpr char kSurfaceIds[] = "surface_ids";

// An edit of one output's mapping that takes one record, the member `Name`.
template <class Record, const char* Name, auto Edit>
Outcome mapping_record_edit(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto record = call.params().record<Record>(Name);
    if (!output_id || !record) return Outcome::invalid_params(fmt::format("Missing output_id or {}", Name));
    if (!*record) return Outcome::invalid_params(fmt::format("Invalid {}: {}", Name, record->error()));
    return Outcome::from((call.engine().*Edit)(*output_id, std::move(**record)));
}

Outcome mapping_set_enabled(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto enabled = call.params().boolean("enabled");
    if (!output_id || !enabled) return Outcome::invalid_params("Missing output_id or enabled");
    return Outcome::from(call.engine().output_mapping_set_enabled(*output_id, *enabled));
}

// An edit of one surface that takes nothing else.
template <Result<void> (core::Engine::*Edit)(const std::string&, const std::string&)>
Outcome mapping_surface_edit(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto surface_id = call.params().text("surface_id");
    if (!output_id || !surface_id) return Outcome::invalid_params("Missing output_id or surface_id");
    return Outcome::from((call.engine().*Edit)(*output_id, *surface_id));
}

// Up to five edits in a fixed order, each journaled on its own; the first
// failure ends the request and the edits before it stay.
Outcome mapping_update_surface(MethodCall& call) {
    auto output_id = call.params().text("output_id");
    auto surface_id = call.params().text("surface_id");
    const json::Value* updates = call.params().get("updates");
    if (!output_id || !surface_id || !updates)
        return Outcome::invalid_params("Missing output_id, surface_id or updates");
    if (!updates->is_object()) return Outcome::null();
    const Params members(*updates);
    core::Engine& engine = call.engine();
    if (auto name = members.text("name")) {
        if (auto done = engine.output_mapping_rename_surface(*output_id, *surface_id, std::move(*name)); !done)
            return Outcome::from(std::move(done));
    }
    if (auto quad = members.record<output::MappingQuad>("destination_quad")) {
        if (!*quad) return Outcome::invalid_params("Invalid destination_quad: " + quad->error());
        if (auto done = engine.output_mapping_update_surface_geometry(*output_id, *surface_id, **quad); !done)
            return Outcome::from(std::move(done));
    }
    if (auto region = members.record<output::MappingSourceRegion>("source_region")) {
        if (!*region) return Outcome::invalid_params("Invalid source_region: " + region->error());
        if (auto done = engine.output_mapping_update_surface_source_region(*output_id, *surface_id, **region); !done)
            return Outcome::from(std::move(done));
    }
    if (auto opacity = members.real("opacity")) {
        if (auto done = engine.output_mapping_update_surface_opacity(*output_id, *surface_id, *opacity); !done)
            return Outcome::from(std::move(done));
    }
    if (auto enabled = members.boolean("enabled")) {
        if (auto done = engine.output_mapping_set_surface_enabled(*output_id, *surface_id, *enabled); !done)
            return Outcome::from(std::move(done));
    }
    return Outcome::null();
}

// ---- Control outputs --------------------------------------------------------

// A control output's configuration; a port beyond 16 bits is refused
// rather than cut down to its low bits.
template <auto Configure>
Outcome configure(MethodCall& call) {
    const Params& params = call.params();
    core::OutputConfigureRequest request;
    request.enabled = params.boolean("enabled");
    request.host = params.text("host");
    if (auto port = params.unsigned_integer("port")) {
        if (*port > std::numeric_limits<std::uint16_t>::max()) return Outcome::invalid_params("port out of range");
        request.port = static_cast<std::uint16_t>(*port);
    }
    request.send_transport = params.boolean("send_transport");
    request.send_semantics = params.boolean("send_semantics");
    request.send_intensity = params.boolean("send_intensity");
    request.send_layer_controls = params.boolean("send_layer_controls");
    request.send_markers = params.boolean("send_markers");
    return Outcome::from((call.engine().*Configure)(request), as_json);
}

// A sender's live status, or null when the engine has none of that kind.
template <auto Sender>
Outcome sender_status(MethodCall& call) {
    const auto& sender = (call.engine().outputs().control().*Sender)();
    if (!sender) return Outcome::null();
    return Outcome::value(json::to_value(sender->status()));
}

Outcome websocket_connected_clients(MethodCall& call) {
    const auto& sender = call.engine().outputs().control().websocket();
    const std::uint64_t count = sender ? sender->status().connected_clients : 0;
    return Outcome::value(json::Value::object({{"count", json::Value(count)}}));
}

// A test send that names a cue leaves its outcome in that cue's health row.
void record_for_cue(core::Engine& engine, const std::optional<std::string>& cue_id, bool success, std::string message) {
    if (!cue_id) return;
    engine.record_external_send_result(cue::CueId(*cue_id), success, std::move(message));
    engine.sync_state();
}

// A test send refused or failed: the cue it names keeps the text, which is
// the reply's error of the kind `answer` makes.
Outcome failed_for_cue(core::Engine& engine, const std::optional<std::string>& cue_id, std::string text,
                       Outcome (*answer)(std::string)) {
    record_for_cue(engine, cue_id, false, text);
    return answer(std::move(text));
}

// A host that is not an address literal goes through the system resolver,
// which may wait on the network.
bool needs_resolver(std::string_view host) {
    const std::string trimmed(util::trim_white_space(host));
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, trimmed.c_str(), &v4) != 1 && ::inet_pton(AF_INET6, trimmed.c_str(), &v6) != 1;
}

// What an OSC test send answers once its datagram went out (or failed).
Outcome osc_test_reply(core::Engine& engine, const std::optional<std::string>& cue_id, Result<std::size_t> sent,
                       const std::string& host, std::uint16_t port, const std::string& address,
                       std::size_t argument_count) {
    if (!sent)
        return failed_for_cue(engine, cue_id, fmt::format("OSC test send failed: {}", sent.error()),
                              Outcome::engine_error);
    const std::string destination = fmt::format("{}:{}", host, port);
    record_for_cue(engine, cue_id, true,
                   fmt::format("OSC test: {} bytes sent to {} (UDP delivery not confirmed)", *sent, destination));
    return Outcome::value(json::Value::object({
        {"success", json::Value(true)},
        {"bytes_sent", json::Value(static_cast<std::uint64_t>(*sent))},
        {"destination", json::Value(destination)},
        {"address", json::Value(address)},
        {"argument_summary", json::Value(fmt::format("{} argument{}", argument_count, argument_count == 1 ? "" : "s"))},
        {"sent_at", json::Value(util::now_time_text(*engine.environment().clock))},
        {"delivery_confirmed", json::Value(false)},
    }));
}

Outcome osc_test_send(MethodCall& call) {
    const Params& params = call.params();
    std::string host = params.text("host").value_or("127.0.0.1");
    // A port beyond 16 bits counts as none and fails the port check.
    const auto wide_port = params.unsigned_integer("port").value_or(0);
    const auto port = wide_port > std::numeric_limits<std::uint16_t>::max() ? std::uint16_t{0}
                                                                            : static_cast<std::uint16_t>(wide_port);
    std::string address = params.text("address").value_or("/lumatrel/test");
    std::vector<cue::OscArgument> arguments;
    if (const json::Value* list = params.get("arguments")) arguments = read_osc_arguments(*list);
    auto cue_id = params.text("cue_id");

    if (auto valid = outputs::osc::validate_osc_message(host, port, address); !valid)
        return failed_for_cue(call.engine(), cue_id, std::move(valid.error()), Outcome::invalid_params);
    if (!needs_resolver(host)) {
        auto sent = outputs::osc::send_osc_message(host, port, address, arguments);
        return osc_test_reply(call.engine(), cue_id, std::move(sent), host, port, address, arguments.size());
    }
    // A host name is resolved without the engine lock.
    return Outcome::later([host = std::move(host), port, address = std::move(address), arguments = std::move(arguments),
                           cue_id = std::move(cue_id)](const EngineHandle& handle, const std::stop_token&) {
        auto sent = outputs::osc::send_osc_message(host, port, address, arguments);
        EngineGuard engine = lock_engine(handle);
        return osc_test_reply(*engine, cue_id, std::move(sent), host, port, address, arguments.size());
    });
}

// Listing can take a MIDI server's round trips (a probe client of its
// own), so it is done without the engine lock.
Outcome midi_list_outputs(MethodCall& call) {
    std::shared_ptr<platform::midi::MidiSystem> system = call.engine().environment().midi_system;
    return Outcome::later([system = std::move(system)](const EngineHandle&, const std::stop_token&) {
        std::vector<outputs::midi::MidiOutputDevice> devices;
        if (system) devices = outputs::midi::list_midi_outputs(*system);
        return Outcome::value(json::Value::object({{"devices", json::to_value(devices)}}));
    });
}

Outcome midi_test_send(MethodCall& call) {
    const Params& params = call.params();
    const auto type = params.spelling<cue::MidiMessageType>("message_type").value_or(cue::MidiMessageType::note_on);
    const auto cue_id = params.text("cue_id");
    // A value beyond a byte is that member's validation failure, never its
    // low bits.
    std::optional<std::string> too_large;
    const auto byte = [&](std::string_view name, std::uint8_t fallback, std::string_view refusal) {
        const auto value = params.unsigned_integer(name);
        if (!value) return fallback;
        if (*value > std::numeric_limits<std::uint8_t>::max()) {
            if (!too_large) too_large = std::string(refusal);
            return fallback;
        }
        return static_cast<std::uint8_t>(*value);
    };
    const std::uint8_t channel = byte("channel", 1, "MIDI channel must be 1–16");
    const std::uint8_t note = byte("note", 60, "MIDI note must be 0–127");
    const std::uint8_t velocity = byte("velocity", 100, "MIDI velocity must be 0–127");
    const std::uint8_t controller = byte("controller", 1, "MIDI controller must be 0–127");
    const std::uint8_t value = byte(
        "value", 127,
        type == cue::MidiMessageType::pitch_bend ? "MIDI pitch-bend MSB must be 0–127" : "MIDI value must be 0–127");
    const std::uint8_t program = byte("program", 1, "MIDI program must be 0–127");

    Result<void> valid =
        too_large ? Result<void>(fail(*too_large))
                  : outputs::midi::validate_midi_config(type, channel, note, velocity, controller, value, program);
    if (!valid) return failed_for_cue(call.engine(), cue_id, std::move(valid.error()), Outcome::invalid_params);
    // Sent on the engine's kept connection to the port, opened here when
    // there is none yet: a connection opened for one message and closed at
    // once can lose it before the MIDI server's next cycle carries it. Opening
    // lists every port, so the send waits without the engine lock.
    std::shared_ptr<outputs::midi::MidiSender> sender = call.engine().outputs().control().midi();
    return Outcome::later([sender = std::move(sender), port = params.text("output_id").value_or(""), type, channel,
                           note, velocity, controller, value, program,
                           cue_id](const EngineHandle& handle, const std::stop_token&) {
        Result<void> sent = sender
                                ? sender->send_message(port, type, channel, note, velocity, controller, value, program)
                                : Result<void>(fail("MIDI is not available"));
        EngineGuard engine = lock_engine(handle);
        if (!sent)
            return failed_for_cue(*engine, cue_id, fmt::format("MIDI test send failed: {}", sent.error()),
                                  Outcome::engine_error);
        record_for_cue(*engine, cue_id, true, "MIDI test sent");
        return Outcome::value(json::Value::object({{"success", json::Value(true)}}));
    });
}

// The request waits on the network without the engine lock.
Outcome http_test_request(MethodCall& call) {
    const Params& params = call.params();
    std::string url = params.text("url").value_or("");
    const auto method = params.spelling<cue::HttpMethod>("method").value_or(cue::HttpMethod::get);
    std::vector<cue::HttpHeader> headers;
    if (const json::Value* list = params.get("headers")) headers = read_http_headers(*list);
    std::string body = params.text("body").value_or("");
    const std::uint64_t timeout_ms = params.unsigned_integer("timeout_ms").value_or(3000);
    auto cue_id = params.text("cue_id");

    if (auto valid = outputs::http::validate_http_config(url, method, headers, timeout_ms); !valid)
        return failed_for_cue(call.engine(), cue_id, std::move(valid.error()), Outcome::invalid_params);
    auto response = core::send_http_in_background(
        call.engine().environment(),
        outputs::http::HttpRequest{std::move(url), method, std::move(headers), std::move(body), timeout_ms});
    return Outcome::later([response = std::move(response), cue_id = std::move(cue_id)](
                              const EngineHandle& handle, const std::stop_token& stop) mutable {
        auto result = core::await_http_result(response, stop);
        EngineGuard engine = lock_engine(handle);
        // The failure text already says "HTTP request failed: …".
        if (!result) return failed_for_cue(*engine, cue_id, std::move(result.error()), Outcome::engine_error);
        record_for_cue(*engine, cue_id, result->success, result->message);
        return Outcome::value(json::to_value(*result));
    });
}

// Sends one marker mapping's target; an HTTP target's response is waited
// for without the engine lock.
Outcome trigger_test_output(MethodCall& call) {
    const Params& params = call.params();
    auto cue_id = params.cue_id("cue_id");
    auto marker_id = params.text("marker_id");
    auto mapping_id = params.text("mapping_id");
    if (!cue_id || !marker_id || !mapping_id)
        return Outcome::invalid_params("Missing cue_id, marker_id, or mapping_id");
    auto started = core::start_trigger_output_test(call.engine(), std::move(*cue_id), *marker_id, *mapping_id);
    if (!started) return Outcome::engine_error(std::move(started.error()));
    if (auto* result = std::get_if<triggers::TriggerTestOutputResult>(&*started)) {
        return Outcome::value(json::to_value(*result));
    }
    return Outcome::later([wait = std::get<core::TriggerOutputTestWait>(std::move(*started))](
                              const EngineHandle&, const std::stop_token& stop) mutable {
        auto response = core::await_http_result(wait.response, stop);
        return Outcome::value(json::to_value(core::finish_trigger_output_test(std::move(response), wait.family)));
    });
}

constexpr Method kProgramOutputMethods[] = {
    {"output.blackout", Gate::open, kUncorrelated, set_blackout<true>},
    {"output.clear_blackout", Gate::open, kUncorrelated, set_blackout<false>},
    {"output.set_safe_area_enabled", Gate::open, kUncorrelated, set_safe_area_enabled},
    {"output.test_pattern", Gate::open, kUncorrelated, engine_does<&core::Engine::output_test_pattern>},
    {"output.stop_test_pattern", Gate::open, kUncorrelated, engine_does<&core::Engine::output_stop_test_pattern>},
    {"output.commissioning.start", Gate::open, kUncorrelated, commissioning<&core::Engine::output_commissioning_start>},
    {"output.commissioning.set_pattern", Gate::open, kUncorrelated,
     commissioning<&core::Engine::output_commissioning_set_pattern>},
    {"output.commissioning.stop", Gate::open, kUncorrelated,
     engine_does_to<&core::Engine::output_commissioning_stop, &Params::text, kOutputId>},
    {"video.prepare_next", Gate::open, kUncorrelated, prepare_next},
    {"video.take", Gate::open, kUncorrelated, engine_does<&core::Engine::take_video_next>},
    {"video.clear_next", Gate::open, kUncorrelated, engine_does<&core::Engine::clear_video_next>},
    {"output.update_registry", Gate::open, kUncorrelated, update_registry},
    {"output_mapping.replace", Gate::open, kUncorrelated,
     mapping_record_edit<output::OutputMapping, kMapping, &core::Engine::output_mapping_replace>},
    {"output_mapping.set_enabled", Gate::open, kUncorrelated, mapping_set_enabled},
    {"output_mapping.add_surface", Gate::open, kUncorrelated,
     mapping_record_edit<output::MappingSurface, kSurface, &core::Engine::output_mapping_add_surface>},
    {"output_mapping.delete_surface", Gate::open, kUncorrelated,
     mapping_surface_edit<&core::Engine::output_mapping_delete_surface>},
    {"output_mapping.reset_surface", Gate::open, kUncorrelated,
     mapping_surface_edit<&core::Engine::output_mapping_reset_surface>},
    {"output_mapping.reorder_surfaces", Gate::open, kUncorrelated,
     mapping_record_edit<std::vector<std::string>, kSurfaceIds, &core::Engine::output_mapping_reorder_surfaces>},
    {"output_mapping.update_surface", Gate::open, kUncorrelated, mapping_update_surface},
    {"osc.configure", Gate::open, kUncorrelated, configure<&core::Engine::configure_osc>},
    {"osc.get_status", Gate::open, kUncorrelated, sender_status<&core::ControlSenders::osc>},
    {"osc.test_send", Gate::open, kUncorrelated, osc_test_send},
    {"qlab.configure", Gate::open, kUncorrelated, configure<&core::Engine::configure_qlab>},
    {"qlab.get_status", Gate::open, kUncorrelated, sender_status<&core::ControlSenders::qlab>},
    {"resolume.configure", Gate::open, kUncorrelated, configure<&core::Engine::configure_resolume>},
    {"resolume.get_status", Gate::open, kUncorrelated, sender_status<&core::ControlSenders::resolume>},
    {"ma3.configure", Gate::open, kUncorrelated, configure<&core::Engine::configure_ma3>},
    {"ma3.get_status", Gate::open, kUncorrelated, sender_status<&core::ControlSenders::ma3>},
    {"websocket.configure", Gate::open, kUncorrelated, configure<&core::Engine::configure_websocket>},
    {"websocket.get_status", Gate::open, kUncorrelated, sender_status<&core::ControlSenders::websocket>},
    {"websocket.connected_clients", Gate::open, kUncorrelated, websocket_connected_clients},
    {"midi.list_outputs", Gate::open, kUncorrelated, midi_list_outputs},
    {"midi.test_send", Gate::open, kUncorrelated, midi_test_send},
    {"http.test_request", Gate::open, kUncorrelated, http_test_request},
    {"trigger.test_output", Gate::show_lock, kUncorrelated, trigger_test_output},
};

}  // namespace

MethodFamily output_methods() { return kProgramOutputMethods; }

}  // namespace tiberlin::ipc::server
