#include "video_transition/video_records.hpp"

#include <fmt/format.h>

#include "cue/types/cue.hpp"

namespace tiberlin::video_transition {

namespace {

bool shows_video(const cue::Cue& cue) { return cue.cue_type == cue::CueType::video && cue.video_path.has_value(); }

}  // namespace

std::optional<VideoProgramState> video_program_state_from_cue(const cue::Cue& cue, std::uint64_t position_ms,
                                                              bool audio_active, bool is_paused) {
    if (!shows_video(cue)) return std::nullopt;
    VideoProgramState p;
    p.cue_id = cue.id;
    p.video_path = cue.video_path;
    p.position_ms = position_ms;
    p.output_target = cue.visual_output_target;
    p.is_paused = is_paused;
    p.audio_active = audio_active;
    p.is_muted = cue.video_muted;
    p.fit_mode = cue.video_fit_mode;
    p.visual_geometry = cue.visual_geometry.value_or(cue::VisualGeometry{});
    p.is_looping = cue.video_loop;
    p.playback_mode = cue.video_playback_mode;
    return p;
}

std::optional<VideoNextState> video_next_state_from_cue(const cue::Cue& cue,
                                                        std::optional<VideoTransitionType> transition_type,
                                                        std::optional<std::uint64_t> transition_duration_ms) {
    if (!shows_video(cue)) return std::nullopt;
    VideoNextState n;
    n.cue_id = cue.id;
    n.video_path = cue.video_path;
    n.transition_type = transition_type.value_or(cue.video_default_transition_type);
    n.transition_duration_ms = transition_duration_ms.value_or(cue.video_default_transition_duration_ms);
    n.output_target = cue.visual_output_target;
    n.fit_mode = cue.video_fit_mode;
    n.visual_geometry = cue.visual_geometry.value_or(cue::VisualGeometry{});
    n.is_looping = cue.video_loop;
    n.is_muted = cue.video_muted;
    n.playback_mode = cue.video_playback_mode;
    n.start_offset_ms = cue.start_offset_ms;
    return n;
}

Result<void> validate_transition_request(const VideoNextState& next, const std::optional<cue::CueId>& program_cue_id) {
    if (!next.cue_id) return fail("No Next cue is prepared");
    if (next.readiness != cue::MediaReadiness::ready) return fail("Next is not ready");
    if (next.transition_type == VideoTransitionType::dissolve &&
        (next.transition_duration_ms == 0 || next.transition_duration_ms > kMaxDissolveDurationMs)) {
        return fail(fmt::format("Dissolve duration must be between 1 ms and {} ms", kMaxDissolveDurationMs));
    }
    if (program_cue_id && *program_cue_id == *next.cue_id) return fail("Cannot Take a cue onto itself");
    return {};
}

}  // namespace tiberlin::video_transition

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::video_transition::VideoTransition)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::video_transition::VideoProgramState)
TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::video_transition::VideoNextState)
