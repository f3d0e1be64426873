// One queued external input, from arrival to the controller's light: copy
// suppression, decoding through the controller profiles, matching (control
// mappings before marker mappings), echo suppression, learn capture, the
// front end's inbox, the gates (PANIC, runtime context, execution switch,
// rate limit), thinning of continuous controls, execution and its reports.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/playback/markers.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/runtime/runtime_records.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/engine/triggers/trigger_intake.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/timeline_marker.hpp"
#include "inputs/coalesce.hpp"
#include "inputs/duplicate_window.hpp"
#include "inputs/matcher.hpp"
#include "inputs/profiles.hpp"
#include "ipc/types/event.hpp"
#include "json/describe.hpp"
#include "triggers/control_mode.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "triggers/trigger_inbox_candidate.hpp"
#include "triggers/trigger_input_learn_state.hpp"
#include "triggers/trigger_input_protocol.hpp"
#include "triggers/trigger_input_queue_entry.hpp"
#include "triggers/trigger_runtime_event.hpp"
#include "util/ascii.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

using triggers::TriggerEventResult;

// Splits at whitespace, so "a  b " gives "a" and "b"; blank text gives none. The views point into
// the text, which must outlive them.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// What mappings are compared with, read out of the candidate's display texts. It must be taken
// before decoding replaces the display name, or a source would be compared with the profile's name
// for the control.
inputs::CandidateIdentity identity_of(const triggers::TriggerInboxCandidate& candidate) {
    inputs::CandidateIdentity identity;
    identity.protocol = candidate.protocol;
    if (candidate.protocol == triggers::TriggerInputProtocol::midi) {
        const auto words = words_of(candidate.display_name);
        // For MIDI only the first word counts: a display name of "CC 7" gives the address "CC".
        identity.address = words.empty() ? std::string() : std::string(words.front());
    } else {
        identity.address = candidate.display_name;
    }
    identity.channel = candidate.channel;
    if (candidate.note) {
        const auto words = words_of(*candidate.note);
        // A note of "Note 60" offers "60" for data1; without a note, or with a blank one, data1 is
        // left unset.
        if (!words.empty()) identity.data1 = util::plus_digits<std::uint8_t>(words.back());
    }
    identity.method = candidate.note;
    return identity;
}

// The velocity or value the candidate reports, as a controller echo shows it.
std::uint8_t echoed_value(const triggers::TriggerInboxCandidate& candidate) {
    // The payload summary wins as soon as it is present, even if it holds none of the keys below;
    // the value summary is then not looked at.
    const std::string_view summary = candidate.payload_summary ? std::string_view(*candidate.payload_summary)
                                     : candidate.value_summary ? std::string_view(*candidate.value_summary)
                                                               : std::string_view();
    for (const std::string_view word : words_of(summary)) {
        const std::size_t eq = word.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = word.substr(0, eq);
        if (key != "data2" && key != "value" && key != "velocity") continue;
        // The first key whose number can be read wins: "data1=60 data2=127" gives 127. An
        // unreadable one is passed over for the next.
        if (const auto value = util::plus_digits<std::uint8_t>(word.substr(eq + 1))) return *value;
    }
    return 0;
}

// Picks the modes whose decoded moves go through thin_continuous; in the other modes each admitted
// input runs.
bool is_thinned(const triggers::TriggerMapping& mapping) {
    return mapping.control_mode == triggers::ControlMode::continuous ||
           mapping.control_mode == triggers::ControlMode::relative_encoder;
}

// Bounds that `ContinuousTransform::apply` cannot map.
bool transform_is_invalid(const triggers::ContinuousTransform& t) {
    // NaN is tested by itself because a comparison with it is false and would let it through.
    // Bounds of 0 to 127 pass, 127 to 0 do not, and equal bounds do.
    return std::isnan(t.source_min) || std::isnan(t.source_max) || std::isnan(t.target_min) ||
           std::isnan(t.target_max) || t.source_min > t.source_max || t.target_min > t.target_max;
}

bool learn_filtered_as_noise(const triggers::TriggerInboxCandidate& candidate) {
    // Lowered first, as the patterns are lower case: "status=FE" is found too. Without a payload
    // summary nothing matches and the input does not count as noise.
    const std::string payload = util::ascii_lowered(candidate.payload_summary.value_or(""));
    for (const std::string_view noise : {"status=fe", "status=f8", "status=f1", "status=f3"}) {
        if (payload.find(noise) != std::string::npos) return true;
    }
    return false;
}

