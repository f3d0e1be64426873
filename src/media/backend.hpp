#pragma once
// Block-wise audio decoding of media files, each open stream named by a
// caller-chosen key.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "media/error.hpp"
#include "media/types.hpp"

namespace tiberlin::media {

class MediaAudioDecodeBackend {
public:
    virtual ~MediaAudioDecodeBackend() = default;

    // Opens the best audio stream of the file under `key`, replacing and
    // closing any stream already there.
    virtual MediaResult<void> open_audio(std::string_view key, const std::filesystem::path& path) = 0;
    // Fills `dst` with the next interleaved samples and says how many it
    // wrote: fewer than `dst` holds only at the end, 0 once exhausted.
    virtual MediaResult<std::size_t> decode_next(std::string_view key, std::span<float> dst) = 0;
    virtual MediaResult<MediaStreamInfo> stream_info(std::string_view key) = 0;
    virtual MediaResult<void> seek(std::string_view key, std::uint64_t position_ms) = 0;
    // Closes the stream; an unknown key is ignored.
    virtual void close(std::string_view key) = 0;
};

}  // namespace tiberlin::media
