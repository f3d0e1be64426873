#pragma once
// Turning text that names a file (a request parameter, a path read from a
// document) into a file-system path. The system calls take a path up to its
// first NUL byte, so a text with a NUL inside would be checked as one name
// ("show\0.json" ends in ".json") and opened as another ("show"); such a
// text is refused before it gets near a file.

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace tiberlin::util {

inline constexpr std::string_view kPathContainsNul = "Invalid path: contains a NUL character";

// The path the text names, or kPathContainsNul.
Result<std::filesystem::path> path_from_text(std::string_view text);

}  // namespace tiberlin::util
