// Controller lights: a control mapping with automatic feedback lights its
// control by the state of its target (off, idle, active, error). A light is
// sent only when its state changed, through the MIDI output profile that
// carries the controller profile's id, and is remembered so that the
// controller's echo of it is not taken for a press.

#include <fmt/format.h>

#include <string>
#include <variant>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/output_targets.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/types/control_protocol.hpp"
#include "cue/types/flow_control.hpp"
#include "cue/types/target_profiles.hpp"
#include "inputs/feedback_suppressor.hpp"
#include "inputs/profiles.hpp"
#include "json/describe.hpp"
#include "outputs/midi/midi_sender.hpp"
#include "runtime_events/runtime_event.hpp"
#include "runtime_events/runtime_event_builder.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "triggers/trigger_runtime_event.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

constexpr std::uint8_t kFeedbackOff = 0;
constexpr std::uint8_t kFeedbackIdle = 1;
constexpr std::uint8_t kFeedbackActive = 2;
constexpr std::uint8_t kFeedbackError = 3;

bool automatic_feedback(const triggers::TriggerMapping& mapping) {
    return mapping.feedback_enabled && mapping.feedback_mode == triggers::FeedbackMode::automatic;
}

std::string source_profile_id(const triggers::TriggerSource& source) {
    return std::visit([](const auto& s) { return s.profile_id; }, source.family);
}

}  // namespace

std::uint8_t Engine::control_feedback_state(const triggers::TriggerMapping& mapping) const {
    if (!mapping.enabled || !mapping.target) return kFeedbackOff;
    const auto shown = [](bool active) { return active ? kFeedbackActive : kFeedbackIdle; };
    if (const auto* flow = std::get_if<triggers::TriggerTarget::FlowAction>(&mapping.target->family)) {
        bool any_running = false;
        bool any_paused = false;
        for (const auto& [id, timer] : playback().timers()) {
            any_running = any_running || timer.phase == CuePhase::running || timer.phase == CuePhase::fading_out;
            any_paused = any_paused || timer.phase == CuePhase::paused;
        }
        any_running = any_running || !playback().waiting_calls().empty() || !playback().memo_acknowledgements().empty();
        switch (flow->action.kind()) {
            case cue::FlowControlKind::stop_show:
                return shown(!any_running && !any_paused);
            case cue::FlowControlKind::pause_show:
                return shown(any_paused);
            case cue::FlowControlKind::take_next:
            case cue::FlowControlKind::go_show:
                return shown(any_running);
            case cue::FlowControlKind::panic_show:
                return shown(playback().panic_message().has_value());
            default:
                return kFeedbackIdle;
        }
    }
    return shown(is_trigger_target_active(*mapping.target));
}

void Engine::send_control_feedback(const std::string& profile_id, const std::string& logical_control_id,
                                   std::uint8_t state, const std::optional<std::string>& correlation) {
    if (trigger_intake().shows_light(profile_id, logical_control_id, state)) return;

    const inputs::HardwareProfile* profile = hardware_profiles().profiles.find(profile_id);
    if (!profile) return;
    const std::optional<inputs::FeedbackMessage> encoded = profile->encode_feedback(logical_control_id, state);
    if (!encoded) return;
    const auto* message = std::get_if<inputs::FeedbackMessage::Midi>(&encoded->message);
    if (!message) return;
    const cue::MidiOutputProfile* output = cue::find_profile(show().midi_output_profiles(), profile_id);
    if (!output) return;
    const auto& midi = outputs().control().midi();
    if (!midi) return;

    const cue::MidiMessageType type = message->message_type;
    const MidiTargetFields f = midi_target_fields(type, message->data1, message->data2);
    // Lights go from the tick: a port that could not be opened is retried off
    // the engine lock, and a failed send is retried by the next tick.
    const Result<void> sent = midi->send_without_waiting(outputs::midi::MidiOutputMessage{
        output->output_id, type, message->channel, f.note, f.velocity, f.controller, f.value, f.program});
    if (!sent) return;

    const util::MonoTime now = environment().clock->now_mono();
    trigger_intake().light_sent(
        profile_id, logical_control_id, state,
        inputs::FeedbackRecord{profile_id, logical_control_id, now, message->channel, message->data1, message->data2},
        now);
    runtime_events::RuntimeEventBuilder event(runtime_events::RuntimeEventType::feedback_sent,
                                              runtime_events::RuntimeEventSource::external_trigger,
                                              runtime_events::RuntimeEventResult::success);
    event.correlation_id(correlation.value_or(logical_control_id))
        .detail(fmt::format("{} {} {}", logical_control_id, json::debug_name(type), message->data2));
    emit_runtime_event(std::move(event));
}

void Engine::dispatch_control_feedback(const inputs::ControlEvent& event, const triggers::TriggerMapping& mapping,
                                       triggers::TriggerEventResult result) {
    if (!automatic_feedback(mapping)) return;
    std::string profile_id;
    if (event.candidate.profile_id) {
        profile_id = *event.candidate.profile_id;
    } else if (mapping.source) {
        profile_id = source_profile_id(*mapping.source);
    } else {
        return;
    }
    if (profile_id.empty()) return;
    const std::uint8_t state =
        result == triggers::TriggerEventResult::rejected ? kFeedbackError : control_feedback_state(mapping);
    send_control_feedback(profile_id, event.logical_control_id, state, event.candidate.candidate_id);
}

void Engine::sync_control_feedback_state() {
    // The tick's pass: one cache lookup per lit control; only changed
    // lights reach the profile and the MIDI port.
    for (const triggers::TriggerMapping& mapping : show().control_mappings()) {
        if (!automatic_feedback(mapping) || !mapping.logical_control_id || !mapping.source) continue;
        const std::string profile_id = source_profile_id(*mapping.source);
        if (profile_id.empty()) continue;
        send_control_feedback(profile_id, *mapping.logical_control_id, control_feedback_state(mapping), std::nullopt);
    }
}

// A control mapping that goes away leaves its control dark rather than lit
// with a state nothing updates any more: the off state is sent when it has
// automatic feedback.
void Engine::turn_off_control_light(const triggers::TriggerMapping& mapping) {
    if (!automatic_feedback(mapping) || !mapping.logical_control_id || !mapping.source) return;
    const std::string profile_id = source_profile_id(*mapping.source);
    if (profile_id.empty()) return;
    send_control_feedback(profile_id, *mapping.logical_control_id, kFeedbackOff, std::nullopt);
}

}  // namespace tiberlin::core
