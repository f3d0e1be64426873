#pragma once
// What the engine keeps about the video on air and the prepared video
// "Next", for the front end to render: the program, the Next and the record
// of the last Take. Written only, as part of the engine state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cue/id.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/visual_placement.hpp"
#include "json/describe.hpp"
#include "util/result.hpp"
#include "video_transition/video_transition_type.hpp"

namespace tiberlin::cue {
struct Cue;
}

namespace tiberlin::video_transition {

// `idle` and `preparing` belong to the vocabulary; nothing produces them.
enum class VideoTransitionState : std::uint8_t { idle, preparing, ready, taking, completed, interrupted, failed };

struct VideoTransition {
    VideoTransitionState state = VideoTransitionState::idle;
    VideoTransitionType transition_type = VideoTransitionType::cut;
    std::uint64_t duration_ms = 0;
    std::uint64_t started_at_ms = 0;  // engine ms; 0 until a Take starts
    std::optional<std::uint64_t> finished_at_ms;
    std::uint16_t last_progress_permillage = 0;
    std::optional<cue::CueId> previous_program_cue_id;
    std::optional<cue::CueId> next_cue_id;
    std::optional<std::string> failure_message;
};

struct VideoProgramState {
    std::optional<cue::CueId> cue_id;
    std::optional<std::string> video_path;
    std::uint64_t position_ms = 0;
    std::optional<cue::VisualOutputTarget> output_target;
    bool is_paused = false;
    bool audio_active = false;
    bool is_muted = true;
    cue::ImageFitMode fit_mode = cue::ImageFitMode::contain;
    cue::VisualGeometry visual_geometry;
    bool is_looping = false;
    cue::VideoPlaybackMode playback_mode = cue::VideoPlaybackMode::autonomous;

    bool operator==(const VideoProgramState&) const = default;
};

struct VideoNextState {
    std::optional<cue::CueId> cue_id;
    std::optional<std::string> video_path;
    cue::MediaReadiness readiness = cue::MediaReadiness::loading;
    VideoTransitionType transition_type = VideoTransitionType::cut;
    std::uint64_t transition_duration_ms = 0;
    std::optional<cue::VisualOutputTarget> output_target;
    std::optional<std::string> failure_message;
    cue::ImageFitMode fit_mode = cue::ImageFitMode::contain;
    cue::VisualGeometry visual_geometry;
    bool is_looping = false;
    bool is_muted = true;
    cue::VideoPlaybackMode playback_mode = cue::VideoPlaybackMode::autonomous;
    std::uint64_t start_offset_ms = 0;
};

inline constexpr std::uint64_t kMaxDissolveDurationMs = 30000;

// The program a video cue with a video path puts on air; none for any other cue.
std::optional<VideoProgramState> video_program_state_from_cue(const cue::Cue& cue, std::uint64_t position_ms,
                                                              bool audio_active, bool is_paused);
// The Next a video cue with a video path prepares, with the requested
// transition or the cue's defaults; none for any other cue.
std::optional<VideoNextState> video_next_state_from_cue(const cue::Cue& cue,
                                                        std::optional<VideoTransitionType> transition_type,
                                                        std::optional<std::uint64_t> transition_duration_ms);
// Whether a Take of `next` may start over the program's cue.
Result<void> validate_transition_request(const VideoNextState& next, const std::optional<cue::CueId>& program_cue_id);

}  // namespace tiberlin::video_transition

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(video_transition::VideoTransitionState, "VideoTransitionState", "idle", "preparing",
                            "ready", "taking", "completed", "interrupted", "failed");

TIBERLIN_JSON_DESCRIBE(video_transition::VideoTransition, "VideoTransition",
                       member("state", &T::state),
                       member("transition_type", &T::transition_type),
                       member("duration_ms", &T::duration_ms),
                       member("started_at_ms", &T::started_at_ms),
                       member("finished_at_ms", &T::finished_at_ms).omit_when_none(),
                       member("last_progress_permillage", &T::last_progress_permillage),
                       member("previous_program_cue_id", &T::previous_program_cue_id).omit_when_none(),
                       member("next_cue_id", &T::next_cue_id).omit_when_none(),
                       member("failure_message", &T::failure_message).omit_when_none());

TIBERLIN_JSON_DESCRIBE(video_transition::VideoProgramState, "VideoProgramState",
                       member("cue_id", &T::cue_id).omit_when_none(),
                       member("video_path", &T::video_path).omit_when_none(),
                       member("position_ms", &T::position_ms),
                       member("output_target", &T::output_target).omit_when_none(),
                       member("is_paused", &T::is_paused),
                       member("audio_active", &T::audio_active),
                       member("is_muted", &T::is_muted),
                       member("fit_mode", &T::fit_mode),
                       member("visual_geometry", &T::visual_geometry),
                       member("is_looping", &T::is_looping),
                       member("playback_mode", &T::playback_mode));

TIBERLIN_JSON_DESCRIBE(video_transition::VideoNextState, "VideoNextState",
                       member("cue_id", &T::cue_id).omit_when_none(),
                       member("video_path", &T::video_path).omit_when_none(),
                       member("readiness", &T::readiness),
                       member("transition_type", &T::transition_type),
                       member("transition_duration_ms", &T::transition_duration_ms),
                       member("output_target", &T::output_target).omit_when_none(),
                       member("failure_message", &T::failure_message).omit_when_none(),
                       member("fit_mode", &T::fit_mode),
                       member("visual_geometry", &T::visual_geometry),
                       member("is_looping", &T::is_looping),
                       member("is_muted", &T::is_muted),
                       member("playback_mode", &T::playback_mode),
                       member("start_offset_ms", &T::start_offset_ms));

}  // namespace tiberlin::json

// Compiled once, in video_records.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::video_transition::VideoTransition)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::video_transition::VideoProgramState)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::video_transition::VideoNextState)
