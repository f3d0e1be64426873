#include "media/error.hpp"

#include <fmt/format.h>

namespace tiberlin::media {

std::string_view media_error_kind_name(MediaErrorKind kind) {
    // In the enumeration's order.
    constexpr std::string_view kNames[] = {"FileNotFound",       "UnsupportedContainer", "UnsupportedCodec",
                                           "NoAudioStream",      "DecodeFailed",         "SeekFailed",
                                           "BackendUnavailable", "InvalidMedia",         "Internal"};
    static_assert(std::size(kNames) == static_cast<std::size_t>(MediaErrorKind::Internal) + 1);
    return kNames[static_cast<int>(kind)];
}

MediaError MediaError::with_source(MediaError error, std::string step) {
    error.source = std::move(step);
    return error;
}

std::string MediaError::to_text() const { return fmt::format("[{}] {}", media_error_kind_name(kind), message); }

}  // namespace tiberlin::media
