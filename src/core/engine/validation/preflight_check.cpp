// The preflight run: every preflight check over the loaded show and the
// workstation, in a fixed order of steps, into one result. It reads only;
// its one lasting effect is handing its outcome to the LTC output readiness.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/engine/components.hpp"
#include "preflight/preflight_issue.hpp"
#include "preflight/project_pass.hpp"
#include "timecode/timecode_config.hpp"
#include "variables/variable.hpp"

namespace tiberlin::core {

namespace {

// The folder relative media paths are resolved against.
std::optional<std::filesystem::path> project_folder(const std::optional<std::string>& project_path) {
    if (!project_path) return std::nullopt;
    return std::filesystem::path(*project_path).parent_path();
}

}  // namespace

preflight::PreflightResult Engine::preflight_check() {
    const ShowDocument& doc = show();

    // 1. The project-level pass. The engine keeps its variables by id, so
    // their copy (and the order of their findings) follows no set order.
    std::vector<variables::RuntimeVariable> variables;
    variables.reserve(runtime().runtime_variables.size());
    for (const auto& [id, variable] : runtime().runtime_variables) variables.push_back(variable);
    preflight::PreflightResult result = preflight::preflight_check_with_timecode_config_and_buses(
        doc.cue_list.cues(), project_folder(doc.project_path), doc.timecode_config, doc.audio_buses, variables,
        &doc.output_registry);

    // 2. External LTC: the pass's static reminder gives way to the live
    // input's state (the live warning is not built yet).
    if (doc.timecode_config.mode == timecode::TimecodeMode::external_ltc) {
        std::erase_if(result.warnings, [](const preflight::PreflightIssue& issue) {
            return issue.code == "timecode.external_ltc_readiness";
        });
    }

    // 3. Audio bus routing, 4. LTC output readiness, 5. cue LTC output
    // assignments, 6. audio bindings, 7. the audio backend, 8. control
    // mappings, 9. audio cues, 10. audio channel routes, 11. video cues and
    // 12. output profiles: not built yet.

    // 13. The LTC output readiness takes this run's outcome; warnings do not
    // count against it.
    recompute_ltc_output_readiness_summary(result.errors.empty());

    // 14.
    return result;
}

}  // namespace tiberlin::core
