// The visuals of started image and video cues on the program outputs: each
// output keeps its visuals in drawing order (layer, then start order), and
// its source and display members always describe the topmost one. A visual
// leaves at once, or through an exit fade that the tick finishes.

#include <algorithm>

#include "core/engine/components.hpp"
#include "util/saturating_time.hpp"

namespace tiberlin::core {

namespace {

bool is_visual_type(cue::CueType type) { return type == cue::CueType::image || type == cue::CueType::video; }

bool has_fade_exit(const cue::Cue& cue) {
    return cue.visual_exit_transition && cue.visual_exit_transition->is_timed_fade();
}

bool is_exiting(const output::ProgramVisualEntry& entry) {
    return entry.transition && entry.transition->kind == cue::VisualTransitionKind::exit;
}

void sort_drawing_order(std::vector<output::ProgramVisualEntry>& visuals) {
    std::stable_sort(visuals.begin(), visuals.end(), [](const auto& a, const auto& b) {
        if (a.layer != b.layer) return a.layer < b.layer;
        return a.start_order < b.start_order;
    });
}

// The output a cue's visual lives on: its own output, else the main one.
std::string output_id_of(const cue::Cue& cue) {
    if (cue.visual_output_target && cue.visual_output_target->kind() == cue::VisualOutputTarget::Kind::output_id)
        return cue.visual_output_target->output_id();
    return std::string(output::kMainOutputId);
}

void reset_video_members(output::ProgramOutputState& program) {
    program.video_loop = false;
    program.video_muted = true;
    program.video_playback_mode = cue::VideoPlaybackMode::autonomous;
    program.video_paused = false;
    program.video_sync_pending = false;
    program.video_step_target_ms.reset();
    program.video_seek_request.reset();
    program.video_expected_media_time_ms.reset();
    program.video_expected_media_time_sampled_at_ms.reset();
}

}  // namespace

void Engine::add_visual_instance(const std::string& output_id, const cue::Cue& cue,
                                 std::optional<output::ProgramVisualVideoState> video_state) {
    if (!is_visual_type(cue.cue_type)) return;
    const std::uint64_t start_order = ++outputs().visual_start_counter;
    const std::uint64_t now_ms = engine_now_ms();

    output::ProgramVisualEntry entry;
    entry.cue_id = cue.id;
    entry.cue_type = cue.cue_type;
    entry.layer = cue.visual_layer;
    entry.start_order = start_order;
    entry.media_path = cue.cue_type == cue::CueType::image ? cue.image_path : cue.video_path;
    entry.visual_geometry = cue.visual_geometry.value_or(cue::VisualGeometry{});
    entry.video_state = std::move(video_state);
    if (cue.visual_enter_transition && cue.visual_enter_transition->is_timed_fade())
        entry.transition = cue::VisualTransitionRuntime::start_enter(*cue.visual_enter_transition, now_ms);

    auto& visuals = program_output_for_id_mut(output_id).visuals;
    auto same = std::find_if(visuals.begin(), visuals.end(), [&](const auto& v) { return v.cue_id == cue.id; });
    if (same != visuals.end()) {
        *same = std::move(entry);
    } else {
        // The visual it covers on its layer fades out when its cue says so.
        for (auto it = visuals.rbegin(); it != visuals.rend(); ++it) {
            if (it->layer != cue.visual_layer || is_exiting(*it)) continue;
            const cue::Cue* covered = get_cue(it->cue_id);
            if (covered && has_fade_exit(*covered)) {
                it->transition = cue::VisualTransitionRuntime::start_exit(
                    *covered->visual_exit_transition, now_ms, cue::VisualTransitionExitReason::replacement);
            }
            break;
        }
        visuals.push_back(std::move(entry));
    }
    sort_drawing_order(visuals);
    program_output_for_id_mut(output_id).blacked_out = false;
    derive_program_output_from_top_visual(output_id);
}

void Engine::derive_program_output_from_top_visual(const std::string& output_id) {
    auto found = outputs().program_output.find(output_id);
    if (found != outputs().program_output.end() && !found->second.visuals.empty()) {
        output::ProgramOutputState& program = found->second;
        const output::ProgramVisualEntry& top = program.visuals.back();
        const cue::Cue* cue = get_cue(top.cue_id);
        program.source_cue_id = top.cue_id;
        program.visual_geometry = top.visual_geometry;
        if (top.cue_type == cue::CueType::image) {
            program.display_mode = output::OutputDisplayMode::image;
            program.image_path = top.media_path;
            program.image_fit_mode = cue ? cue->image_fit_mode : cue::ImageFitMode::contain;
            program.video_path.reset();
            program.video_fit_mode = cue::ImageFitMode::contain;
            reset_video_members(program);
        } else if (top.cue_type == cue::CueType::video) {
            program.display_mode = output::OutputDisplayMode::video;
            program.image_path.reset();
            program.video_path = top.media_path;
            program.video_fit_mode = cue ? cue->video_fit_mode : cue::ImageFitMode::contain;
            if (top.video_state) {
                const auto& video = *top.video_state;
                program.video_loop = video.looped;
                program.video_muted = video.muted;
                program.video_playback_mode = video.playback_mode;
                program.video_paused = video.paused;
                program.video_sync_pending = video.sync_pending;
                program.video_step_target_ms = video.step_target_ms;
                program.video_seek_request = video.seek_request;
                program.video_expected_media_time_ms = video.expected_media_time_ms;
                program.video_expected_media_time_sampled_at_ms = video.expected_media_time_sampled_at_ms;
            } else {
                reset_video_members(program);
            }
        } else {
            program.display_mode = output::OutputDisplayMode::black;
            program.source_cue_id.reset();
            program.image_path.reset();
            program.video_path.reset();
        }
        return;
    }

    output::ProgramOutputState& program = program_output_for_id_mut(output_id);
    if (program.display_mode != output::OutputDisplayMode::test_pattern)
        program.display_mode = output::OutputDisplayMode::black;
    program.source_cue_id.reset();
    program.image_path.reset();
    program.video_path.reset();
    program.image_fit_mode = cue::ImageFitMode::contain;
    program.video_fit_mode = cue::ImageFitMode::contain;
    reset_video_members(program);
}

void Engine::initiate_visual_exit(const cue::CueId& cue_id, cue::VisualTransitionExitReason reason) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue) return;
    for (auto& [output_id, program] : outputs().program_output) {
        auto& visuals = program.visuals;
        auto it = std::find_if(visuals.begin(), visuals.end(), [&](const auto& v) { return v.cue_id == cue_id; });
        if (it == visuals.end()) continue;
        if (is_exiting(*it)) return;
        if (has_fade_exit(*cue)) {
            it->transition =
                cue::VisualTransitionRuntime::start_exit(*cue->visual_exit_transition, engine_now_ms(), reason);
        } else {
            visuals.erase(it);
        }
        // A copy: the lookup may insert into the map being walked.
        const std::string id = output_id;
        derive_program_output_from_top_visual(id);
        return;
    }
}

