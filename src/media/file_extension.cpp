#include "media/file_extension.hpp"

#include <algorithm>

namespace tiberlin::media {

std::string file_extension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return extension;
}

bool is_playable_video_extension(std::string_view path) {
    const std::string extension = file_extension(path);
    return extension == "mp4" || extension == "mov" || extension == "webm" || extension == "m4v";
}

}  // namespace tiberlin::media
