#pragma once
// Audio analysis events: waveforms, beat-grid and first-beat analyses, and
// the progress and result of a file's analysis.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/audio_analysis_result.hpp"
#include "analysis/beat_grid_suggestion.hpp"
#include "analysis/first_beat_suggestion.hpp"
#include "audio/waveform_bucket.hpp"
#include "cue/id.hpp"
#include "json/describe.hpp"

namespace tiberlin::ipc::events {

struct WaveformReady {
    std::string file_path;
    std::string status;
    std::uint64_t duration_ms = 0;
    std::vector<float> peaks;
    std::vector<float> thumbnail_peaks;
    std::vector<audio::WaveformBucket> buckets;

    bool operator==(const WaveformReady&) const = default;
};

struct WaveformError {
    std::string file_path;
    std::string message;

    bool operator==(const WaveformError&) const = default;
};

struct BeatGridAnalysisStarted {
    cue::CueId cue_id;

    bool operator==(const BeatGridAnalysisStarted&) const = default;
};

struct BeatGridAnalysisComplete {
    cue::CueId cue_id;
    analysis::BeatGridSuggestion suggestion;

    bool operator==(const BeatGridAnalysisComplete&) const = default;
};

struct BeatGridAnalysisFailed {
    cue::CueId cue_id;
    std::string reason;

    bool operator==(const BeatGridAnalysisFailed&) const = default;
};

struct BeatGridAnalysisCancelled {
    cue::CueId cue_id;

    bool operator==(const BeatGridAnalysisCancelled&) const = default;
};

struct FirstBeatAnalysisStarted {
    cue::CueId cue_id;

    bool operator==(const FirstBeatAnalysisStarted&) const = default;
};

struct FirstBeatAnalysisComplete {
    cue::CueId cue_id;
    analysis::FirstBeatSuggestion suggestion;

    bool operator==(const FirstBeatAnalysisComplete&) const = default;
};

struct FirstBeatAnalysisFailed {
    cue::CueId cue_id;
    std::string reason;

    bool operator==(const FirstBeatAnalysisFailed&) const = default;
};

struct FirstBeatAnalysisCancelled {
    cue::CueId cue_id;

    bool operator==(const FirstBeatAnalysisCancelled&) const = default;
};

struct AudioAnalysisProgress {
    std::optional<std::string> cue_id;
    std::optional<std::string> file_path;
    std::string stage;
    std::string message;
    std::optional<float> progress;

    bool operator==(const AudioAnalysisProgress&) const = default;
};

struct AudioAnalysisComplete {
    std::optional<std::string> cue_id;
    std::string file_path;
    analysis::AudioAnalysisResult result;

    bool operator==(const AudioAnalysisComplete&) const = default;
};

}  // namespace tiberlin::ipc::events

namespace tiberlin::json {

template <>
struct Describe<ipc::events::WaveformReady> {
    using T = ipc::events::WaveformReady;
    static constexpr std::string_view name = "Event::WaveformReady";
    static constexpr std::string_view tag_value = "waveform_ready";
    template <class = void>
    static auto members() {
        return json::members(member("file_path", &T::file_path), member("status", &T::status),
                             member("duration_ms", &T::duration_ms), member("peaks", &T::peaks),
                             member("thumbnail_peaks", &T::thumbnail_peaks), member("buckets", &T::buckets));
    }
};

template <>
struct Describe<ipc::events::WaveformError> {
    using T = ipc::events::WaveformError;
    static constexpr std::string_view name = "Event::WaveformError";
    static constexpr std::string_view tag_value = "waveform_error";
    template <class = void>
    static auto members() { return json::members(member("file_path", &T::file_path), member("message", &T::message)); }
};

template <>
struct Describe<ipc::events::BeatGridAnalysisStarted> {
    using T = ipc::events::BeatGridAnalysisStarted;
    static constexpr std::string_view name = "Event::BeatGridAnalysisStarted";
    static constexpr std::string_view tag_value = "beat_grid_analysis_started";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::BeatGridAnalysisComplete> {
    using T = ipc::events::BeatGridAnalysisComplete;
    static constexpr std::string_view name = "Event::BeatGridAnalysisComplete";
    static constexpr std::string_view tag_value = "beat_grid_analysis_complete";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id), member("suggestion", &T::suggestion)); }
};

