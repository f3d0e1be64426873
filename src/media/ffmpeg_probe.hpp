#pragma once
// Media probing through FFmpeg.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "media/probe.hpp"

namespace tiberlin::media {

class FfmpegProbeBackend final : public MediaProbeBackend {
public:
    MediaResult<MediaInfo> probe(const std::filesystem::path& path) override;
};

// The name of a standard layout ("Stereo", "5.1", ...) of exactly these
// channels in FFmpeg's native channel order; none for any other layout.
std::optional<std::string_view> channel_layout_name(bool native_order, int channels, std::uint64_t mask);

}  // namespace tiberlin::media
