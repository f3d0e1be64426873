// Trigger targets that leave the show. Nothing here waits on the network:
// OSC and MIDI are single writes, and an HTTP request runs on a thread of
// its own, owned by the trigger intake, whose result the tick collects.

#include "core/engine/triggers/output_targets.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "core/engine/engine.hpp"
#include "core/engine/outputs/control_senders.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/markers.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/types/control_protocol.hpp"
#include "cue/types/target_profiles.hpp"
#include "outputs/http/http_client.hpp"
#include "outputs/http/request_thread.hpp"
#include "outputs/ma3/sender.hpp"
#include "outputs/midi/midi_sender.hpp"
#include "outputs/osc/sender.hpp"
#include "outputs/qlab/qlab_sender.hpp"
#include "outputs/resolume/sender.hpp"
#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_builder.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"

namespace tiberlin::core {

namespace {

// Five seconds. The same constant goes to the validation and to the request, so what was checked
// is what is sent.
constexpr std::uint64_t kTriggerHttpTimeoutMs = 5000;

// Shared by the three console families. There are two levels of failure: the outer result fails
// when no send was tried, because the sender is missing or disabled, while the outcome of a send
// that was tried lies in `sent`. `label` is kept as a view, so callers must pass text that
// outlives the result, such as a literal.
template <class Sender>
Result<ConsoleTriggerSend> send_to_console(const std::shared_ptr<Sender>& sender, std::string_view label,
                                           const std::string& address) {
    if (!sender) return fail(fmt::format("{} sender not configured", label));
    // Read once, so that the enabled flag and the destination in the result come from the same
    // reading.
    const auto status = sender->status();
    if (!status.enabled) return fail(fmt::format("{} output disabled", label));
    // The configured address receives a single float argument, 1.0. The destination is given as
    // host and port, whether or not the send succeeded.
    return ConsoleTriggerSend{label, fmt::format("{}:{}", status.host, status.port),
                              sender->send_trigger_message(address, {cue::OscArgument::of_float(1.0f)})};
}

// Folds both levels of failure into one for the trigger path, which needs only a label or an error
// text. The outer result must be tested first, since `sent` exists only when it holds a value.
Result<std::string> send_console(const Result<ConsoleTriggerSend>& console) {
    if (!console) return fail(console.error());
    if (!console->sent) return fail(console->sent.error());
    return std::string(console->label);
}

// Why an OSC target goes to the default sender rather than its profile's:
// none when its profile is there.
std::optional<std::string_view> osc_default_routing(const ShowDocument& show, const triggers::OscTarget& target) {
    // An empty id and the literal "default" both mean that no profile was chosen. That is kept
    // apart from a named profile that no longer exists, so the warning can tell the two cases.
    if (target.profile_id.empty() || target.profile_id == "default") return "legacy_default";
    if (!cue::find_profile(show.osc_target_profiles(), target.profile_id)) return "osc_output_profile_missing";
    return std::nullopt;
}

// The operator sees where the message went instead of a silent fallback.
runtime_events::RuntimeEventBuilder osc_default_routing_warning(std::string_view reason,
                                                                const triggers::OscTarget& target) {
    runtime_events::RuntimeEventBuilder warning(runtime_events::RuntimeEventType::warning,
                                                runtime_events::RuntimeEventSource::trigger,
                                                runtime_events::RuntimeEventResult::failed);
    // For a missing profile named "desk" the text begins "osc_output_profile_missing:
    // profile_id='desk'". The warning is about the route only; whether the send then works is
    // reported by its own result.
    warning.detail(fmt::format("{}: profile_id='{}' routed to default sender", reason, target.profile_id));
    return warning;
}

// To the profile's destination; none: the default sender's.
Result<std::string> send_osc(const ControlSenders& control, const std::optional<std::string>& profile_id,
                             const triggers::OscTarget& target) {
    const auto& sender = control.osc();
    if (!sender) return fail("OSC sender not configured");
    if (auto sent = sender->send_to_profile(profile_id, target.address, target.arguments); !sent)
        return fail(std::move(sent.error()));
    return std::string("OSC");
}

// The profile supplies only the output to use; message type, channel and data come from the
// target. Unlike OSC there is no default to fall back on, so an unknown profile is a failure.
Result<std::string> send_midi(const ShowDocument& show, const ControlSenders& control,
                              const triggers::MidiTarget& target) {
    const cue::MidiOutputProfile* profile = cue::find_profile(show.midi_output_profiles(), target.profile_id);
    if (!profile) return fail("MIDI output profile not found");
    const auto& sender = control.midi();
    if (!sender) return fail("MIDI sender not configured");
    const MidiTargetFields f = midi_target_fields(target.message_type, target.data1, target.data2);
    if (auto sent = sender->send_message(profile->output_id, target.message_type, target.channel, f.note, f.velocity,
                                         f.controller, f.value, f.program);
        !sent) {
        return fail(std::move(sent.error()));
    }
    return std::string("MIDI");
}

// Success means that the request was started, not that the endpoint answered. The answer arrives
// later, by way of the trigger intake.
Result<std::string> start_http(const ShowDocument& show, TriggerIntake& intake, const triggers::TriggerMapping& mapping,
                               const triggers::HttpTarget& target) {
    const cue::HttpEndpointProfile* profile = cue::find_profile(show.http_endpoint_profiles(), target.profile_id);
    if (!profile) return fail("HTTP endpoint profile not found");
    const std::string url = join_endpoint_url(profile->base_url, target.path);
    // Checked before a thread is started, so that a bad address or header fails the trigger at
    // once, with its own text.
    if (auto valid = outputs::http::validate_http_config(url, target.method, profile->headers, kTriggerHttpTimeoutMs);
        !valid) {
        return fail(std::move(valid.error()));
    }
    if (auto started = intake.start_http_request(
            outputs::http::HttpRequest{url, target.method, profile->headers, target.body, kTriggerHttpTimeoutMs},
            mapping.id);
        !started) {
        return fail(fmt::format("Failed to spawn HTTP trigger worker: {}", started.error()));
    }
    return std::string("HTTP");
}

}  // namespace

// Joins the two with exactly one slash, however many either side brings: "host/api//" and "/go"
// give "host/api/go". Slashes further inside are left alone.
std::string join_endpoint_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // A path that is empty or made only of slashes gives the base without a trailing slash.
    if (path.empty()) return std::string(base);
    return fmt::format("{}/{}", base, path);
}

