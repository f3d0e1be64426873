#pragma once
// Paths of project files and of the media they name. A project file path
// must be absolute, free of ".." and end in ".json" or ".lumatrel"; media
// inside the project's folder are stored relative to it, so a show folder
// can be moved as a whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tiberlin::project {

// The path of a project file to read or write, or why it is refused:
// "Invalid path: contains a NUL character", "Project path must be absolute", "Project path cannot contain
// parent-directory references", "Project path must have a .json or
// .lumatrel extension" (checked in that order; case-sensitive).
Result<std::filesystem::path> validate_project_path(std::string_view path);

// The part of an absolute media path below `folder`, components joined with
// "/"; none when the folder is empty, the path is relative, or it does not
// lie strictly inside the folder. Repeated separators and "." components do
// not count; ".." does.
std::optional<std::string> make_media_path_project_relative(std::string_view media_path, std::string_view folder);

// Every backslash replaced by "/".
std::string normalize_path_separators(std::string_view path);

// A stored media path as it is held in memory after a load: an absolute or
// empty path unchanged, a relative one joined to the project's folder.
std::string resolve_media_path(std::string_view stored, const std::filesystem::path& folder);

}  // namespace tiberlin::project
