#pragma once
// The extension of a media file name, one rule for every place that asks:
// the text after the last dot of the path's last component, lower-cased
// (ASCII); none when that name has no dot or only a leading one (".mp4").

#include <string>
#include <string_view>

namespace tiberlin::media {

// Empty when there is none.
std::string file_extension(std::string_view path);

// The containers the front end's video player plays: mp4, mov, webm, m4v.
bool is_playable_video_extension(std::string_view path);

}  // namespace tiberlin::media
