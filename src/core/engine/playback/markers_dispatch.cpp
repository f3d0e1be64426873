// The trigger mappings of a fired timeline marker: each enabled mapping is
// announced as a received trigger, then run through the trigger targets and
// reported, except that a delay is not honoured and a cue target is refused
// when launching it could loop (its own cue, an enclosing group, or launches
// nested too deep). The retrigger policy and rate limit do not apply here.

#include <fmt/format.h>

#include <string>

#include "core/engine/engine.hpp"
#include "core/engine/playback/markers.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/runtime/runtime_event_names.hpp"
#include "core/engine/show/show_document.hpp"
#include "cue/id.hpp"
#include "cue/types/timeline_marker.hpp"
#include "ipc/types/event.hpp"
#include "json/describe.hpp"
#include "triggers/mapping.hpp"
#include "triggers/targets.hpp"
#include "util/result.hpp"

namespace tiberlin::core {

namespace {

constexpr std::string_view kOutsideRuntimeContext = "Output dispatch blocked outside runtime context";

}  // namespace

std::string_view mapping_family_label(const triggers::TriggerMapping& mapping) {
    if (!mapping.target) return "none";
    // The first alternatives are the families in order; the engine's own
    // targets after them count as internal cue targets.
    using F = triggers::TriggerTargetFamily;
    const std::size_t index = mapping.target->family.index();
    return trigger_family_label(index < json::variant_count<F>() ? static_cast<F>(index) : F::internal_cue);
}

void Engine::dispatch_marker_mappings(const cue::CueId& playing, const cue::TimelineMarker& marker) {
    for (const triggers::TriggerMapping& mapping : marker.trigger_mappings) {
        if (!mapping.enabled) continue;
        const std::string family(mapping_family_label(mapping));
        const auto report = [&](bool success, const std::string& text) {
            emit_trigger_mapping_dispatched(playing.text, marker.id, marker.name, mapping.id, family, success, text);
        };

        emit_runtime_event(cue_event(RuntimeEventType::trigger_received, RuntimeEventSource::trigger, playing,
                                     fmt::format("{} / {}", marker.name, family)));

        // Not run: reported as ignored rather than failed.
        std::optional<std::string_view> held;
        if (!playback().runtime_context()) {
            held = kOutsideRuntimeContext;
        } else if (mapping.delay_ms != 0) {
            held = kDelayNotSupported;
        }
        if (held) {
            emit_event(ipc::events::TriggerMappingDispatched{playing, marker.id, marker.name, mapping.id, family, false,
                                                             std::string(*held)});
            emit_runtime_event(cue_event(RuntimeEventType::trigger_ignored, RuntimeEventSource::trigger, playing,
                                         std::string(*held), RuntimeEventResult::ignored));
            continue;
        }

        Result<std::string> done;
        const auto* cue_target =
            mapping.target ? std::get_if<triggers::InternalCueTarget>(&mapping.target->family) : nullptr;
        if (cue_target) {
            const cue::CueId& target = cue_target->cue_id;
            const std::string_view refused = [&] {
                if (!get_cue(target)) return "Target cue not found";
                if (target == playing) return "Cannot trigger its own parent cue";
                if (show().cue_list().is_descendant_of(playing, target)) return "Cannot trigger an ancestor group";
                if (playback().trigger_depth() >= kMarkerTriggerDepthLimit) return "Trigger depth limit exceeded";
                return "";
            }();
            if (!refused.empty()) {
                report(false, std::string(refused));
                continue;
            }
            // A cue started here may fire markers of its own, up to the limit.
            playback().enter_trigger();
            done = execute_trigger_target(mapping);
            playback().leave_trigger();
        } else {
            done = execute_trigger_target(mapping);
        }

        // A request in flight is reported when its answer arrives.
        const bool http = mapping.target && std::holds_alternative<triggers::HttpTarget>(mapping.target->family);
        if (done && http) continue;
        report(done.has_value(), done ? *done : done.error());
    }
}

}  // namespace tiberlin::core
