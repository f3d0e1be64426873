#pragma once
// What each logical output shows, as the front end renders it: the display
// mode and source, the video's playback facts, the timer overlays and the
// visual layers with their transitions; and the commissioning state of an
// output showing a test pattern. Written only, except the pattern name,
// which requests carry.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/id.hpp"
#include "cue/types/enums.hpp"
#include "cue/types/visual_placement.hpp"
#include "cue/types/visual_transition.hpp"
#include "json/describe.hpp"
#include "video_transition/video_records.hpp"

namespace tiberlin::output {

enum class OutputDisplayMode : std::uint8_t { black, test_pattern, image, video };

// A seek the front end's player is asked to perform; `sequence` tells
// repeated requests apart.
struct VideoSeekRequest {
    cue::CueId cue_id;
    std::uint64_t time_ms = 0;
    std::uint64_t sequence = 0;
    bool operator==(const VideoSeekRequest&) const = default;
};

// A timer cue's overlay on a program output.
struct OutputOverlay {
    cue::CueId cue_id;
    std::string overlay_type = "timer";  // the only kind
    std::uint64_t remaining_ms = 0;
    cue::TimerOverlayPosition position = cue::TimerOverlayPosition::center;
    std::string label;
    cue::TimerOverlaySize size = cue::TimerOverlaySize::large;
    cue::TimerOverlayContrast contrast = cue::TimerOverlayContrast::normal;
    bool warning = false;
    bool finished = false;
    bool operator==(const OutputOverlay&) const = default;
};

struct ProgramVisualVideoState {
    bool looped = false;
    bool muted = true;
    cue::VideoPlaybackMode playback_mode = cue::VideoPlaybackMode::autonomous;
    bool paused = false;
    bool sync_pending = false;
    std::optional<std::uint64_t> step_target_ms;
    std::optional<VideoSeekRequest> seek_request;
    std::optional<std::uint64_t> expected_media_time_ms;
    std::optional<std::uint64_t> expected_media_time_sampled_at_ms;  // engine ms
    bool operator==(const ProgramVisualVideoState&) const = default;
};

// One visual layer of a program output.
struct ProgramVisualEntry {
    cue::CueId cue_id;
    cue::CueType cue_type = cue::CueType::image;
    std::int32_t layer = 0;
    std::uint64_t start_order = 0;
    std::optional<std::string> media_path;
    cue::VisualGeometry visual_geometry;
    std::optional<ProgramVisualVideoState> video_state;
    std::optional<cue::VisualTransitionRuntime> transition;
    bool operator==(const ProgramVisualEntry&) const = default;
};

struct ProgramOutputState {
    OutputDisplayMode display_mode = OutputDisplayMode::black;
    std::optional<cue::CueId> source_cue_id;
    std::optional<std::string> image_path;
    cue::ImageFitMode image_fit_mode = cue::ImageFitMode::contain;
    std::optional<std::string> video_path;
    cue::ImageFitMode video_fit_mode = cue::ImageFitMode::contain;
    cue::VisualGeometry visual_geometry;
    bool video_loop = false;
    bool video_muted = true;
    cue::VideoPlaybackMode video_playback_mode = cue::VideoPlaybackMode::autonomous;
    bool video_paused = false;
    bool video_sync_pending = false;
    std::optional<std::uint64_t> video_step_target_ms;
    std::optional<VideoSeekRequest> video_seek_request;
    std::optional<std::uint64_t> video_expected_media_time_ms;
    std::optional<std::uint64_t> video_expected_media_time_sampled_at_ms;  // engine ms
    std::optional<std::string> video_next_path;
    std::optional<cue::CueId> video_next_source_cue_id;
    std::optional<video_transition::VideoTransitionState> video_next_transition_state;
    std::optional<video_transition::VideoTransitionType> video_next_transition_type;
    std::optional<std::uint16_t> video_next_transition_progress;
    std::string background = "black";
    bool blacked_out = false;
    bool safe_area_enabled = false;
    std::vector<OutputOverlay> overlays;
    std::vector<ProgramVisualEntry> visuals;

    bool operator==(const ProgramOutputState&) const = default;
};

enum class CommissioningPattern : std::uint8_t {
    alignment_grid,
    keystone_corners,
    geometry_circles,
    overscan_borders,
    centre_crosshair,
    checkerboard,
    focus,
    grayscale,
    colour_grid,
    gradient,
    moving_sweep
};

struct CommissioningOutputState {
    bool active = false;
    CommissioningPattern pattern = CommissioningPattern::alignment_grid;
    std::uint64_t started_at_engine_ms = 0;
    bool operator==(const CommissioningOutputState&) const = default;
};

}  // namespace tiberlin::output

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE_ENUM(output::OutputDisplayMode, "OutputDisplayMode", "black", "test_pattern", "image", "video");

