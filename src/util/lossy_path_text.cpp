#include "util/lossy_path_text.hpp"

#include "json/utf8.hpp"

namespace tiberlin::util {

std::string lossy_utf8(std::string_view bytes) {
    if (json::first_invalid_utf8(bytes) == std::string_view::npos) return std::string(bytes);
    std::string text;
    while (!bytes.empty()) {
        const std::size_t bad = json::first_invalid_utf8(bytes);
        if (bad == std::string_view::npos) {
            text += bytes;
            break;
        }
        text += bytes.substr(0, bad);
        json::append_utf8(text, U'\uFFFD');
        bytes.remove_prefix(bad + 1);
    }
    return text;
}

std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace tiberlin::util
