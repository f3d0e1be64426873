// The visuals of started image and video cues on the program outputs: the
// engine's side (the cue's entry, its start order, the cue lookups) of what
// the visual program keeps. A visual leaves at once, or through an exit fade
// that the tick finishes.

#include <algorithm>

#include "core/engine/engine.hpp"
#include "core/engine/environment.hpp"
#include "core/engine/outputs/engine_outputs.hpp"
#include "core/engine/outputs/visual_program.hpp"
#include "core/engine/playback/playback.hpp"
#include "core/state/cue_timer.hpp"
#include "cue/id.hpp"
#include "cue/types/cue.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/timeline_marker.hpp"
#include "cue/types/visual_placement.hpp"
#include "cue/types/visual_transition.hpp"
#include "output/program_output_state.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

bool is_visual_type(cue::CueType type) { return type == cue::CueType::image || type == cue::CueType::video; }

bool has_fade_exit(const cue::Cue& cue) {
    return cue.visual_exit_transition && cue.visual_exit_transition->is_timed_fade();
}

}  // namespace

// The returned function captures this engine, so it must not outlive it. It looks the cue up at
// each call, so a cue that has since left the show comes back as null, and callers have to test
// for that.
std::function<const cue::Cue*(const cue::CueId&)> Engine::cue_lookup() const {
    return [this](const cue::CueId& id) { return get_cue(id); };
}

void Engine::add_visual_instance(const std::string& output_id, const cue::Cue& cue,
                                 std::optional<output::ProgramVisualVideoState> video_state) {
    if (!is_visual_type(cue.cue_type)) return;
    VisualProgram& visual = outputs().visual();
    // The order is drawn even when the cue already has a visual on the output, so a restarted cue
    // moves to the top of its layer. Cues of other types return before this and use up no number.
    const std::uint64_t start_order = visual.next_start_order();
    const std::uint64_t now_ms = engine_now_ms();

    output::ProgramVisualEntry entry;
    entry.cue_id = cue.id;
    entry.cue_type = cue.cue_type;
    entry.layer = cue.visual_layer;
    entry.start_order = start_order;
    entry.media_path = cue.cue_type == cue::CueType::image ? cue.image_path : cue.video_path;
    entry.visual_geometry = cue.visual_geometry.value_or(cue::VisualGeometry{});
    entry.video_state = std::move(video_state);
    // Without a timed fade the entry carries no transition, and advance_transitions then has
    // nothing to finish for it.
    if (cue.visual_enter_transition && cue.visual_enter_transition->is_timed_fade())
        entry.transition = cue::VisualTransitionRuntime::start_enter(*cue.visual_enter_transition, now_ms);
    visual.show_visual(output_id, std::move(entry), now_ms, cue_lookup());
}

void Engine::initiate_visual_exit(const cue::CueId& cue_id, cue::VisualTransitionExitReason reason) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return;
    outputs().visual().take_off(*cue, reason, engine_now_ms(), cue_lookup());
}

// True only while the cue's visual is up with a fade exit that has not begun. Once the exit runs
// the answer turns false, so a caller asking again does not wait for a second fade.
bool Engine::should_defer_visual_completion(const cue::CueId& cue_id) const {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue || !is_visual_type(cue->cue_type) || !has_fade_exit(*cue)) return false;
    const output::ProgramVisualEntry* visual = outputs().visual().find_visual(cue_id);
    return visual && !(visual->transition && visual->transition->kind == cue::VisualTransitionKind::exit);
}

// Looks only at the output the cue targets now, while the exit it starts searches the outputs in
// id order.
void Engine::clear_program_output_if_source(const cue::CueId& cue_id, cue::VisualTransitionExitReason reason) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue || !is_visual_type(cue->cue_type)) return;
    if (!outputs().visual().visual_on(VisualProgram::output_of(cue->visual_output_target), cue_id)) return;
    initiate_visual_exit(cue_id, reason);
}

// Position and result are both media times that include the start offset. Without a given position
// it is the timer's elapsed time plus the offset, or the offset alone when the cue has no timer.
std::optional<std::uint64_t> Engine::compute_video_step_target_ms(const cue::CueId& cue_id,
                                                                  std::optional<std::uint64_t> position) const {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return std::nullopt;
    if (!position) {
        std::uint64_t elapsed = 0;
        if (const CueTimer* timer = playback().timers().find(cue_id))
            elapsed = timer_elapsed_ms(*timer, environment().clock->now_mono());
        position = util::saturating_add(elapsed, cue->start_offset_ms);
    }
    std::optional<std::uint64_t> next;
    for (const auto& marker : cue->markers) {
        if (marker.category != cue::TimelineMarkerCategory::presentation_step) continue;
        // A "remaining" marker counts back from the end of the media the cue plays.
        std::uint64_t at = marker.time_ms;
        if (marker.time_mode == cue::MarkerTimeMode::remaining) {
            // With offset 5000, duration 60000 and 10000 remaining, the marker lies at 5000 +
            // 50000 = 55000. A marker longer than the duration falls on the offset, as the
            // unsigned subtraction would wrap.
            at = cue->duration_ms >= marker.time_ms
                     ? util::saturating_add(cue->start_offset_ms, cue->duration_ms - marker.time_ms)
                     : cue->start_offset_ms;
        }
        // Strictly later, so a video holding at a marker gets the following one and not the same
        // again. Keeping the smallest means the markers need not be sorted.
        if (at > *position && (!next || at < *next)) next = at;
    }
    return next;
}

}  // namespace tiberlin::core
