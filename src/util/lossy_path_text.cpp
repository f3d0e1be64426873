#include "util/lossy_path_text.hpp"

namespace tiberlin::util {

std::string lossy_path_text(const std::filesystem::path& path) { return util::lossy_utf8(path.native()); }

}  // namespace tiberlin::util