// One overload per console family, so that `execute_output_target` can make the same call for each
// of them and let the target's type choose the sender.
Result<ConsoleTriggerSend> send_console_trigger(const ControlSenders& control, const triggers::Ma3Target& target) {
    return send_to_console(control.ma3(), "MA3", target.address);
}

Result<ConsoleTriggerSend> send_console_trigger(const ControlSenders& control, const triggers::QlabTarget& target) {
    return send_to_console(control.qlab(), "QLab", target.address);
}

Result<ConsoleTriggerSend> send_console_trigger(const ControlSenders& control,
                                                const triggers::ResolumeTarget& target) {
    return send_to_console(control.resolume(), "Resolume", target.address);
}

// Sorts the two raw data bytes into the named fields the senders take; control feedback uses it
// too. Fields that a message type does not use stay as `MidiTargetFields` initialises them. A
// note-on with 60 and 100 gives note 60 and velocity 100; a control change with 7 and 127 gives
// controller 7 and value 127.
MidiTargetFields midi_target_fields(cue::MidiMessageType type, std::uint8_t data1, std::uint8_t data2) {
    MidiTargetFields f;
    switch (type) {
        case cue::MidiMessageType::note_on:
        case cue::MidiMessageType::note_off:
            f.note = data1;
            f.velocity = data2;
            break;
        case cue::MidiMessageType::control_change:
            f.controller = data1;
            f.value = data2;
            break;
        // A program change carries one data byte, so `data2` is ignored.
        case cue::MidiMessageType::program_change:
            f.program = data1;
            break;
        case cue::MidiMessageType::pitch_bend:
            f.value = data2;
            break;
    }
    return f;
}

// Sends the mapping's target and returns the label of the family that took it, or the error text.
// `mapping.target` must be set: it is dereferenced without a test.
Result<std::string> Engine::execute_output_target(const triggers::TriggerMapping& mapping) {
    return std::visit(
        [&](const auto& target) -> Result<std::string> {
            using T = std::remove_cvref_t<decltype(target)>;
            // The choice is made at compile time, once per alternative. A plain `if` would not
            // compile, because each branch calls functions that accept only its own target types.
            if constexpr (std::is_same_v<T, triggers::Ma3Target> || std::is_same_v<T, triggers::QlabTarget> ||
                          std::is_same_v<T, triggers::ResolumeTarget>) {
                return send_console(send_console_trigger(outputs().control(), target));
            } else if constexpr (std::is_same_v<T, triggers::OscTarget>) {
                if (const std::optional<std::string_view> reason = osc_default_routing(show(), target)) {
                    // Emitted before the send, so the operator is told of the default route even
                    // when the send itself fails.
                    emit_runtime_event(osc_default_routing_warning(*reason, target));
                    return send_osc(outputs().control(), std::nullopt, target);
                }
                return send_osc(outputs().control(), target.profile_id, target);
            } else if constexpr (std::is_same_v<T, triggers::MidiTarget>) {
                return send_midi(show(), outputs().control(), target);
            } else if constexpr (std::is_same_v<T, triggers::HttpTarget>) {
                return start_http(show(), trigger_intake(), mapping, target);
            } else {
                // Cue and timecode targets end up here, since they act inside the show. The caller
                // has to handle them before it turns to this function.
                return fail(fmt::format("{} is not a sending target", mapping_family_label(mapping)));
            }
        },
        mapping.target->family);
}

}  // namespace tiberlin::core
