#include "media/error.hpp"

#include <fmt/format.h>

namespace tiberlin::media {

std::string_view media_error_kind_name(MediaErrorKind kind) {
    // A switch, so a value added without its text does not build.
    switch (kind) {
        case MediaErrorKind::FileNotFound:
            return "FileNotFound";
        case MediaErrorKind::UnsupportedContainer:
            return "UnsupportedContainer";
        case MediaErrorKind::UnsupportedCodec:
            return "UnsupportedCodec";
        case MediaErrorKind::NoAudioStream:
            return "NoAudioStream";
        case MediaErrorKind::DecodeFailed:
            return "DecodeFailed";
        case MediaErrorKind::SeekFailed:
            return "SeekFailed";
        case MediaErrorKind::BackendUnavailable:
            return "BackendUnavailable";
        case MediaErrorKind::InvalidMedia:
            return "InvalidMedia";
        case MediaErrorKind::Internal:
            break;
    }
    return "Internal";
}

MediaError MediaError::with_source(MediaError error, std::string step) {
    error.source = std::move(step);
    return error;
}

std::string MediaError::to_text() const { return fmt::format("[{}] {}", media_error_kind_name(kind), message); }

}  // namespace tiberlin::media
