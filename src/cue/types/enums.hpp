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
template <>
struct Describe<cue::CueStatus> {
    static constexpr std::string_view name = "CueStatus";
    static constexpr std::array spellings{"idle"sv,    "armed"sv,      "pre_waiting"sv,  "condition_waiting"sv,
                                          "running"sv, "paused"sv,     "post_waiting"sv, "completed"sv,
                                          "stopped"sv, "fading_out"sv, "error"sv,        "locked"sv};
};
template <>
struct Describe<cue::FadeCurve> {
    static constexpr std::string_view name = "FadeCurve";
    static constexpr std::array spellings{"linear"sv, "exponential"sv};
};
template <>
struct Describe<cue::ContinueMode> {
    static constexpr std::string_view name = "ContinueMode";
    static constexpr std::array spellings{"manual"sv, "auto_continue"sv, "auto_follow"sv};
};
template <>
struct Describe<cue::MediaReadiness> {
    static constexpr std::string_view name = "MediaReadiness";
    static constexpr std::array spellings{"unloaded"sv, "loading"sv, "preview_ready"sv,
                                          "ready"sv,    "failed"sv,  "missing"sv};
};
template <>
struct Describe<cue::ImageFitMode> {
    static constexpr std::string_view name = "ImageFitMode";
    static constexpr std::array spellings{"contain"sv, "cover"sv, "stretch"sv};
};
template <>
struct Describe<cue::VideoPlaybackMode> {
    static constexpr std::string_view name = "VideoPlaybackMode";
    static constexpr std::array spellings{"autonomous"sv, "stepped"sv};
};
template <>
struct Describe<cue::CallMode> {
    static constexpr std::string_view name = "CallMode";
    static constexpr std::array spellings{"fire_and_continue"sv, "wait_for_completion"sv};
};
template <>
struct Describe<cue::GroupMode> {
    static constexpr std::string_view name = "GroupMode";
    static constexpr std::array spellings{"sequential"sv, "scene"sv};
};
template <>
struct Describe<cue::TimerOverlayPosition> {
    static constexpr std::string_view name = "TimerOverlayPosition";
    static constexpr std::array spellings{"center"sv,    "top"sv,         "bottom"sv,      "top_left"sv,
                                          "top_right"sv, "bottom_left"sv, "bottom_right"sv};
};
template <>
struct Describe<cue::TimerOverlaySize> {
    static constexpr std::string_view name = "TimerOverlaySize";
    static constexpr std::array spellings{"small"sv, "medium"sv, "large"sv};
};
template <>
struct Describe<cue::TimerOverlayContrast> {
    static constexpr std::string_view name = "TimerOverlayContrast";
    static constexpr std::array spellings{"normal"sv, "strong"sv};
};
template <>
struct Describe<cue::TimerStartMode> {
    static constexpr std::string_view name = "TimerStartMode";
    static constexpr std::array spellings{"auto"sv, "manual"sv};
};
template <>
struct Describe<cue::MemoImportance> {
    static constexpr std::string_view name = "MemoImportance";
    static constexpr std::array spellings{"info"sv, "important"sv, "critical"sv};
};

}  // namespace tiberlin::json
