#include "util/lossy_path_text.hpp"

namespace tiberlin::util {

std::string lossy_path_text(const std::filesystem::path& path) { return json::lossy_utf8(path.native()); }

}  // namespace tiberlin::util
