// Timeline markers: as a running cue's playhead moves forward past a marker,
// the marker fires once in that run of the cue, launching its target cue or
// dispatching its trigger mappings. Launches made by markers nest at most
// 16 deep, so markers that start cues with markers cannot loop forever.

#include "core/engine/playback/markers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "audio/backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/engine/show/show_document.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "ipc/types/event.hpp"
#include "util/mono_time.hpp"
#include "util/result.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

std::uint64_t marker_time_ms(const cue::TimelineMarker& marker, std::uint64_t duration_ms,
                             std::uint64_t start_offset_ms) {
    if (marker.time_mode != cue::MarkerTimeMode::remaining) return marker.time_ms;
    const std::uint64_t before_end = duration_ms > marker.time_ms ? duration_ms - marker.time_ms : 0;
    return util::saturating_add(start_offset_ms, before_end);
}

void Engine::process_timeline_markers() {
    const std::vector<cue::CueId> running =
        playback().timers().ids_where([](const CueTimer& timer) { return timer.phase == CuePhase::running; });

    const util::MonoTime now = environment().clock->now_mono();
    for (const cue::CueId& cue_id : running) {
        const cue::Cue* found = get_cue(cue_id);
        if (!found || found->markers.empty()) continue;
        const CueTimer* timer = playback().timers().find(cue_id);
        if (!timer) continue;
        const cue::Cue& cue = *found;

        std::uint64_t playhead = util::saturating_add(timer_elapsed_ms(*timer, now), cue.start_offset_ms);
        const audio::AudioBackend* backend = outputs().audio().backend();
        if (cue.cue_type == cue::CueType::audio && cue.file_path && backend) {
            if (auto position = backend->get_position(cue_id.text)) playhead = *position;
        }

        // Before the first look at a cue the playhead counts as before 0, so
        // that a marker at 0 fires too.
        std::optional<std::uint64_t> previous;
        if (auto seen = playback().marker_position(cue_id)) {
            if (*seen >= playhead) {
                // Stood still or went back (a seek): nothing is crossed.
                playback().note_marker_position(cue_id, playhead);
                continue;
            }
            previous = *seen;
        }

        // Copies: the launches below may change the list and the timers.
        std::vector<cue::TimelineMarker> launches;
        std::vector<cue::TimelineMarker> dispatches;
        for (const cue::TimelineMarker& marker : cue.markers) {
            if (playback().marker_fired(cue_id, marker.id)) continue;
            const std::uint64_t at = marker_time_ms(marker, cue.duration_ms, cue.start_offset_ms);
            if ((previous && at <= *previous) || at > playhead) continue;
            playback().mark_marker_fired(cue_id, marker.id);
            if (std::ranges::any_of(marker.trigger_mappings, &triggers::TriggerMapping::enabled)) {
                dispatches.push_back(marker);
            } else if (marker.trigger_enabled && marker.trigger_cue_id) {
                launches.push_back(marker);
            }
        }
        if (launches.empty() && dispatches.empty()) {
            playback().note_marker_position(cue_id, playhead);
            continue;
        }

        const std::string run = timer->instance_id;
        for (const cue::TimelineMarker& marker : launches) run_marker_cue_trigger(cue_id, marker);
        for (const cue::TimelineMarker& marker : dispatches) dispatch_marker_mappings(cue_id, marker);

        // A launch that stopped or restarted this cue ended the run the
        // position belongs to; the next run starts from the beginning.
        if (const CueTimer* still = playback().timers().find(cue_id); still && still->instance_id == run)
            playback().note_marker_position(cue_id, playhead);
    }
}

void Engine::run_marker_cue_trigger(const cue::CueId& playing, const cue::TimelineMarker& marker) {
    const cue::CueId& target = *marker.trigger_cue_id;
    const auto refuse = [&](std::string message) {
        emit_event(ipc::events::CuePlaybackError{playing, std::move(message)});
    };
    if (!get_cue(target)) return refuse(fmt::format("Marker '{}' target cue not found", marker.name));
    if (target == playing) return refuse(fmt::format("Marker '{}' cannot trigger its own parent cue", marker.name));
    if (show().cue_list().is_descendant_of(playing, target))
        return refuse(fmt::format("Marker '{}' cannot trigger an ancestor group", marker.name));
    if (playback().trigger_depth() >= kMarkerTriggerDepthLimit)
        return refuse(fmt::format("Marker '{}' trigger depth limit exceeded", marker.name));

    emit_event(ipc::events::MarkerTriggered{playing, marker.id, marker.name, marker.time_ms, target});
    playback().enter_trigger();
    Result<void> started = go_cue_id(target);
    playback().leave_trigger();
    if (!started) refuse(fmt::format("Marker '{}' trigger failed: {}", marker.name, started.error()));
}

}  // namespace tiberlin::core
