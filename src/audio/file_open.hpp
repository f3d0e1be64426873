#pragma once
// Opening audio files for the fallback backends: the "is it a file" check
// they make before anything else, and an open that reports the system's
// reason.

#include <cstdint>
#include <string>

#include "audio/file_handle.hpp"
#include "util/result.hpp"

namespace tiberlin::audio {

// Why `path` cannot be played as a file, if it cannot: it is empty, or
// names no existing regular file (links followed).
Result<void> check_audio_path(const std::string& path);

// The file opened read-only, or the system's reason it cannot be.
Result<AudioFileHandle> open_audio_file(const std::string& path);

// A second descriptor of the same open file (it shares the file offset), or
// the system's reason.
Result<AudioFileHandle> duplicate_audio_file(const AudioFileHandle& file);

// The size of the open file in bytes, or the system's reason.
Result<std::uint64_t> audio_file_length(const AudioFileHandle& file);

}  // namespace tiberlin::audio
