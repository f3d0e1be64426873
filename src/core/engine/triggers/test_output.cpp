// A one-off send of a marker mapping's target, to check an outside system
// before the show: nothing is journaled and no mapping changes; only a
// timecode target moves the clock.

#include "core/engine/triggers/test_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/markers.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/output_targets.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/target_profiles.hpp"
#include "cue/types/timeline_marker.hpp"
#include "outputs/http/http_client.hpp"
#include "outputs/http/request_service.hpp"
#include "outputs/midi/midi_message.hpp"
#include "outputs/midi/midi_send.hpp"
#include "outputs/osc/cue_send.hpp"
#include "outputs/osc/sender.hpp"
#include "platform/midi/midi_system.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "triggers/trigger_test_output.hpp"

namespace tiberlin::core {

namespace {

using triggers::TriggerTestOutputResult;

// Sends the target of one marker mapping once and reports how it went. start_trigger_output_test
// finds the mapping, copies its target and hands the copy to the branch for its type. Outside an
// HTTP target, that branch yields a finished result. A sent HTTP request instead yields a wait
// holding the receiving end of a channel, which the caller passes to await_http_result and then to
// finish_trigger_output_test. A locked show or a failed lookup is an error, while trouble with the
// target itself becomes a result whose status tells apart "invalid", "failed", "unsupported" and
// "incomplete".
constexpr std::uint64_t kTestHttpTimeoutMs = 5000;

// The family stays empty here because the per-target helpers do not know it.
// start_trigger_output_test fills it in for finished results, and finish_trigger_output_test for
// those that waited.
TriggerTestOutputResult test_result(bool success, std::string_view status, std::string message) {
    return TriggerTestOutputResult{success, std::string(status), std::move(message), {}};
}

// Failure comes in two layers. The outer Result is a refusal before any send and has only its
// text, while the inner `sent` is the socket's outcome, which can name the destination that was
// tried.
TriggerTestOutputResult test_console(const Result<ConsoleTriggerSend>& console) {
    if (!console) return test_result(false, "failed", console.error());
    if (!console->sent) {
        return test_result(false, "failed", fmt::format("{} send failed ({}): {}", console->label,
                                                        console->destination, console->sent.error()));
    }
    return test_result(true, "sent", fmt::format("{} test output sent to {}", console->label, console->destination));
}

TriggerTestOutputResult test_osc(Engine& engine, const triggers::OscTarget& target) {
    const auto& sender = engine.outputs().control().osc();
    if (!sender) return test_result(false, "failed", "OSC sender not configured");
    const cue::OscTargetProfile* profile = nullptr;
    // The pointer stays null for an empty id, for "default" and for an id that no profile has.
    // Null stands for the default output in everything that follows.
    if (!target.profile_id.empty() && target.profile_id != "default")
        profile = cue::find_profile(engine.show().osc_target_profiles(), target.profile_id);
    std::string host;
    std::uint16_t port = 0;
    if (profile) {
        host = profile->host;
        port = profile->port;
    } else {
        // The default output, as its settings hold it.
        const auto status = sender->status();
        // The enabled flag is looked at only on the way to the default output. A profile brings
        // its own host and port and does not pass this check.
        if (!status.enabled) return test_result(false, "failed", "OSC output disabled");
        const auto settings = sender->settings();
        host = settings.host;
        port = settings.port;
    }
    // Checking before the send keeps a bad host, port or address apart as "invalid". After this
    // point a problem is reported as "failed".
    if (auto valid = outputs::osc::validate_osc_message(host, port, target.address); !valid)
        return test_result(false, "invalid", fmt::format("OSC validation failed: {}", valid.error()));
    const std::string destination = fmt::format("{}:{}", host, port);
    // The destination text is only for the messages. The sender is told where to send by the
    // profile's id, and no id goes with the default output.
    const std::optional<std::string> profile_id = profile ? std::optional<std::string>(profile->id) : std::nullopt;
    if (auto sent = sender->send_to_profile(profile_id, target.address, target.arguments); !sent)
        return test_result(false, "failed", fmt::format("OSC send failed ({}): {}", destination, sent.error()));
    return test_result(true, "sent", fmt::format("OSC test output sent to {}", destination));
}

TriggerTestOutputResult test_midi(Engine& engine, const triggers::MidiTarget& target) {
    // Unlike the OSC test there is no default output to fall back on, so a profile that is not
    // found ends the test as "invalid".
    const cue::MidiOutputProfile* profile = cue::find_profile(engine.show().midi_output_profiles(), target.profile_id);
    if (!profile) return test_result(false, "invalid", "MIDI output profile not found");
    // The message type decides which fields the two data bytes fill, and the rest stay 0. The
    // validation and the send can therefore take the same full list of fields for every type.
    const MidiTargetFields f = midi_target_fields(target.message_type, target.data1, target.data2);
    if (auto valid = outputs::midi::validate_midi_config(target.message_type, target.channel, f.note, f.velocity,
                                                         f.controller, f.value, f.program);
        !valid) {
        return test_result(false, "invalid", fmt::format("MIDI validation failed: {}", valid.error()));
    }
    const auto& system = engine.environment().midi_system;
    // A missing MIDI system is turned into a failed Result so that it shares the path of a failed
    // send, and reads "MIDI send failed: MIDI is not available". The explicit Result<void> gives
    // both arms of the conditional the same type.
    Result<void> sent =
        system ? outputs::midi::send_midi_message(*system, profile->output_id, target.message_type, target.channel,
                                                  f.note, f.velocity, f.controller, f.value, f.program)
               : Result<void>(fail("MIDI is not available"));
    if (!sent) return test_result(false, "failed", fmt::format("MIDI send failed: {}", sent.error()));
    return test_result(true, "sent", "MIDI test output sent");
}

// Only sends the request off: its response is waited for without the lock.
TriggerOutputTestStart test_http(Engine& engine, const triggers::HttpTarget& target, const std::string& family) {
    const cue::HttpEndpointProfile* profile =
        cue::find_profile(engine.show().http_endpoint_profiles(), target.profile_id);
    if (!profile) return test_result(false, "invalid", "HTTP endpoint profile not found");
    // The join leaves exactly one slash between the two parts: a base ending in "/api/" and the
    // path "/go" give "/api/go".
    std::string url = join_endpoint_url(profile->base_url, target.path);
    // The url, method, headers and timeout checked here are the ones the request is built from.
    // The check has to come first, because building the request moves `url` away.
    if (auto valid = outputs::http::validate_http_config(url, target.method, profile->headers, kTestHttpTimeoutMs);
        !valid) {
        return test_result(false, "invalid", fmt::format("HTTP validation failed: {}", valid.error()));
    }
    outputs::http::HttpRequest request{std::move(url), target.method, profile->headers, target.body,
                                       kTestHttpTimeoutMs};
    // The family travels with the wait because the response does not carry it, and the mapping is
    // not looked up again when the result is finished.
    return TriggerOutputTestWait{send_http_in_background(engine.environment(), std::move(request)), family};
}

TriggerTestOutputResult test_timecode(Engine& engine, const triggers::TimecodeTarget& target) {
    // A refused seek counts as a bad position, hence "invalid" and not "failed". Success has its
    // own status, "seeked", since nothing is sent out.
    if (auto sought = engine.timecode_seek(target.position); !sought)
        return test_result(false, "invalid", fmt::format("Invalid timecode position: {}", sought.error()));
    return test_result(true, "seeked", fmt::format("Timecode seeked to {}", target.position));
}

}  // namespace

util::Receiver<outputs::http::HttpRequestResult> send_http_in_background(EngineEnvironment& environment,
                                                                         outputs::http::HttpRequest request) {
    // Each request gets a channel of its own. The sending end goes with it to the service and the
    // receiving end to the caller, so answers to several tests cannot be mixed up.
    auto [sender, receiver] = util::Channel<outputs::http::HttpRequestResult>::make();
    // An engine built without the service gets one of its own, which goes
    // with the engine.
    auto& service = environment.http_requests;
    // `service` is a reference into the environment, so the new service is stored there and later
    // calls reuse it.
    if (!service) service = std::make_shared<outputs::http::HttpRequestService>();
    // A refusal (a full queue, a thread that cannot start) arrives as the
    // request's result.
    service->submit(std::move(request), std::move(sender));
    return std::move(receiver);
}

outputs::http::HttpRequestResult await_http_result(util::Receiver<outputs::http::HttpRequestResult>& result,
                                                   const std::stop_token& stop) {
    using namespace std::chrono_literals;
    // Short looks, so that a stop is seen soon.
    constexpr auto kStopLook = 20ms;
    // The stop is checked before each look. If it has already been requested, the answer is the
    // cancelled text even when a result is waiting in the channel.
    while (!stop.stop_requested()) {
        auto received = result.recv_for(kStopLook);
        // Only a timeout goes round again. A closed channel leaves the loop and ends in the same
        // cancelled text as a stop, so the caller gets one result either way.
        if (received.is_timeout()) continue;
        if (!received) break;  // the service went without answering
        return std::move(*received);
    }
    return fail(std::string(outputs::http::kHttpCancelledText));
}

// No response at all gives the request's error text. A response gives its own message, with its
// success flag choosing between "sent" and "failed".
TriggerTestOutputResult finish_trigger_output_test(outputs::http::HttpRequestResult response, std::string family) {
    // The failure text already reads "HTTP request failed: …".
    TriggerTestOutputResult result =
        response ? test_result(response->success, response->success ? "sent" : "failed", response->message)
                 : test_result(false, "failed", std::move(response.error()));
    result.family = std::move(family);
    return result;
}

Result<TriggerOutputTestStart> start_trigger_output_test(Engine& engine, const cue::CueId& cue_id,
                                                         std::string_view marker_id, std::string_view mapping_id) {
    if (engine.show().show_locked()) return fail("Show is locked");
    const cue::Cue* cue = engine.show().cue_list().find(cue_id);
    if (!cue) return fail("Cue not found");
    // The marker is searched for in this cue alone, and the mapping below in this marker alone, so
    // an id that belongs elsewhere counts as not found.
    const auto marker = std::ranges::find(cue->markers, marker_id, &cue::TimelineMarker::id);
    if (marker == cue->markers.end()) return fail("Marker not found");
    const auto mapping = std::ranges::find(marker->trigger_mappings, mapping_id, &triggers::TriggerMapping::id);
    if (mapping == marker->trigger_mappings.end()) return fail("Mapping not found");
    // A mapping without a target was still found, so this is a result and not an error. It returns
    // before the family label is taken and therefore names its own family, "none".
    if (!mapping->target)
        return TriggerTestOutputResult{false, "incomplete", "Mapping has no target configured", "none"};
    // Copies: a timecode seek may change the cues the mapping lives in.
    const triggers::TriggerTarget target = *mapping->target;
    // Taken as a string before the visit for the same reason as the copy above: `mapping` points
    // into the cue, which a seek may change.
    const std::string family(mapping_family_label(*mapping));
    // The lambda states its return type because its branches return either a finished result or an
    // HTTP wait, and std::visit needs one common type.
    TriggerOutputTestStart started = std::visit(
        [&](const auto& payload) -> TriggerOutputTestStart {
            using T = std::remove_cvref_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, triggers::InternalCueTarget>) {
                return test_result(false, "unsupported", "Internal Cue test output is not available yet");
            } else if constexpr (std::is_same_v<T, triggers::ActorSupportTarget>) {
                return test_result(false, "unsupported", "Actor-support actions cannot be tested as output");
            } else if constexpr (std::is_same_v<T, triggers::TriggerTarget::RuntimeVariable>) {
                return test_result(false, "unsupported", "Runtime variable actions cannot be tested as output");
            } else if constexpr (std::is_same_v<T, triggers::TriggerTarget::RuntimeAction>) {
                return test_result(false, "unsupported", "Runtime actions cannot be tested as output");
            } else if constexpr (std::is_same_v<T, triggers::TriggerTarget::FlowAction>) {
                return test_result(false, "unsupported", "Flow actions cannot be tested as output");
            } else if constexpr (std::is_same_v<T, triggers::ContinuousParameterTarget>) {
                return test_result(false, "unsupported", "Continuous parameters cannot be tested as output");
            } else if constexpr (std::is_same_v<T, triggers::Ma3Target> || std::is_same_v<T, triggers::QlabTarget> ||
                                 std::is_same_v<T, triggers::ResolumeTarget>) {
                return test_console(send_console_trigger(engine.outputs().control(), payload));
            } else if constexpr (std::is_same_v<T, triggers::OscTarget>) {
                return test_osc(engine, payload);
            } else if constexpr (std::is_same_v<T, triggers::MidiTarget>) {
                return test_midi(engine, payload);
            } else if constexpr (std::is_same_v<T, triggers::HttpTarget>) {
                return test_http(engine, payload, family);
            } else {
                // A target type added to the variant without a branch of its own stops the build
                // here instead of being treated as timecode.
                static_assert(std::is_same_v<T, triggers::TimecodeTarget>);
                return test_timecode(engine, payload);
            }
        },
        target.family);
    // This covers the finished results, the "unsupported" ones included. A wait already carries
    // its family.
    if (auto* result = std::get_if<TriggerTestOutputResult>(&started)) result->family = family;
    return started;
}

}  // namespace tiberlin::core
