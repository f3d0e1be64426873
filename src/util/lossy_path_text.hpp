#pragma once
// A path as text for replies and logs: paths are bytes, text is UTF-8, so
// every ill-formed sequence becomes U+FFFD.

#include <filesystem>
#include <string>
#include <string_view>

namespace tiberlin::util {

std::string lossy_utf8(std::string_view bytes);
std::string lossy_path_text(const std::filesystem::path& path);

}  // namespace tiberlin::util