template <>
struct Describe<ipc::events::BeatGridAnalysisFailed> {
    using T = ipc::events::BeatGridAnalysisFailed;
    static constexpr std::string_view name = "Event::BeatGridAnalysisFailed";
    static constexpr std::string_view tag_value = "beat_grid_analysis_failed";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id), member("reason", &T::reason)); }
};

template <>
struct Describe<ipc::events::BeatGridAnalysisCancelled> {
    using T = ipc::events::BeatGridAnalysisCancelled;
    static constexpr std::string_view name = "Event::BeatGridAnalysisCancelled";
    static constexpr std::string_view tag_value = "beat_grid_analysis_cancelled";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::FirstBeatAnalysisStarted> {
    using T = ipc::events::FirstBeatAnalysisStarted;
    static constexpr std::string_view name = "Event::FirstBeatAnalysisStarted";
    static constexpr std::string_view tag_value = "first_beat_analysis_started";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::FirstBeatAnalysisComplete> {
    using T = ipc::events::FirstBeatAnalysisComplete;
    static constexpr std::string_view name = "Event::FirstBeatAnalysisComplete";
    static constexpr std::string_view tag_value = "first_beat_analysis_complete";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id), member("suggestion", &T::suggestion)); }
};

template <>
struct Describe<ipc::events::FirstBeatAnalysisFailed> {
    using T = ipc::events::FirstBeatAnalysisFailed;
    static constexpr std::string_view name = "Event::FirstBeatAnalysisFailed";
    static constexpr std::string_view tag_value = "first_beat_analysis_failed";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id), member("reason", &T::reason)); }
};

template <>
struct Describe<ipc::events::FirstBeatAnalysisCancelled> {
    using T = ipc::events::FirstBeatAnalysisCancelled;
    static constexpr std::string_view name = "Event::FirstBeatAnalysisCancelled";
    static constexpr std::string_view tag_value = "first_beat_analysis_cancelled";
    template <class = void>
    static auto members() { return json::members(member("cue_id", &T::cue_id)); }
};

template <>
struct Describe<ipc::events::AudioAnalysisProgress> {
    using T = ipc::events::AudioAnalysisProgress;
    static constexpr std::string_view name = "Event::AudioAnalysisProgress";
    static constexpr std::string_view tag_value = "audio_analysis_progress";
    template <class = void>
    static auto members() {
        return json::members(member("cue_id", &T::cue_id), member("file_path", &T::file_path),
                             member("stage", &T::stage), member("message", &T::message),
                             member("progress", &T::progress));
    }
};

template <>
struct Describe<ipc::events::AudioAnalysisComplete> {
    using T = ipc::events::AudioAnalysisComplete;
    static constexpr std::string_view name = "Event::AudioAnalysisComplete";
    static constexpr std::string_view tag_value = "audio_analysis_complete";
    template <class = void>
    static auto members() {
        return json::members(member("cue_id", &T::cue_id), member("file_path", &T::file_path),
                             member("result", &T::result));
    }
};

}  // namespace tiberlin::json

// Compiled once, in events_analysis.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::WaveformReady)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::WaveformError)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::BeatGridAnalysisStarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::BeatGridAnalysisComplete)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::BeatGridAnalysisFailed)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::BeatGridAnalysisCancelled)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::FirstBeatAnalysisStarted)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::FirstBeatAnalysisComplete)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::FirstBeatAnalysisFailed)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::FirstBeatAnalysisCancelled)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::AudioAnalysisProgress)
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::ipc::events::AudioAnalysisComplete)
