#pragma once
// A path as text for replies and logs: paths are bytes, text is UTF-8, so
// every ill-formed sequence becomes U+FFFD (util::lossy_utf8).

#include <filesystem>
#include <string>

#include "util/utf8.hpp"

namespace tiberlin::util {

std::string lossy_path_text(const std::filesystem::path& path);

}  // namespace tiberlin::util