RuntimeEventBuilder trigger_event(RuntimeEventType type, RuntimeEventSource source, RuntimeEventResult result,
                                  const std::string& correlation, std::string detail) {
    RuntimeEventBuilder builder(type, source, result);
    builder.correlation_id(correlation).detail(std::move(detail));
    return builder;
}

// "{protocol} {display name}[ ch{channel}][ {note}][ {value summary}]".
std::string candidate_to_summary(const triggers::TriggerInboxCandidate& candidate) {
    std::string out = fmt::format("{} {}", json::spelling(candidate.protocol), candidate.display_name);
    if (candidate.channel) out += fmt::format(" ch{}", *candidate.channel);
    if (candidate.note) out += " " + *candidate.note;
    if (candidate.value_summary) out += " " + *candidate.value_summary;
    return out;
}

}  // namespace

void Engine::drain_trigger_queue() {
    const std::uint64_t capacity = show().trigger_input_config().trigger_queue_capacity;
    // At most one queueful is taken per call; what exceeds it waits for the next one. The lower
    // bound matches open_queue, where a capacity of 0 still makes room for one entry.
    const std::uint64_t limit = std::max<std::uint64_t>(capacity, 1);
    const bool disconnected = trigger_intake().drain_queue(
        limit, [this](triggers::TriggerInputQueueEntry entry) { process_external_trigger_entry(std::move(entry)); });
    if (disconnected) engine_log()->warn("Trigger input queue receiver disconnected");
}

