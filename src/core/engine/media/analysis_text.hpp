#pragma once
// The audio_analysis_complete event of a file as text. What grows with the
// file (the levels, the channel lanes, the onset curve) is rendered once,
// where the result is made (the waveform job's thread), and shared by every
// event about that result; an event only joins those pieces with the few
// small members of its moment (the cue, the suggestions known then, the
// provenance), so the engine lock never holds a large render.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analysis/audio_analysis_result.hpp"
#include "ipc/types/json_rpc.hpp"

namespace tiberlin::analysis {
struct AudioAnalysisAsset;
}

namespace tiberlin::core {

// The rendered members of one result, each piece without a leading comma
// and possibly empty.
struct AnalysisText {
    std::optional<std::string> analysis_id;
    std::uint64_t file_size = 0;
    std::uint64_t file_modified_ms = 0;
    // "channel_waveform_levels" and "extensions", when present.
    std::shared_ptr<const std::string> lanes;
    // "frequency_levels", "metadata" and "onset_curve" (when present).
    std::shared_ptr<const std::string> levels;
    // "waveform_levels".
    std::shared_ptr<const std::string> waveform;
};

// Renders the pieces from the asset, without copying its levels first.
std::shared_ptr<const AnalysisText> render_analysis_text(const analysis::AudioAnalysisAsset& asset);
// The same from a result (its suggestions and provenance left out).
std::shared_ptr<const AnalysisText> render_analysis_text(const analysis::AudioAnalysisResult& result);

// Renders so far, on any thread: tests compare it across a stretch of work
// that must not render.
std::uint64_t analysis_text_renders();

// A result as the engine keeps it after sending it: the rendered pieces and
// what an event adds to them.
struct EmittedAnalysis {
    EmittedAnalysis() = default;
    EmittedAnalysis(std::shared_ptr<const AnalysisText> text, const analysis::AnalysisProvenance& provenance);

    std::shared_ptr<const AnalysisText> text;
    analysis::AnalysisProvenance provenance;
    std::optional<analysis::BeatGridSuggestion> beat_grid;
    std::optional<analysis::FirstBeatSuggestion> first_beat;
};

// The "event" notification of audio_analysis_complete, byte for byte what
// rendering the whole event would give; its large pieces are shared.
ipc::JsonRpcNotification analysis_complete_notification(const std::optional<std::string>& cue_id,
                                                         const std::string& file_path,
                                                         const EmittedAnalysis& analysis);

}  // namespace tiberlin::core
