#pragma once
// What a media file holds, without decoding it: container, duration and
// streams. The two questions the rest of the system asks (how long, how many
// channels) fall back to the platform's audio file decoders when FFmpeg
// cannot answer, and never fail: they answer nothing instead.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "media/error.hpp"
#include "media/types.hpp"

namespace tiberlin::media {

class MediaProbeBackend {
public:
    virtual ~MediaProbeBackend() = default;
    virtual MediaResult<MediaInfo> probe(const std::filesystem::path& path) = 0;
};

// The probe's nonzero duration, else the audio file decoder's (whole
// milliseconds), else none; none as well for a file whose header claims a
// format the decoders refuse.
std::optional<std::uint64_t> probe_media_duration_ms(const std::filesystem::path& path);
std::optional<std::uint64_t> probe_media_duration_ms(const std::filesystem::path& path, MediaProbeBackend& probe);

// The channel count of the probe's first audio stream, else the audio file
// decoder's, else none.
std::optional<std::uint32_t> probe_audio_channel_count(const std::filesystem::path& path);
std::optional<std::uint32_t> probe_audio_channel_count(const std::filesystem::path& path, MediaProbeBackend& probe);

}  // namespace tiberlin::media
