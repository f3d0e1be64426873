#pragma once
// The header of a project document: its name and times. The engine keeps one
// for the open show; new projects get it from `make`.

#include <optional>
#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "util/time_text.hpp"

namespace tiberlin::project {

inline constexpr std::string_view kUntitledShowName = "Untitled Show";
inline constexpr std::string_view kMetadataSchemaVersion = "0.11.0";

struct ProjectMetadata {
    std::string name;
    std::string created_at;   // RFC 3339 UTC text
    std::string modified_at;  // the last save; equal to created_at until then
    std::string schema_version;

    // Both times now, schema version "0.11.0".
    static ProjectMetadata make(std::string name, const util::Clock& clock);

    bool operator==(const ProjectMetadata&) const = default;
};

// The name when it is neither empty nor "Untitled Show"; else the project
// file's stem when there is one; else "Untitled Show".
std::string derive_project_display_name(std::string_view name, const std::optional<std::string>& project_path);

}  // namespace tiberlin::project

namespace tiberlin::json {

TIBERLIN_JSON_DESCRIBE(project::ProjectMetadata, "ProjectMetadata",
                       member("name", &T::name),
                       member("created_at", &T::created_at),
                       member("modified_at", &T::modified_at),
                       member("schema_version", &T::schema_version));

}  // namespace tiberlin::json

// Compiled once, in project_metadata.cpp.
TIBERLIN_JSON_RECORD_COMPILED_APART(tiberlin::project::ProjectMetadata)
