#pragma once
// The content of an autosave file: the whole project, its members at the top
// level as a project file writes them, followed by "_autosave", a small record
// of where the project came from.

#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "project/schema/project_file.hpp"
#include "util/result.hpp"

namespace tiberlin::project {

struct AutosaveMetadata {
    bool autosave = true;
    std::string autosave_timestamp;  // RFC 3339 UTC text
    std::string source_project_name;
    // None for a project never saved or loaded.
    std::optional<std::string> source_project_path;
    bool source_project_dirty = true;

    bool operator==(const AutosaveMetadata&) const = default;
};

struct AutosaveFile {
    ProjectFile project;
    AutosaveMetadata autosave;

    bool operator==(const AutosaveFile&) const;
};

inline constexpr std::string_view kAutosaveMember = "_autosave";

// Pretty-printed text, two spaces per level: "{", the project's members,
// "_autosave", "}".
std::string write_autosave_file(const AutosaveFile& file);
// An autosave file from its text; members neither record knows are ignored.
Result<AutosaveFile> read_autosave_file(std::string_view text);

// What recovery shows of an autosave without reading the show itself.
struct AutosaveSummary {
    std::string project_name;  // the project metadata's name
    AutosaveMetadata autosave;
};

}  // namespace tiberlin::project

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(project::AutosaveMetadata, "AutosaveMetadata",
                       member("autosave", &T::autosave),
                       member("autosave_timestamp", &T::autosave_timestamp),
                       member("source_project_name", &T::source_project_name),
                       member("source_project_path", &T::source_project_path),
                       member("source_project_dirty", &T::source_project_dirty));

}  // namespace tiberlin::json

// Compiled once, in autosave_file.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::project::AutosaveMetadata)
