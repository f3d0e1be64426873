#include "preflight/project_pass.hpp"

#include <fmt/format.h>

#include <array>

#include "cue/records.hpp"
#include "preflight/cue_lookup.hpp"
#include "preflight/cue_type_checks.hpp"
#include "preflight/marker_checks.hpp"
#include "preflight/media_checks.hpp"
#include "preflight/timecode_checks.hpp"
#include "preflight/variable_checks.hpp"

namespace tiberlin::preflight {

namespace {

void check_parent(const cue::Cue& cue, const CueLookup& cues, PreflightResult& out) {
    if (!cue.parent_id) return;
    if (*cue.parent_id == cue.id) {
        out.add_error(cue.id.text, "structure.parent_is_self", "Cue is its own parent",
                      fmt::format("Cue '{}' has its own ID as parent. A cue cannot be its own parent.", cue.name));
        return;
    }
    const cue::Cue* parent = cues.first(cue.parent_id->text);
    if (!parent) {
        out.add_error(cue.id.text, "structure.parent_not_found", "Cue parent not found",
                      fmt::format("Cue '{}' references a parent cue that does not exist in this project.", cue.name));
    } else if (parent->cue_type != cue::CueType::group) {
        out.add_error(cue.id.text, "structure.parent_not_group", "Cue parent is not a Group",
                      fmt::format("Cue '{}' is a child of '{}', which is not a Group cue. Only Group cues can contain "
                                  "children.",
                                  cue.name, parent->name));
    }
}

using CueChecks = void (*)(const cue::Cue&, const CueCheckContext&, PreflightResult&);

// Indexed by the type: the list gives the enumerators in the same order.
#define TIBERLIN_CUE_CHECKS_ENTRY(type, spelling) &check_##type##_cue,
constexpr std::array<CueChecks, json::variant_count<cue::CueType>()> kCueChecks{
    TIBERLIN_CUE_TYPES(TIBERLIN_CUE_CHECKS_ENTRY)};
#undef TIBERLIN_CUE_CHECKS_ENTRY

}  // namespace

PreflightResult preflight_check_with_timecode_config_and_buses(
    const cue::CueRecords& cues, const std::optional<std::filesystem::path>& project_folder,
    const timecode::TimecodeConfig& timecode_config, std::span<const audio::AudioBus> buses,
    std::span<const variables::RuntimeVariable> variables, const output::OutputRegistry* output_registry) {
    PreflightResult out;
    const CueLookup lookup(cues);

    // 1. Empty project: the later sections still run.
    if (cues.empty()) {
        out.add_error(std::nullopt, "project.empty", "No cues in project",
                      "This project has no cues. Add at least one cue before entering Show Mode.");
    }

    // 2. Hierarchy cycle: one finding at most, whatever the number of cycles.
    if (lookup.has_hierarchy_cycle()) {
        out.add_error(std::nullopt, "structure.hierarchy_cycle", "Cue hierarchy contains a cycle",
                      "One or more cues have circular parent references (e.g., A is a child of B and B is a child of "
                      "A). This can cause the engine to hang.");
    }

    // 3. Visual output targets and 4. output mappings of the registry.
    if (output_registry) {
        check_visual_output_targets(cues, *output_registry, out);
        check_output_mappings(*output_registry, out);
    }

    // 5. Cue by cue: parent, markers (their ancestor questions are answered
    // by the lookup as they come), then the checks of the cue's type.
    const CueCheckContext context{lookup, project_folder, buses};
    for (const cue::Cue& cue : cues) {
        check_parent(cue, lookup, out);
        check_cue_markers(cue, lookup, out);
        kCueChecks[static_cast<std::size_t>(cue.cue_type)](cue, context, out);
    }

    // 6. Timecode settings, triggers and metadata.
    check_timecode(cues, timecode_config, out);

    // 7. Variables, conditions and flow control.
    check_runtime_variable_issues(lookup, variables, out);
    return out;
}

}  // namespace tiberlin::preflight
