#pragma once
// Analysis requests that wait for a free job slot. Advisory analyses are
// dropped, unstarted, when the show lock turns on or playback becomes
// active, so that they never compete with a running show.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analysis/bpm_reference.hpp"

namespace tiberlin::core {

struct DeferredBeatGridJob {
    std::string cue_id;
    std::string file_path;
    std::uint64_t duration_ms = 0;  // the cue's duration when it was asked for
    std::optional<analysis::bpm_analysis::BpmReference> reference;
};

struct DeferredFirstBeatJob {
    std::string cue_id;
    std::string file_path;
    double bpm = 0.0;
};

class Engine;
// Empties the per-file analysis results and tempo suggestions (a new or
// loaded project); requests and jobs stay (media/analysis_results.cpp).
void clear_analysis_results(Engine& engine);
// The same, handing the results over to be freed by the caller (later, away
// from the engine lock).
std::shared_ptr<const void> take_analysis_results(Engine& engine);

}  // namespace tiberlin::core