TIBERLIN_JSON_DESCRIBE(output::VideoSeekRequest, "VideoSeekRequest",
                       member("cue_id", &T::cue_id),
                       member("time_ms", &T::time_ms),
                       member("sequence", &T::sequence));

TIBERLIN_JSON_DESCRIBE(output::OutputOverlay, "OutputOverlay",
                       member("cue_id", &T::cue_id),
                       member("overlay_type", &T::overlay_type),
                       member("remaining_ms", &T::remaining_ms),
                       member("position", &T::position),
                       member("label", &T::label),
                       member("size", &T::size),
                       member("contrast", &T::contrast),
                       member("warning", &T::warning),
                       member("finished", &T::finished));

TIBERLIN_JSON_DESCRIBE(output::ProgramVisualVideoState, "ProgramVisualVideoState",
                       member("looped", &T::looped),
                       member("muted", &T::muted),
                       member("playback_mode", &T::playback_mode),
                       member("paused", &T::paused),
                       member("sync_pending", &T::sync_pending),
                       member("step_target_ms", &T::step_target_ms).omit_when_none(),
                       member("seek_request", &T::seek_request).omit_when_none(),
                       member("expected_media_time_ms", &T::expected_media_time_ms).omit_when_none(),
                       member("expected_media_time_sampled_at_ms", &T::expected_media_time_sampled_at_ms).omit_when_none());

TIBERLIN_JSON_DESCRIBE(output::ProgramVisualEntry, "ProgramVisualEntry",
                       member("cue_id", &T::cue_id),
                       member("cue_type", &T::cue_type),
                       member("layer", &T::layer),
                       member("start_order", &T::start_order),
                       member("media_path", &T::media_path),
                       member("visual_geometry", &T::visual_geometry),
                       member("video_state", &T::video_state),
                       member("transition", &T::transition).omit_when_none());

TIBERLIN_JSON_DESCRIBE(output::ProgramOutputState, "ProgramOutputState",
                       member("display_mode", &T::display_mode),
                       member("source_cue_id", &T::source_cue_id),
                       member("image_path", &T::image_path),
                       member("image_fit_mode", &T::image_fit_mode),
                       member("video_path", &T::video_path),
                       member("video_fit_mode", &T::video_fit_mode),
                       member("visual_geometry", &T::visual_geometry),
                       member("video_loop", &T::video_loop),
                       member("video_muted", &T::video_muted),
                       member("video_playback_mode", &T::video_playback_mode),
                       member("video_paused", &T::video_paused),
                       member("video_sync_pending", &T::video_sync_pending),
                       member("video_step_target_ms", &T::video_step_target_ms).omit_when_none(),
                       member("video_seek_request", &T::video_seek_request).omit_when_none(),
                       member("video_expected_media_time_ms", &T::video_expected_media_time_ms).omit_when_none(),
                       member("video_expected_media_time_sampled_at_ms", &T::video_expected_media_time_sampled_at_ms) .omit_when_none(),
                       member("video_next_path", &T::video_next_path).omit_when_none(),
                       member("video_next_source_cue_id", &T::video_next_source_cue_id).omit_when_none(),
                       member("video_next_transition_state", &T::video_next_transition_state).omit_when_none(),
                       member("video_next_transition_type", &T::video_next_transition_type).omit_when_none(),
                       member("video_next_transition_progress", &T::video_next_transition_progress).omit_when_none(),
                       member("background", &T::background),
                       member("blacked_out", &T::blacked_out),
                       member("safe_area_enabled", &T::safe_area_enabled),
                       member("overlays", &T::overlays).omit_when_empty(),
                       member("visuals", &T::visuals).omit_when_empty());

TIBERLIN_JSON_DESCRIBE_ENUM(output::CommissioningPattern, "CommissioningPattern", "alignment_grid", "keystone_corners",
                            "geometry_circles", "overscan_borders", "centre_crosshair", "checkerboard", "focus",
                            "grayscale", "colour_grid", "gradient", "moving_sweep");

TIBERLIN_JSON_DESCRIBE(output::CommissioningOutputState, "CommissioningOutputState",
                       member("active", &T::active),
                       member("pattern", &T::pattern),
                       member("started_at_engine_ms", &T::started_at_engine_ms));

}  // namespace tiberlin::json

// Compiled once, in program_output_state.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::VideoSeekRequest)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::OutputOverlay)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::ProgramVisualVideoState)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::ProgramVisualEntry)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::ProgramOutputState)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::output::CommissioningOutputState)
