#pragma once
// The project-level pass: every check that needs nothing but the show
// document itself, in a fixed order of sections. The first stage of a
// preflight run; it reads only and never fails.

#include <filesystem>
#include <optional>
#include <span>

#include "preflight/preflight_issue.hpp"

namespace tiberlin::audio {
struct AudioBus;
}
namespace tiberlin::cue {
class CueRecords;
}
namespace tiberlin::output {
struct OutputRegistry;
}
namespace tiberlin::timecode {
struct TimecodeConfig;
}
namespace tiberlin::variables {
struct RuntimeVariable;
}

namespace tiberlin::preflight {

// The cues in list order; the folder of the project file, when it has one;
// the variables in the order their findings should come; the registry when
// there is one to check.
PreflightResult preflight_check_with_timecode_config_and_buses(
    const cue::CueRecords& cues, const std::optional<std::filesystem::path>& project_folder,
    const timecode::TimecodeConfig& timecode_config, std::span<const audio::AudioBus> buses,
    std::span<const variables::RuntimeVariable> variables, const output::OutputRegistry* output_registry);

}  // namespace tiberlin::preflight
