#pragma once
// Decoding the sound of any file FFmpeg opens (audio files and the sound
// track of videos) into interleaved f32 samples, block by block under keys.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "media/backend.hpp"
#include "media/error.hpp"
#include "media/ffmpeg_decode_handle.hpp"
#include "media/types.hpp"

namespace tiberlin::media {

// Several streams at once, each under its caller's key. Belongs to one
// thread at a time; nothing in it locks.
class FfmpegAudioDecodeBackend final : public MediaAudioDecodeBackend {
public:
    FfmpegAudioDecodeBackend();
    FfmpegAudioDecodeBackend(FfmpegAudioDecodeBackend&&) noexcept;
    FfmpegAudioDecodeBackend& operator=(FfmpegAudioDecodeBackend&&) noexcept;
    ~FfmpegAudioDecodeBackend() override;

    MediaResult<void> open_audio(std::string_view key, const std::filesystem::path& path) override;
    MediaResult<std::size_t> decode_next(std::string_view key, std::span<float> dst) override;
    MediaResult<MediaStreamInfo> stream_info(std::string_view key) override;
    MediaResult<void> seek(std::string_view key, std::uint64_t position_ms) override;
    void close(std::string_view key) override;

    // The stream's length in frames as the file states it (not checked
    // against what decodes); none when unknown or for an unknown key.
    std::optional<std::uint64_t> stated_frames(std::string_view key) const;

private:
    std::map<std::string, DecodeHandle, std::less<>> handles_;
};

}  // namespace tiberlin::media
