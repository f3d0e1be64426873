#include "project/schema/project_file.hpp"

#include "json/error.hpp"
#include "json/json.hpp"

namespace tiberlin::project {

ProjectFile::ProjectFile() = default;
ProjectFile::ProjectFile(const ProjectFile&) = default;
ProjectFile::ProjectFile(ProjectFile&&) noexcept = default;
ProjectFile& ProjectFile::operator=(const ProjectFile&) = default;
ProjectFile& ProjectFile::operator=(ProjectFile&&) noexcept = default;
ProjectFile::~ProjectFile() = default;
bool ProjectFile::operator==(const ProjectFile&) const = default;

Result<ProjectFile> read_project_file(std::string_view text) { return json::from_text<ProjectFile>(text); }

std::string write_project_file(const ProjectFile& project) { return json::to_text(project); }

Result<ProjectFile> read_embedded_project(const json::Content& object) {
    // Only the object form: the enclosing record owns the array form.
    if (object.type() == json::Type::array) {
        return fail(json::invalid_type(json::Unexpected::sequence(), "struct ProjectFile").message);
    }
    return json::from_content<ProjectFile>(object);
}

void write_project_members(json::Writer& w, const ProjectFile& project) {
    json::detail::write_members(w, project);
}

}  // namespace tiberlin::project

TIBERLIN_JSON_INSTANTIATE_RECORD(tiberlin::project::ProjectFile)
