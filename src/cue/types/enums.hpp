#pragma once
// The kind and status of a cue and the option enumerations of the cue record,
// in declaration order (the order shows in error lists).

#include <array>
#include <string_view>

#include "json/describe.hpp"

namespace tiberlin::cue {

// The cue types, each with its spelling, in declaration order. The enum and
// its spellings come from this one list; GO finds each type's start,
// `start_<type>_cue` (core/engine/playback/cue_start.hpp), and preflight its
// checks, `check_<type>_cue` (preflight/cue_type_checks.hpp), by the same list.
#define TIBERLIN_CUE_TYPES(X) \
    X(group, "group")         \
    X(audio, "audio")         \
    X(memo, "memo")           \
    X(wait, "wait")           \
    X(stop, "stop")           \
    X(osc, "osc")             \
    X(midi, "midi")           \
    X(http, "http")           \
    X(image, "image")         \
    X(video, "video")         \
    X(call, "call")           \
    X(timer, "timer")

#define TIBERLIN_CUE_TYPE_ENUMERATOR(type, spelling) type,
enum class CueType { TIBERLIN_CUE_TYPES(TIBERLIN_CUE_TYPE_ENUMERATOR) };
#undef TIBERLIN_CUE_TYPE_ENUMERATOR

// Reported only, never read.
enum class CueStatus {
    idle,
    armed,
    pre_waiting,
    condition_waiting,
    running,
    paused,
    post_waiting,
    completed,
    stopped,
    fading_out,
    error,
    locked
};
enum class FadeCurve { linear, exponential };
enum class ContinueMode { manual, auto_continue, auto_follow };
enum class MediaReadiness { unloaded, loading, preview_ready, ready, failed, missing };
enum class ImageFitMode { contain, cover, stretch };
enum class VideoPlaybackMode { autonomous, stepped };
enum class CallMode { fire_and_continue, wait_for_completion };
enum class GroupMode { sequential, scene };
enum class TimerOverlayPosition { center, top, bottom, top_left, top_right, bottom_left, bottom_right };
enum class TimerOverlaySize { small, medium, large };
enum class TimerOverlayContrast { normal, strong };
enum class TimerStartMode { auto_start, manual };
enum class MemoImportance { info, important, critical };

}  // namespace tiberlin::cue

namespace tiberlin::json {

using namespace std::string_view_literals;

template <>
struct Describe<cue::CueType> {
    static constexpr std::string_view name = "CueType";
#define TIBERLIN_CUE_TYPE_SPELLING(type, spelling) std::string_view(spelling),
    static constexpr std::array spellings{TIBERLIN_CUE_TYPES(TIBERLIN_CUE_TYPE_SPELLING)};
#undef TIBERLIN_CUE_TYPE_SPELLING
};
TIBERLIN_JSON_DESCRIBE_ENUM(cue::CueStatus, "CueStatus", "idle", "armed", "pre_waiting", "condition_waiting", "running",
                            "paused", "post_waiting", "completed", "stopped", "fading_out", "error", "locked");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::FadeCurve, "FadeCurve", "linear", "exponential");
TIBERLIN_JSON_DESCRIBE_ENUM(cue::ContinueMode, "ContinueMode", "manual", "auto_continue", "auto_follow");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::MediaReadiness, "MediaReadiness", "unloaded", "loading", "preview_ready", "ready",
                            "failed", "missing");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::ImageFitMode, "ImageFitMode", "contain", "cover", "stretch");
TIBERLIN_JSON_DESCRIBE_ENUM(cue::VideoPlaybackMode, "VideoPlaybackMode", "autonomous", "stepped");
TIBERLIN_JSON_DESCRIBE_ENUM(cue::CallMode, "CallMode", "fire_and_continue", "wait_for_completion");
TIBERLIN_JSON_DESCRIBE_ENUM(cue::GroupMode, "GroupMode", "sequential", "scene");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::TimerOverlayPosition, "TimerOverlayPosition", "center", "top", "bottom", "top_left",
                            "top_right", "bottom_left", "bottom_right");

TIBERLIN_JSON_DESCRIBE_ENUM(cue::TimerOverlaySize, "TimerOverlaySize", "small", "medium", "large");
TIBERLIN_JSON_DESCRIBE_ENUM(cue::TimerOverlayContrast, "TimerOverlayContrast", "normal", "strong");
TIBERLIN_JSON_DESCRIBE_ENUM(cue::TimerStartMode, "TimerStartMode", "auto", "manual");
TIBERLIN_JSON_DESCRIBE_ENUM(cue::MemoImportance, "MemoImportance", "info", "important", "critical");

}  // namespace tiberlin::json
