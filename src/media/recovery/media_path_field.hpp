#pragma once
// Which media path of a cue is meant: the one member of an audio, video or
// image cue that names its file. Cues of other types carry no media path.

#include <optional>
#include <string>
#include <string_view>

#include "cue/types/cue.hpp"

namespace tiberlin::media {

enum class MediaPathField { file_path, video_path, image_path };

// "file_path", "video_path", "image_path": the member and request texts.
std::string_view media_path_field_text(MediaPathField field);
// "FilePath", "VideoPath", "ImagePath": the names in messages.
std::string_view media_path_field_name(MediaPathField field);
// The field a request text names exactly; none for any other text.
std::optional<MediaPathField> media_path_field_from_text(std::string_view text);

// file_path for audio, video_path for video, image_path for image; none for
// the types that carry no media.
std::optional<MediaPathField> media_field_for(cue::CueType type);

// The cue member the field names.
const std::optional<std::string>& media_path_member(const cue::Cue& cue, MediaPathField field);
std::optional<std::string>& media_path_member(cue::Cue& cue, MediaPathField field);

}  // namespace tiberlin::media
