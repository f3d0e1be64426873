#include "media/file_extension.hpp"

#include "util/ascii.hpp"

namespace tiberlin::media {

std::string file_extension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return util::ascii_lowered(name.substr(dot + 1));
}

bool is_playable_video_extension(std::string_view path) {
    const std::string extension = file_extension(path);
    return extension == "mp4" || extension == "mov" || extension == "webm" || extension == "m4v";
}

}  // namespace tiberlin::media
