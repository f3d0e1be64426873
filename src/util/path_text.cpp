#include "util/path_text.hpp"

namespace tiberlin::util {

Result<std::filesystem::path> path_from_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail(std::string(kPathContainsNul));
    return std::filesystem::path(text);
}

}  // namespace tiberlin::util
