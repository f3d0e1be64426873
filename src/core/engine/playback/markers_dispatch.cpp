// The trigger mappings of a fired timeline marker: each enabled mapping is
// announced as a received trigger and then run, except that a delay is not
// honoured and a cue target is refused when launching it could loop (its own
// cue, an enclosing group, or launches nested too deep).

#include <fmt/format.h>

#include <string>
#include <type_traits>

#include "core/engine/components.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/playback/markers.hpp"
#include "ipc/types/event.hpp"
#include "runtime_events/runtime_event_builder.hpp"

namespace tiberlin::core {

namespace {

using runtime_events::RuntimeEventBuilder;
using runtime_events::RuntimeEventResult;
using runtime_events::RuntimeEventSource;
using runtime_events::RuntimeEventType;

constexpr std::string_view kDelayRefusal = "delay_ms not yet supported";

}  // namespace

std::string_view mapping_family_label(const triggers::TriggerMapping& mapping) {
    if (!mapping.target) return "none";
    return std::visit(
        [](const auto& target) -> std::string_view {
            using T = std::remove_cvref_t<decltype(target)>;
            if constexpr (std::is_same_v<T, triggers::Ma3Target>) return "MA3";
            if constexpr (std::is_same_v<T, triggers::QlabTarget>) return "QLab";
            if constexpr (std::is_same_v<T, triggers::OscTarget>) return "OSC";
            if constexpr (std::is_same_v<T, triggers::MidiTarget>) return "MIDI";
            if constexpr (std::is_same_v<T, triggers::HttpTarget>) return "HTTP / Webhook";
            if constexpr (std::is_same_v<T, triggers::ResolumeTarget>) return "Resolume";
            if constexpr (std::is_same_v<T, triggers::TimecodeTarget>) return "Timecode";
            return "Internal Cue";
        },
        mapping.target->family);
}

void Engine::dispatch_marker_mappings(const cue::CueId& playing, const cue::TimelineMarker& marker) {
    for (const triggers::TriggerMapping& mapping : marker.trigger_mappings) {
        if (!mapping.enabled) continue;
        const std::string family(mapping_family_label(mapping));
        const auto report = [&](bool success, std::optional<std::string> error) {
            emit_event(ipc::events::TriggerMappingDispatched{playing, marker.id, marker.name, mapping.id, family,
                                                             success, std::move(error)});
        };

        RuntimeEventBuilder received(RuntimeEventType::trigger_received, RuntimeEventSource::trigger,
                                     RuntimeEventResult::success);
        received.cue_id(playing).detail(fmt::format("{} / {}", marker.name, family));
        emit_runtime_event(std::move(received));

        if (mapping.delay_ms != 0) {
            report(false, std::string(kDelayRefusal));
            RuntimeEventBuilder ignored(RuntimeEventType::trigger_ignored, RuntimeEventSource::trigger,
                                        RuntimeEventResult::ignored);
            ignored.cue_id(playing).detail(std::string(kDelayRefusal));
            emit_runtime_event(std::move(ignored));
            continue;
        }
        if (!mapping.target) continue;

        const auto* cue_target = std::get_if<triggers::InternalCueTarget>(&mapping.target->family);
        if (!cue_target) {
            // The other target families run through the trigger outputs,
            // which this build does not have.
            engine_log()->warn("Marker mapping {} not run: {} targets are not available", mapping.id, family);
            continue;
        }

        const cue::CueId& target = cue_target->cue_id;
        if (!get_cue(target)) {
            report(false, "Target cue not found");
            continue;
        }
        if (target == playing) {
            report(false, "Cannot trigger its own parent cue");
            continue;
        }
        if (show().cue_list.is_descendant_of(playing, target)) {
            report(false, "Cannot trigger an ancestor group");
            continue;
        }
        if (playback().trigger_depth >= kMarkerTriggerDepthLimit) {
            report(false, "Trigger depth limit exceeded");
            continue;
        }

        Result<void> done;
        ++playback().trigger_depth;
        switch (cue_target->action) {
            case triggers::InternalCueAction::go:
                done = go_cue_id(target);
                break;
            case triggers::InternalCueAction::stop:
                done = stop(target);
                break;
            case triggers::InternalCueAction::pause:
                done = pause(target);
                break;
            case triggers::InternalCueAction::resume:
                done = resume(target);
                break;
            case triggers::InternalCueAction::arm:
                arm_cue(target);
                break;
            case triggers::InternalCueAction::restart:
                done = restart_cue(target);
                break;
        }
        --playback().trigger_depth;
        if (done) {
            report(true, std::nullopt);
        } else {
            report(false, done.error());
        }
    }
}

}  // namespace tiberlin::core
