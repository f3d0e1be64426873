#pragma once
// The file player's duration query, the fallback of media probing when
// FFmpeg gives no duration.

#include <chrono>
#include <filesystem>
#include <optional>

namespace tiberlin::audio {

// The total duration the file's audio decoder reports; none when the file
// cannot be opened (only regular files are), cannot be decoded, or does not
// say.
std::optional<std::chrono::nanoseconds> get_audio_duration(const std::filesystem::path& path);

}  // namespace tiberlin::audio
