#include "media/recovery/media_path_field.hpp"

namespace tiberlin::media {

namespace {

// Per field, in the enumeration's order: its text and its name.
constexpr std::string_view kFieldTexts[][2] = {
    {"file_path", "FilePath"}, {"video_path", "VideoPath"}, {"image_path", "ImagePath"}};
static_assert(std::size(kFieldTexts) == static_cast<std::size_t>(MediaPathField::image_path) + 1);

}  // namespace

std::string_view media_path_field_text(MediaPathField field) { return kFieldTexts[static_cast<int>(field)][0]; }

std::string_view media_path_field_name(MediaPathField field) { return kFieldTexts[static_cast<int>(field)][1]; }

std::optional<MediaPathField> media_path_field_from_text(std::string_view text) {
    for (MediaPathField field : {MediaPathField::file_path, MediaPathField::video_path, MediaPathField::image_path}) {
        if (text == media_path_field_text(field)) return field;
    }
    return std::nullopt;
}

std::optional<MediaPathField> media_field_for(cue::CueType type) {
    switch (type) {
        case cue::CueType::audio:
            return MediaPathField::file_path;
        case cue::CueType::video:
            return MediaPathField::video_path;
        case cue::CueType::image:
            return MediaPathField::image_path;
        default:
            return std::nullopt;
    }
}

const std::optional<std::string>& media_path_member(const cue::Cue& cue, MediaPathField field) {
    switch (field) {
        case MediaPathField::video_path:
            return cue.video_path;
        case MediaPathField::image_path:
            return cue.image_path;
        case MediaPathField::file_path:
            break;
    }
    return cue.file_path;
}

std::optional<std::string>& media_path_member(cue::Cue& cue, MediaPathField field) {
    const cue::Cue& view = cue;
    return const_cast<std::optional<std::string>&>(media_path_member(view, field));
}

}  // namespace tiberlin::media
