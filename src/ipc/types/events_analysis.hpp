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
#include "ipc/types/events_cue.hpp"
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

// A finished beat-grid or first-beat analysis of the cue, with what it suggests.
template <class Suggestion>
struct SuggestionComplete {
    cue::CueId cue_id;
    Suggestion suggestion;

    bool operator==(const SuggestionComplete&) const = default;
};

using BeatGridAnalysisStarted = CueEvent<struct BeatGridAnalysisStartedTag>;
using BeatGridAnalysisComplete = SuggestionComplete<analysis::BeatGridSuggestion>;
using BeatGridAnalysisFailed = CueReasonEvent<struct BeatGridAnalysisFailedTag>;
using BeatGridAnalysisCancelled = CueEvent<struct BeatGridAnalysisCancelledTag>;
using FirstBeatAnalysisStarted = CueEvent<struct FirstBeatAnalysisStartedTag>;
using FirstBeatAnalysisComplete = SuggestionComplete<analysis::FirstBeatSuggestion>;
using FirstBeatAnalysisFailed = CueReasonEvent<struct FirstBeatAnalysisFailedTag>;
using FirstBeatAnalysisCancelled = CueEvent<struct FirstBeatAnalysisCancelledTag>;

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

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::WaveformReady, "Event::WaveformReady", "waveform_ready",
                              member("file_path", &T::file_path),
                              member("status", &T::status),
                              member("duration_ms", &T::duration_ms),
                              member("peaks", &T::peaks),
                              member("thumbnail_peaks", &T::thumbnail_peaks),
                              member("buckets", &T::buckets));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::WaveformError, "Event::WaveformError", "waveform_error",
                              member("file_path", &T::file_path),
                              member("message", &T::message));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::BeatGridAnalysisStarted,
                              "Event::BeatGridAnalysisStarted", "beat_grid_analysis_started",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::BeatGridAnalysisComplete,
                              "Event::BeatGridAnalysisComplete", "beat_grid_analysis_complete",
                              member("cue_id", &T::cue_id),
                              member("suggestion", &T::suggestion));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::BeatGridAnalysisFailed,
                              "Event::BeatGridAnalysisFailed", "beat_grid_analysis_failed",
                              member("cue_id", &T::cue_id),
                              member("reason", &T::reason));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::BeatGridAnalysisCancelled,
                              "Event::BeatGridAnalysisCancelled", "beat_grid_analysis_cancelled",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::FirstBeatAnalysisStarted,
                              "Event::FirstBeatAnalysisStarted", "first_beat_analysis_started",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::FirstBeatAnalysisComplete,
                              "Event::FirstBeatAnalysisComplete", "first_beat_analysis_complete",
                              member("cue_id", &T::cue_id),
                              member("suggestion", &T::suggestion));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::FirstBeatAnalysisFailed,
                              "Event::FirstBeatAnalysisFailed", "first_beat_analysis_failed",
                              member("cue_id", &T::cue_id),
                              member("reason", &T::reason));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::FirstBeatAnalysisCancelled,
                              "Event::FirstBeatAnalysisCancelled", "first_beat_analysis_cancelled",
                              member("cue_id", &T::cue_id));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::AudioAnalysisProgress,
                              "Event::AudioAnalysisProgress", "audio_analysis_progress",
                              member("cue_id", &T::cue_id),
                              member("file_path", &T::file_path),
                              member("stage", &T::stage),
                              member("message", &T::message),
                              member("progress", &T::progress));

TIBERLIN_JSON_DESCRIBE_TAGGED(ipc::events::AudioAnalysisComplete,
                              "Event::AudioAnalysisComplete", "audio_analysis_complete",
                              member("cue_id", &T::cue_id),
                              member("file_path", &T::file_path),
                              member("result", &T::result));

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
