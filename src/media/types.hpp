#pragma once
// Decoded audio as the media layer hands it on.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tiberlin::media {

// A complete block of decoded audio: interleaved f32 samples, frame after
// frame, at one sample rate and channel count.
struct PcmBuffer {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;

    bool operator==(const PcmBuffer&) const = default;
};

enum class MediaStreamKind { Audio, Video, Subtitle, Data, Other };

// One stream of a media file. The probe fills every member it can; a decode
// handle's stream info fills the index, codec, rate and channels only.
struct MediaStreamInfo {
    std::size_t index = 0;
    MediaStreamKind kind = MediaStreamKind::Other;
    std::optional<std::string> codec_name;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint16_t> channels;
    std::optional<std::string> channel_layout_name;
    std::optional<std::string> language;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;

    bool operator==(const MediaStreamInfo&) const = default;
};

// What the probe learnt of a media file.
struct MediaInfo {
    std::filesystem::path path;
    std::optional<std::string> container;
    std::optional<std::uint64_t> duration_ms;
    std::vector<MediaStreamInfo> streams;
};

}  // namespace tiberlin::media
