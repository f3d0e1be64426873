#pragma once
// The one error of every media operation: a kind, a message, and the FFmpeg
// step that failed. Its text form is "[Kind] message".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tiberlin::media {

enum class MediaErrorKind {
    FileNotFound,
    UnsupportedContainer,
    UnsupportedCodec,
    NoAudioStream,
    DecodeFailed,
    SeekFailed,
    BackendUnavailable,
    InvalidMedia,
    Internal,
};

// The kind's name, which is also its text form ("FileNotFound").
std::string_view media_error_kind_name(MediaErrorKind kind);

struct MediaError {
    MediaErrorKind kind = MediaErrorKind::Internal;
    std::string message;
    // The FFmpeg step that failed; never part of the text form.
    std::optional<std::string> source;

    // `error` with `source` set to `step`, replacing any earlier one.
    static MediaError with_source(MediaError error, std::string step);

    // "[Kind] message".
    std::string to_text() const;

    bool operator==(const MediaError&) const = default;
};

template <class T>
using MediaResult = std::expected<T, MediaError>;

inline std::unexpected<MediaError> media_fail(MediaErrorKind kind, std::string message) {
    return std::unexpected<MediaError>(MediaError{kind, std::move(message), std::nullopt});
}

inline std::unexpected<MediaError> media_fail(MediaError error) {
    return std::unexpected<MediaError>(std::move(error));
}

}  // namespace tiberlin::media
