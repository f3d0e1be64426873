#pragma once
// Hand-built shows for the preflight stage tests: cues by id, type and name,
// the pass run over them, and the findings by code.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cue/records.hpp"
#include "output/output_registry.hpp"
#include "preflight/cue_lookup.hpp"
#include "preflight/cue_type_checks.hpp"
#include "preflight/preflight_issue.hpp"
#include "preflight/project_pass.hpp"
#include "timecode/timecode_config.hpp"
#include "variables/variable.hpp"

namespace tiberlin::preflight::testing {

inline cue::Cue make_cue(std::string id, cue::CueType type, std::string name = "") {
    cue::Cue c = cue::Cue::make(name.empty() ? id : std::move(name), type);
    c.id = cue::CueId(std::move(id));
    return c;
}

inline cue::Cue child_of(std::string parent, cue::Cue c) {
    c.parent_id = cue::CueId(std::move(parent));
    return c;
}

inline PreflightResult run_records(const cue::CueRecords& records,
                                   const std::vector<variables::RuntimeVariable>& variables = {}) {
    const output::OutputRegistry registry = output::OutputRegistry::with_default();
    return preflight_check_with_timecode_config_and_buses(records, std::nullopt, timecode::TimecodeConfig{}, {},
                                                          variables, &registry);
}

inline PreflightResult run_pass(std::vector<cue::Cue> cues, const std::vector<variables::RuntimeVariable>& variables = {}) {
    return run_records(cue::CueRecords::from_cues(std::move(cues)), variables);
}

// What a cue type's checks read beside the cue, with the show's cues alone:
// no project folder and no buses.
struct CuesAlone {
    explicit CuesAlone(const cue::CueRecords& records) : cues(records) {}
    CuesAlone(const CuesAlone&) = delete;  // the context points into this one
    CueLookup cues;
    std::optional<std::filesystem::path> no_folder;
    CueCheckContext context{cues, no_folder, {}};
};

inline std::vector<std::string> codes(const std::vector<PreflightIssue>& issues) {
    std::vector<std::string> out;
    for (const PreflightIssue& issue : issues) out.push_back(issue.code);
    return out;
}

// The issues whose code starts with `prefix`.
inline std::vector<PreflightIssue> with_prefix(const std::vector<PreflightIssue>& issues, std::string_view prefix) {
    std::vector<PreflightIssue> out;
    for (const PreflightIssue& issue : issues) {
        if (issue.code.starts_with(prefix)) out.push_back(issue);
    }
    return out;
}

inline std::vector<std::string> messages(const std::vector<PreflightIssue>& issues) {
    std::vector<std::string> out;
    for (const PreflightIssue& issue : issues) out.push_back(issue.message);
    return out;
}

}  // namespace tiberlin::preflight::testing