bool Engine::should_defer_visual_completion(const cue::CueId& cue_id) const {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue || !is_visual_type(cue->cue_type) || !has_fade_exit(*cue)) return false;
    for (const auto& [output_id, program] : outputs().program_output) {
        for (const auto& visual : program.visuals) {
            if (visual.cue_id == cue_id) return !is_exiting(visual);
        }
    }
    return false;
}

void Engine::clear_program_output_if_source(const cue::CueId& cue_id, cue::VisualTransitionExitReason reason) {
    const cue::Cue* cue = get_cue(cue_id);
    if (!cue || !is_visual_type(cue->cue_type)) return;
    auto found = outputs().program_output.find(output_id_of(*cue));
    if (found == outputs().program_output.end()) return;
    const auto& visuals = found->second.visuals;
    if (std::none_of(visuals.begin(), visuals.end(), [&](const auto& v) { return v.cue_id == cue_id; })) return;
    initiate_visual_exit(cue_id, reason);
}

void Engine::clear_all_visual_compositions() {
    std::vector<std::string> ids;
    for (const auto& [id, program] : outputs().program_output) ids.push_back(id);
    for (const auto& id : ids) {
        auto& program = program_output_for_id_mut(id);
        program.visuals.clear();
        program.overlays.clear();
        derive_program_output_from_top_visual(id);
    }
}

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
            at = cue->duration_ms >= marker.time_ms
                     ? util::saturating_add(cue->start_offset_ms, cue->duration_ms - marker.time_ms)
                     : cue->start_offset_ms;
        }
        if (at > *position && (!next || at < *next)) next = at;
    }
    return next;
}

}  // namespace tiberlin::core
