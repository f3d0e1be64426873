#pragma once
// An audio file opened ahead of playback (by the engine's preload thread),
// handed to the backend that keeps it as the preload of its path.

#include "util/unique_fd.hpp"

namespace tiberlin::audio {

// An open, read-only file descriptor, closed by its last owner.
class AudioFileHandle {
public:
    AudioFileHandle() = default;
    explicit AudioFileHandle(int fd) : fd_(fd) {}

    int fd() const { return fd_.get(); }
    bool is_open() const { return fd_.is_open(); }

private:
    util::UniqueFd fd_;
};

}  // namespace tiberlin::audio
