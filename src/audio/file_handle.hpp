#pragma once
// An audio file opened ahead of playback (by the engine's preload thread),
// handed to the backend that keeps it as the preload of its path.

#include <utility>

namespace tiberlin::audio {

// An open, read-only file descriptor, closed by its last owner.
class AudioFileHandle {
public:
    AudioFileHandle() = default;
    explicit AudioFileHandle(int fd) : fd_(fd) {}
    AudioFileHandle(AudioFileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    AudioFileHandle& operator=(AudioFileHandle&& other) noexcept;
    AudioFileHandle(const AudioFileHandle&) = delete;
    AudioFileHandle& operator=(const AudioFileHandle&) = delete;
    ~AudioFileHandle();

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace tiberlin::audio
