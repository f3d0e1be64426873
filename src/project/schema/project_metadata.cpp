#include "project/schema/project_metadata.hpp"

#include <filesystem>

#include "util/utf8.hpp"

namespace tiberlin::project {

ProjectMetadata ProjectMetadata::make(std::string name, const util::Clock& clock) {
    ProjectMetadata m;
    m.name = std::move(name);
    m.created_at = util::now_time_text(clock);
    m.modified_at = m.created_at;
    m.schema_version = std::string(kMetadataSchemaVersion);
    return m;
}

std::string derive_project_display_name(std::string_view name, const std::optional<std::string>& project_path) {
    if (!name.empty() && name != kUntitledShowName) return std::string(name);
    if (project_path) {
        const std::string stem = std::filesystem::path(*project_path).stem().string();
        if (!stem.empty() && util::first_invalid_utf8(stem) == std::string::npos) return stem;
    }
    return std::string(kUntitledShowName);
}

}  // namespace tiberlin::project