// Runs the steps in turn, several of which may end the processing. The candidate is changed in
// place by step 5, so learn mode and the inbox see the decoded names while the monitor entry,
// filled before, keeps the raw ones.
void Engine::process_external_trigger_entry(triggers::TriggerInputQueueEntry entry) {
    triggers::TriggerInboxCandidate& candidate = entry.candidate;
    const std::string correlation = candidate.candidate_id;
    // One reading of the clock serves the echo check, the rate limit and the thinning, so all
    // three judge the input at the same moment.
    const util::MonoTime now = environment().clock->now_mono();
    TriggerIntake& intake = trigger_intake();

    // 1. The identity and the monitor entry.
    const inputs::CandidateIdentity identity = identity_of(candidate);
    triggers::TriggerRuntimeEvent monitor;
    monitor.event_id = fmt::format("trigger-{}-{}", candidate.candidate_id, entry.received_at_ms);
    monitor.correlation_id = candidate.candidate_id;
    monitor.timestamp_ms = entry.received_at_ms;
    monitor.protocol = candidate.protocol;
    monitor.profile_id = candidate.profile_id;
    monitor.source_address = candidate.source_address;
    monitor.value_summary = candidate.value_summary;
    monitor.payload_summary = candidate.payload_summary;
    monitor.channel = candidate.channel;
    monitor.address = candidate.display_name;
    monitor.data1 = identity.data1;
    // Stands as it is when no mapping is found: step 8 sends the entry without setting a result.
    monitor.result = TriggerEventResult::unmatched;

    const auto finish = [&](TriggerEventResult result, std::optional<std::string> reason, RuntimeEventType type,
                            RuntimeEventResult outcome) {
        // The entry is captured by reference, so it goes out with what the steps have filled in so
        // far: a mapping id at the gates, none for a copy.
        monitor.result = result;
        monitor.reason = reason;
        emit_event(ipc::events::TriggerMonitor{monitor});
        emit_runtime_event(
            trigger_event(type, RuntimeEventSource::external_trigger, outcome, correlation, reason.value_or("")));
    };

    // 2. A copy of an input that arrived just before is reported, not run;
    // the listener may have found it one already. Each input is timed by its
    // arrival: inputs that waited in the queue together are still apart.
    const bool copy = intake.is_copy_of_recent_input(inputs::duplicate_key(candidate), entry.arrived_at.value_or(now));
    // The arrival was remembered above even if the listener had flagged the input. Leaving here
    // also means that a copy uses up nothing of the rate limit and is not captured by learn mode.
    if (copy || entry.duplicate) {
        return finish(TriggerEventResult::ignored, "Duplicate suppressed", RuntimeEventType::trigger_ignored,
                      RuntimeEventResult::ignored);
    }

    // 3. and 4. Decoding and matching.
    std::optional<inputs::ControlEvent> control;
    // Stays empty without a profile id or when decoding yields nothing; steps 5, 6, 11 and 14 then
    // do nothing.
    if (candidate.profile_id) control = hardware_profiles().decode(candidate);

    // Read only where control is set, which needs a profile id, so the empty fallback is never
    // compared.
    const std::string profile_text = candidate.profile_id.value_or("");
    const auto by_source = [&](const triggers::TriggerMapping& mapping) {
        return mapping.source && inputs::source_matches_identity(*mapping.source, identity);
    };
    // The first enabled mapping that fits wins and later ones are not looked at, so one input runs
    // at most one mapping. The result points into the show and is copied below before anything can
    // change the show.
    const triggers::TriggerMapping* matched = [&]() -> const triggers::TriggerMapping* {
        if (control) {
            for (const triggers::TriggerMapping& mapping : show().control_mappings()) {
                if (!mapping.enabled) continue;
                if (mapping.logical_control_id) {
                    // A mapping that names a logical control is judged by that name here, not by
                    // its source; its source, if it has one, only has to belong to the same
                    // profile.
                    if (*mapping.logical_control_id != control->logical_control_id) continue;
                    if (mapping.source) {
                        const std::string_view source_profile =
                            std::visit([](const auto& source) { return std::string_view(source.profile_id); },
                                       mapping.source->family);
                        if (source_profile != profile_text) continue;
                    }
                    return &mapping;
                }
                if (by_source(mapping)) return &mapping;
            }
        }
        // Looks at sources alone. This is the only pass over the control mappings for an undecoded
        // input, and for a decoded one it also tries the sources of mappings whose logical control
        // did not fit above.
        for (const triggers::TriggerMapping& mapping : show().control_mappings()) {
            if (mapping.enabled && by_source(mapping)) return &mapping;
        }
        // Reached only when no control mapping fits: markers are searched in cue order, then in
        // the order of each cue's markers and their mappings.
        for (const cue::Cue& cue : show().cue_list().cues()) {
            for (const cue::TimelineMarker& marker : cue.markers) {
                for (const triggers::TriggerMapping& mapping : marker.trigger_mappings) {
                    if (mapping.enabled && inputs::mapping_matches_identity(mapping, identity)) return &mapping;
                }
            }
        }
        return nullptr;
    }();
    // Executing the target may change the show; the mapping is kept as it was.
    std::optional<triggers::TriggerMapping> mapping;
    if (matched) mapping = *matched;

    // 5. What the controller control is and whether a mapping took it.
    if (control) {
        candidate.display_name = control->candidate.display_name;
        candidate.control_name = control->candidate.control_name;
        candidate.value_kind = control->candidate.value_kind;
        candidate.logical_control_id = control->candidate.logical_control_id;
        emit_runtime_event(trigger_event(RuntimeEventType::control_event_normalized,
                                         RuntimeEventSource::external_trigger, RuntimeEventResult::success, correlation,
                                         fmt::format("{} {}={:.3f}", control->logical_control_id,
                                                     json::debug_name(control->value_kind), control->value)));
        // Says only that a mapping was found. The echo check, learn mode or a gate may still keep
        // it from running.
        if (mapping) {
            emit_runtime_event(trigger_event(RuntimeEventType::control_event_matched,
                                             RuntimeEventSource::external_trigger, RuntimeEventResult::success,
                                             correlation, "mapping=" + mapping->id));
        } else {
            emit_runtime_event(trigger_event(RuntimeEventType::control_event_ignored,
                                             RuntimeEventSource::external_trigger, RuntimeEventResult::ignored,
                                             correlation, "No matching mapping"));
        }

        // 6. The controller echoing a light the engine sent.
        if (intake.is_reflected_feedback(profile_text, control->logical_control_id, candidate.channel.value_or(0),
                                         identity.data1.value_or(0), echoed_value(candidate), now)) {
            // Comes before learn mode, so an echo is neither captured nor run. Only decoded inputs
            // are tested; a missing channel or data1 is compared as 0.
            return finish(TriggerEventResult::ignored, "Reflected feedback suppressed",
                          RuntimeEventType::trigger_ignored, RuntimeEventResult::ignored);
        }
    }

    // 7. Learn mode takes the input instead of running it.
    if (const auto* armed = std::get_if<triggers::TriggerInputLearnState::Armed>(&runtime().learn_state().state)) {
        // Armed without a profile, learn mode takes an input of any profile; the noise filter
        // concerns MIDI alone. An input that does not qualify goes on below and may run while
        // learn mode stays armed.
        const bool captures = candidate.protocol == armed->protocol &&
                              (!armed->profile_id || candidate.profile_id == armed->profile_id) &&
                              !(candidate.protocol == triggers::TriggerInputProtocol::midi && armed->filter_noise &&
                                learn_filtered_as_noise(candidate));
        if (captures) {
            triggers::TriggerInputLearnState::Captured captured;
            captured.protocol = armed->protocol;
            captured.profile_id = armed->profile_id;
            captured.captured_at_ms = engine_now_ms();
            captured.candidate = candidate;
            // The settings are copied out of armed first, because it points into the learn state
            // that this call changes.
            runtime().capture_learned(std::move(captured));
            emit_event(ipc::events::TriggerInboxLearnCaptured{
                candidate.candidate_id, std::string(json::spelling(candidate.protocol)), candidate.profile_id,
                candidate.display_name, candidate.source_address, candidate.source_detail, candidate.channel,
                candidate.note, candidate.message_type, candidate.control_name, candidate.value_kind,
                candidate.logical_control_id, candidate.value_summary, candidate.payload_summary,
                control ? fmt::format("{} captured", control->control_name) : std::string("Control captured")});
            emit_runtime_event(trigger_event(RuntimeEventType::control_event_captured, RuntimeEventSource::operator_,
                                             RuntimeEventResult::success, correlation, "Learn captured"));
            // No monitor entry goes out for a captured input. The gates lie below, so learning
            // also works during PANIC, with execution switched off and for inputs that have no
            // mapping.
            return;
        }
    }

    // 8. Nothing mapped: the input goes to the front end's inbox.
    if (!mapping) {
        emit_event(ipc::events::TriggerInboxReceived{
            candidate.candidate_id, std::string(json::spelling(candidate.protocol)), candidate.profile_id,
            candidate.display_name, candidate.source_address, candidate.source_detail, candidate.channel,
            candidate.note, candidate.message_type, candidate.control_name, candidate.value_kind,
            candidate.logical_control_id, candidate.value_summary, candidate.payload_summary, candidate.proposed_action,
            candidate.proposed_target_cue_id, candidate.proposed_target_cue_name,
            std::string(json::spelling(candidate.risk)), candidate.reason});
        emit_event(ipc::events::TriggerMonitor{monitor});
        return;
    }

    // 9. The gates.
    monitor.matched_mapping_ids.push_back(mapping->id);
    // Serves twice: as the label in the monitor and as the detail of the accepted event when
    // execution gives no reason. Empty for a mapping without a target.
    const std::string family = mapping->target ? std::string(mapping_family_label(*mapping)) : std::string();
    if (mapping->target) monitor.target_label = family;
    monitor.result = TriggerEventResult::accepted;
    if (playback().panic_message()) {
        return finish(TriggerEventResult::rejected, "Blocked by PANIC", RuntimeEventType::trigger_rejected,
                      RuntimeEventResult::blocked);
    }
    if (!playback().runtime_context()) {
        return finish(TriggerEventResult::ignored, "Output dispatch blocked outside runtime context",
                      RuntimeEventType::trigger_ignored, RuntimeEventResult::ignored);
    }
    if (!show().trigger_input_config().runtime_execution_enabled) {
        return finish(TriggerEventResult::ignored, "External trigger runtime execution disabled",
                      RuntimeEventType::trigger_ignored, RuntimeEventResult::ignored);
    }
    // A delay is not honoured: the mapping is refused, as a marker's is, so
    // that the operator sees it did not fire rather than fire early.
    if (mapping->delay_ms != 0) {
        return finish(TriggerEventResult::ignored, std::string(kDelayNotSupported), RuntimeEventType::trigger_ignored,
                      RuntimeEventResult::ignored);
    }
    // Asked last of the gates, so an input refused for another reason does not count against the
    // limit.
    if (!intake.admit_trigger(now)) {
        return finish(TriggerEventResult::rate_limited, "Rate limit exceeded", RuntimeEventType::trigger_ignored,
                      RuntimeEventResult::ignored);
    }

    // 10.
    emit_runtime_event(trigger_event(RuntimeEventType::trigger_received, RuntimeEventSource::external_trigger,
                                     RuntimeEventResult::success, correlation, candidate_to_summary(candidate)));

    // 11. Continuous controls are thinned out before they run.
    std::optional<double> coalesced_value;
    // A mapping in a continuous mode that was matched without a decoded control is not thinned:
    // each of its admitted inputs runs.
    if (control && is_thinned(*mapping)) {
        std::optional<inputs::CoalescedEvent> coalesced = intake.thin_continuous(*control, *mapping, now);
        // A move held back ends here: no monitor entry, no outcome event and no light. It has
        // already passed the rate limit.
        if (!coalesced) return;
        emit_runtime_event(
            trigger_event(RuntimeEventType::continuous_event_coalesced, RuntimeEventSource::external_trigger,
                          RuntimeEventResult::success, correlation,
                          fmt::format("{} coalesced_count={} value={:.3f}", coalesced->event.logical_control_id,
                                      coalesced->coalesced_count, coalesced->value)));
        coalesced_value = coalesced->value;
    }

    // 12. Execution.
    TriggerEventResult result = TriggerEventResult::accepted;
    std::optional<std::string> reason;
    // Points into the copy of the mapping, so it stays valid if execution changes the show.
    const auto* continuous =
        mapping->target ? std::get_if<triggers::ContinuousParameterTarget>(&mapping->target->family) : nullptr;
    // Without a controller profile the input's own number is the value; an
    // input without one is not a level.
    const std::optional<double> input_value = coalesced_value ? coalesced_value
                                              : control       ? std::optional<double>(control->value)
                                                              : candidate.input_value;
    // The coalesced value goes first, then the decoded one, then the input's own number. Presence
    // is what counts: a value of 0 runs.
    if (continuous && !input_value) {
        result = TriggerEventResult::ignored;
        reason = "no value";
    } else if (continuous) {
        double value = *input_value;
        Result<void> done;
        // A refused transform becomes an ordinary failure, so it is reported like a target that
        // could not be set. Without a transform the value goes through unchanged.
        if (mapping->continuous_transform && transform_is_invalid(*mapping->continuous_transform)) {
            done = fail("Invalid continuous transform");
        } else {
            if (mapping->continuous_transform) value = mapping->continuous_transform->apply(value);
            done = execute_continuous_parameter_target(*continuous, value);
        }
        if (!done) {
            result = TriggerEventResult::rejected;
            reason = std::move(done.error());
        }
    } else {
        std::tie(result, reason) = execute_trigger_target_with_retrigger_policy(*mapping);
    }

    // 13. The report.
    monitor.result = result;
    monitor.reason = reason;
    monitor.retrigger_policy = std::string(triggers::retrigger_policy_label(mapping->retrigger_policy));
    // Read after execution, so that it counts activations held back or released by this very
    // input.
    monitor.pending_count = static_cast<std::uint32_t>(trigger_intake().held_activation_count());
    emit_event(ipc::events::TriggerMonitor{monitor});
    // The monitor entry comes first, as in finish. Rejected means here that execution failed,
    // while PANIC above reports the outcome as blocked.
    switch (result) {
        case TriggerEventResult::accepted:
            emit_runtime_event(trigger_event(RuntimeEventType::trigger_accepted, RuntimeEventSource::external_trigger,
                                             RuntimeEventResult::success, correlation, reason.value_or(family)));
            break;
        case TriggerEventResult::rejected:
            emit_runtime_event(trigger_event(RuntimeEventType::trigger_rejected, RuntimeEventSource::external_trigger,
                                             RuntimeEventResult::failed, correlation, reason.value_or("")));
            break;
        // Takes in ignored and any other result. Whatever the result, a decoded input goes on to
        // step 14, which is handed it; an input refused at a gate never gets that far.
        default:
            emit_runtime_event(trigger_event(RuntimeEventType::trigger_ignored, RuntimeEventSource::external_trigger,
                                             RuntimeEventResult::ignored, correlation, reason.value_or("")));
            break;
    }

    // 14. The control's light.
    if (control) dispatch_control_feedback(*control, *mapping, result);
}

}  // namespace tiberlin::core
