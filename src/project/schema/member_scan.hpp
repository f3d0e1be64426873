#pragma once
// One top-level member of a JSON document this system wrote, read from the
// file without the rest of it. The writer pretty-prints with two spaces per
// level, so a top-level member is the only thing that starts a line with
// exactly two spaces and a key (a line break cannot occur inside a JSON
// string), and its value ends where the next such line, or the document's
// closing brace, starts. A read grows from one end of the file until the
// member is whole, up to a bound: its cost follows the member's size, not
// the file's.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project/schema/project_metadata.hpp"
#include "util/file_read.hpp"

namespace tiberlin::project {

// The most of a file read while looking for one member.
inline constexpr std::size_t kMemberScanLimit = std::size_t{4} << 20;

// The text of the value of the member `key`, looked for from the file's
// start; none when it is not whole within the bound.
std::optional<std::string> leading_member(const util::RegularFileParts& file, std::string_view key);
// The same for the document's last member, looked for from its end.
std::optional<std::string> trailing_member(const util::RegularFileParts& file, std::string_view key);

// The `metadata` of the project file at `path`, from the file's start;
// none when it cannot be read that way.
std::optional<ProjectMetadata> read_project_metadata(const std::filesystem::path& path);

}  // namespace tiberlin::project
