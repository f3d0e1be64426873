#pragma once
// Analysis requests that wait for a free job slot. Advisory analyses are
// dropped, unstarted, when the show lock turns on or playback becomes
// active, so that they never compete with a running show.

#include <cstdint>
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

}  // namespace tiberlin::core
