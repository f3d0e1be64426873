#pragma once
// A path as text for replies and logs: paths are bytes, text is UTF-8, so
// every ill-formed sequence becomes U+FFFD (json::lossy_utf8).

#include <filesystem>
#include <string>

#include "json/utf8.hpp"

namespace tiberlin::util {

using json::lossy_utf8;
std::string lossy_path_text(const std::filesystem::path& path);

}  // namespace tiberlin::util
